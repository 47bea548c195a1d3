// The real `mall` binary with its standard output and error into full pipes
// that nobody reads, at the template's level (debug): the lines it logs wait
// in its log's queues (or are dropped past their bounds), and no call,
// refusal or stop waits for them, nor does standard error wait for standard
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "testing/http_client.h"
#include "testing/mall_process.h"

namespace mallsvc::server {
namespace {

using testenv::MallProcess;

// Sends `raw` on a connection of its own and reads the reply: nullopt when
// none came within a minute (the service stopped answering).
std::optional<testenv::Response> Exchange(const std::string& addr, const std::string& raw) {
  testenv::Client c(addr);
  timeval minute{60, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  if (!c.connected() || !c.Send(raw)) return std::nullopt;
  return c.Read();
}

TEST(LogStallE2E, StreamsThatTakeNothingStopNoCallRefusalOrStop) {
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  MallProcess mall(testenv::DefaultToml(addr), addr, MallProcess::Streams::kUnreadPipes);
  ASSERT_TRUE(mall.WaitReady());
  // A protobuf call whose string is not UTF-8 (a decoder's line, then the
  // refused call's lines), and a head without Host (a refusal's line).
  const std::string body("\x12\x01\xff", 3);
  const std::string call =
      "POST /go/Mall/GetBuying HTTP/1.1\r\nHost: t\r\nContent-Type: application/protobuf\r\n"
      "Content-Length: 3\r\n\r\n" +
      body;
  std::optional<testenv::Response> first = Exchange(addr, call);
  ASSERT_TRUE(first);
  for (int i = 1; i < 1000; ++i) {
    std::optional<testenv::Response> r = Exchange(addr, call);
    ASSERT_TRUE(r) << "call " << i << " was not answered";
    EXPECT_EQ(r->status, first->status);
  }
  for (int i = 0; i < 1000; ++i) {
    std::optional<testenv::Response> r = Exchange(addr, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r) << "head " << i << " was not answered";
    EXPECT_EQ(r->status, 400);
  }
  std::optional<testenv::Response> page =
      Exchange(addr, "GET /internal/metric HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("\nlog_lines_dropped_total "), std::string::npos) << page->body;

  // The stop waits a bounded time for the log; the process ends cleanly.
  mall.Signal(SIGTERM);
  for (int i = 0; i < 6000 && !mall.Exited(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(mall.Exited()) << "the stop waits for streams that take nothing";
  EXPECT_EQ(mall.WaitExit(), 0);
}

// Standard output into a full pipe that nobody reads (its writer waits from
// the first line on), standard error into a file: an ERR line reaches the
// file while standard output still takes nothing.
TEST(LogStallE2E, AStalledStandardOutputHoldsNoErrLine) {
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  MallProcess mall(testenv::DefaultToml(addr), addr, MallProcess::Streams::kUnreadStdout);
  ASSERT_TRUE(mall.WaitReady());
  std::optional<testenv::Response> r =
      Exchange(addr,
               "POST /go/Mall/NoSuchCall HTTP/1.1\r\nHost: t\r\nContent-Type: "
               "application/json\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(mall.WaitForOutput("[ERR]:\tPrometheus: logged 404 in (Unknown)", true))
      << mall.Stderr();
}

}  // namespace
}  // namespace mallsvc::server
