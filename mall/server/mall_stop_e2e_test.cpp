// The `mall` binary's stop on SIGTERM while calls wait for a database that
// does not answer (MariaDB reached through a forwarder that holds every
// byte): waiting calls are refused at once, calls that arrive within the
// stop's grace are refused too, running calls finish within the 6-second
// limit or are left behind at it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/mall_toml.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"

namespace mallsvc::server {
namespace {

using testenv::Client;
using testenv::MallProcess;

// GetList with a token of a user without an account row: its account check
// reads the master database.
std::string GetList() {
  const std::string token =
      common::user::auth::MintTestToken({9801, "stop-salt", "app", 1700000000, ""});
  return "POST /go/Mall/GetList HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "User-Token: " +
         token + "\r\nContent-Length: 2\r\n\r\n{}";
}

// A process whose databases are reached through `fwd`, running at most
// `running` requests at once.
std::string Toml(const std::string& addr, const testenv::TcpForwarder& fwd, int running) {
  std::string toml =
      testenv::MallToml({{"addr", addr}, {"mysql", testenv::MysqlLogin("127.0.0.1", fwd.port())}});
  const std::string key = "max_running_requests = 0";
  const size_t at = toml.find(key);
  if (at != std::string::npos)
    toml.replace(at, key.size(), "max_running_requests = " + std::to_string(running));
  return toml;
}

// With the database held and two calls running, SIGTERM answers the ten
// waiting calls at once with 503 "unavailable" and "Connection: close", and
// so the calls that come within the stop's grace: on an idle keep-alive
// connection, and the rest of one half sent; one still half sent at the
// grace's end gets a plain 503. It swallows a second SIGTERM, and the process
// ends once the running calls are done, before the limit.
TEST(MallStop, SigtermAnswersWaitingCallsAndEndsWithTheRunningOnes) {
  testenv::TcpForwarder fwd(testenv::MysqlHost(), testenv::MysqlPort());
  fwd.Start();
  fwd.Freeze();
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  MallProcess mall(Toml(addr, fwd, 2), addr);
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();

  // A keep-alive connection, idle from before the calls below.
  Client idle(addr);
  ASSERT_TRUE(idle.Send("GET /internal/metric HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto metrics = idle.Read();
  ASSERT_TRUE(metrics);
  ASSERT_TRUE(metrics->keep_alive);
  std::vector<Client> running;
  for (int i = 0; i < 2; ++i) {
    running.emplace_back(addr);
    ASSERT_TRUE(running.back().Send(GetList()));
  }
  // Both are running once they reach the database.
  for (int i = 0; i < 2000 && fwd.Accepted() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fwd.Accepted(), 2);
  std::vector<Client> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.emplace_back(addr);
    ASSERT_TRUE(waiting.back().Send(GetList()));
  }
  Client half(addr), stays_half(addr);
  const std::string call = GetList();
  ASSERT_TRUE(half.Send(call.substr(0, call.size() - 1)));
  ASSERT_TRUE(stays_half.Send(call.substr(0, call.size() - 1)));
  // The server reads new connections in the order they came: once a
  // malformed request sent after them is answered, the calls above wait.
  Client marker(addr);
  ASSERT_TRUE(marker.Send("BAD\r\n\r\n"));
  auto bad = marker.Read();
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->status, 400);

  mall.Signal(SIGTERM);
  ASSERT_TRUE(mall.WaitForOutput("mall server shutdown request received"));
  mall.Signal(SIGTERM);
  ASSERT_TRUE(half.Send(call.substr(call.size() - 1)));
  ASSERT_TRUE(idle.Send(call));
  waiting.push_back(std::move(half));
  waiting.push_back(std::move(idle));
  for (Client& c : waiting) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, R"({"code":"unavailable","msg":"server stopping: the call was not run"})");
    EXPECT_EQ(r->Header("connection"), "close");
  }
  auto late = stays_half.Read();
  ASSERT_TRUE(late) << "a request not whole at the grace's end is answered";
  EXPECT_EQ(late->status, 503);
  EXPECT_EQ(late->body, "503 Service Unavailable");
  EXPECT_EQ(late->Header("connection"), "close");
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    refused = !Client(addr).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused) << "the listener closes";
  for (Client& c : running) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
  }
  EXPECT_EQ(mall.WaitExit(), 0);
  EXPECT_NE(mall.Stdout().find("mall server stopped"), std::string::npos) << mall.Stdout();
  EXPECT_EQ(mall.Stderr().find("err during shutdown"), std::string::npos) << mall.Stderr();
}

// A call that does not finish within the 6-second limit (its statement
// waits for the held database longer): the stop gives up, logs it, and the
// process still ends with status 0.
TEST(MallStop, ShutdownLimitPasses) {
  testenv::TcpForwarder fwd(testenv::MysqlHost(), testenv::MysqlPort());
  fwd.Start();
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  MallProcess mall(Toml(addr, fwd, 0), addr);
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  Client c(addr);
  // The first call opens a database connection, which the next one reuses
  // and then waits on for the DSN's read time-out (10 s).
  ASSERT_TRUE(c.Send(GetList()));
  ASSERT_TRUE(c.Read());
  fwd.Freeze();
  ASSERT_TRUE(c.Send(GetList()));
  // It runs once its statement waits in the forwarder.
  for (int i = 0; i < 2000 && !fwd.Holding(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fwd.Holding());
  mall.Signal(SIGINT);
  EXPECT_EQ(mall.WaitExit(), 0);
  std::string err = mall.Stderr();
  std::string out = mall.Stdout();
  EXPECT_NE(err.find("err during shutdown: context deadline exceeded"), std::string::npos) << err;
  EXPECT_NE(out.find("mall server stopped"), std::string::npos) << out;
}

}  // namespace
}  // namespace mallsvc::server
