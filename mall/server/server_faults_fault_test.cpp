// The running service while its MariaDB and Redis servers fail: a client
// loop drives all six calls while the test kills MariaDB and starts it again,
// does the same to Redis, and stops MariaDB (SIGSTOP) for longer than the
// DSN's read time-out. The servers are the test's own (scripts/servers.sh in
// a directory of its own), so the tests running beside it are untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/source_dir.h"

namespace mallsvc::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace auth = common::user::auth;

// The DSNs' connect, read and write time-outs: one for all, so that a call
// that waits twice for a server, in whichever way, waits two of them.
constexpr std::chrono::seconds kTimeout{3};
constexpr char kDbPassword[] = "fault-pw-7q";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs a shell command; its exit status.
int Shell(const std::string& cmd) {
  int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}

// MariaDB and Redis of this test, started by scripts/servers.sh under `dir`.
class OwnServers {
 public:
  OwnServers() {
    char tmpl[] = "/tmp/mall_fault_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    script_ = (testenv::SourceDir() / "scripts/servers.sh").string();
    started_ = Run("start") == 0;
    if (!started_) return;
    std::ifstream env(dir_ / "servers" / "env");
    for (std::string line; std::getline(env, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      vars_[line.substr(7, eq - 7)] = line.substr(eq + 1);  // after "export "
    }
  }
  ~OwnServers() {
    Run("stop");
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::error_code ec;
    // MALL_FAULT_KEEP=1 keeps the directory, for a look at the servers' logs.
    if (!std::getenv("MALL_FAULT_KEEP")) std::filesystem::remove_all(dir_, ec);
  }

  bool started() const { return started_; }
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }
  pid_t Pid(const std::string& server) const {
    return static_cast<pid_t>(std::stol("0" + ReadFile(dir_ / "servers" / (server + ".pid"))));
  }

  // Kills `server` ("mariadb" or "redis") with SIGKILL and waits until it is
  // gone; gives the command line that starts it again.
  std::vector<std::string> Kill(const std::string& server) {
    pid_t pid = Pid(server);
    std::vector<std::string> argv;
    if (server == "redis") {  // Redis rewrites its process title
      const std::string srv = (dir_ / "servers").string();
      argv = {"redis-server",
              "--bind",
              "127.0.0.1",
              "--port",
              ReadFile(dir_ / "servers" / "redis.port"),
              "--dir",
              srv + "/redis",
              "--pidfile",
              srv + "/redis.pid",
              "--daemonize",
              "yes",
              "--save",
              "",
              "--appendonly",
              "no",
              "--logfile",
              srv + "/redis.log"};
    } else {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      for (std::string arg; std::getline(cmdline, arg, '\0');) argv.push_back(arg);
    }
    ::kill(pid, SIGKILL);
    while (::kill(pid, 0) == 0) {
      ::waitpid(pid, nullptr, WNOHANG);
      std::this_thread::sleep_for(5ms);
    }
    return argv;
  }

  // Starts a server again with its former command line; waits until it answers.
  bool Restart(const std::string& server, const std::vector<std::string>& argv) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      std::string log = (dir_ / "servers" / (server + "-restart.log")).string();
      FILE* out = std::freopen(log.c_str(), "a", stdout);
      (void)out;
      ::dup2(1, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      if (Answers(server)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool Answers(const std::string& server) const {
    if (server == "redis") {
      return Shell("redis-cli -p " + ReadFile(dir_ / "servers" / "redis.port") +
                   " ping >/dev/null 2>&1") == 0;
    }
    return Shell("mariadb --no-defaults --default-character-set=utf8mb4 -uroot --socket=" +
                 Var("MALL_TEST_MYSQL_SOCKET") + " -e 'select 1' >/dev/null 2>&1") == 0;
  }

 private:
  int Run(const std::string& what) {
    // Ports away from those of the other test servers (from 23306 and
    // 26379), which may start and stop meanwhile, and below the range of
    // outgoing connections.
    const int slot = static_cast<int>(::getpid() % 400) * 5;
    return Shell("MALL_BUILD_DIR=" + dir_.string() + " MALL_DB_PASSWORD=" + kDbPassword +
                 " MALL_LOAD_DEMO=1 MALL_MYSQL_PORT_FROM=" + std::to_string(27000 + slot) +
                 " MALL_REDIS_PORT_FROM=" + std::to_string(30000 + slot) + " bash " + script_ +
                 " " + what + " >>" + dir_.string() + "/servers.out 2>&1");
  }

  std::filesystem::path dir_;
  std::string script_;
  bool started_ = false;
  std::map<std::string, std::string> vars_;
};

struct Call {
  std::string method;
  std::string body;
};
const Call kCalls[] = {
    {"GetData", "{}"},
    {"GetDataContent", R"({"section":"newArrival"})"},
    {"GetList", R"({"tabType":"header"})"},
    {"GetBuying", R"({"cid":"1"})"},
    {"CheckBundleData", R"({"bundleId":"1"})"},
    {"CheckGroupOrder", R"({"orderId":"1"})"},
};

struct Outcome {
  size_t call = 0;
  size_t token = 0;
  Clock::time_point start;
  Clock::duration took{};
  int status = 0;  // 0: no answer
  std::string body;
};

// Drives every call with every token from a few threads until stopped.
class ClientLoop {
 public:
  ClientLoop(std::string addr, std::vector<std::string> tokens)
      : addr_(std::move(addr)), tokens_(std::move(tokens)) {
    for (int t = 0; t < 4; ++t) {
      threads_.emplace_back([this, t] {
        for (size_t i = static_cast<size_t>(t); !stop_; ++i)
          One(i % std::size(kCalls), i / std::size(kCalls) % tokens_.size());
      });
    }
  }
  ~ClientLoop() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  std::vector<Outcome> Between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Outcome> out;
    for (const Outcome& o : done_) {
      if (o.start >= from && o.start < to) out.push_back(o);
    }
    return out;
  }
  // The calls that were under way at some time from `from` to `to`.
  std::vector<Outcome> During(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Outcome> out;
    for (const Outcome& o : done_) {
      if (o.start < to && o.start + o.took >= from) out.push_back(o);
    }
    return out;
  }

 private:
  void One(size_t call, size_t token) {
    Outcome o;
    o.call = call;
    o.token = token;
    o.start = Clock::now();
    testenv::Client c(addr_);
    const Call& k = kCalls[call];
    if (c.connected() &&
        c.Send("POST /go/Mall/" + k.method +
               " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nUser-Token: " +
               tokens_[token] + "\r\nContent-Length: " + std::to_string(k.body.size()) +
               "\r\n\r\n" + k.body)) {
      if (auto r = c.Read()) {
        o.status = r->status;
        o.body = r->body;
      }
    }
    o.took = Clock::now() - o.start;
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(std::move(o));
  }

  std::string addr_;
  std::vector<std::string> tokens_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<Outcome> done_;
};

std::string Key(const Outcome& o) { return kCalls[o.call].method + "/" + std::to_string(o.token); }

// What a call answered: the status, with the body unless it is 200.
std::string Answer(const Outcome& o) {
  return std::to_string(o.status) + (o.status == 200 ? "" : " " + o.body);
}

TEST(ServerFaults, SurvivesLostAndHungServers) {
  OwnServers servers;
  ASSERT_TRUE(servers.started()) << "scripts/servers.sh start failed";
  const std::string timeout = std::to_string(kTimeout.count()) + "s";
  const std::string dsn_tail =
      "?timeout=" + timeout + "&readTimeout=" + timeout + "&writeTimeout=" + timeout;
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  std::ostringstream toml;
  toml << "[logging]\nlevel = \"error\"\n[server]\naddr = \"" << addr << "\"\n"
       << "[redis_cache]\naddr = \"" << servers.Var("MALL_TEST_REDIS_ADDR") << "\"\ndb = 0\n"
       << "[auth]\ntoken_key = \"test-key-123\"\nverify_salt = \"test-salt-12\"\n";
  for (const char* db : {"zorvan", "quava"}) {
    for (const char* pool : {"readonly_db_", "master_db_"}) {
      toml << "[" << pool << db << "]\ndsn = \"mall:" << kDbPassword
           << "@tcp(127.0.0.1:" << servers.Var("MALL_TEST_MYSQL_PORT") << ")/" << db << dsn_tail
           << "\"\n";
    }
  }
  toml << "[readonly_db_config]\ndsn = \"mall:" << kDbPassword
       << "@tcp(127.0.0.1:" << servers.Var("MALL_TEST_MYSQL_PORT") << ")/config" << dsn_tail
       << "\"\n";
  testenv::MallProcess mall(toml.str(), addr);
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();

  // The demo user, whose token is checked against its account row, and a
  // guest, whose token needs no account read.
  const std::vector<std::string> tokens = {
      auth::MintTestToken({10001, "demo-app-salt", "app", 1700000000, ""}),
      auth::MintTestToken({auth::MaxUserID, "guest-salt", "app", 1700000000, ""})};
  ClientLoop loop(addr, tokens);

  // What each call answers while both servers are up: waits until every
  // call has been answered with every token (a loaded machine is slow).
  std::this_thread::sleep_for(2s);
  for (const Clock::time_point give_up = Clock::now() + 60s; Clock::now() < give_up;) {
    std::set<std::string> seen;
    for (const Outcome& o : loop.Between(Clock::time_point(), Clock::now())) seen.insert(Key(o));
    if (seen.size() == std::size(kCalls) * tokens.size()) break;
    std::this_thread::sleep_for(200ms);
  }
  std::map<std::string, std::string> healthy;
  for (const Outcome& o : loop.Between(Clock::time_point(), Clock::now())) {
    ASSERT_NE(o.status, 0) << Key(o) << " got no answer with both servers up";
    auto [it, first] = healthy.emplace(Key(o), Answer(o));
    EXPECT_EQ(it->second, Answer(o)) << Key(o) << " answers differently with both servers up";
    if (first) std::cout << "with both servers up " << Key(o) << ": " << Answer(o) << std::endl;
  }
  ASSERT_EQ(healthy.size(), std::size(kCalls) * tokens.size());

  struct Fault {
    std::string name;
    std::string server;
    bool hang;  // SIGSTOP instead of SIGKILL
  };
  const Fault kFaults[] = {
      {"MariaDB killed and restarted", "mariadb", false},
      {"Redis killed and restarted", "redis", false},
      {"MariaDB stopped past the read time-out", "mariadb", true},
  };
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    const Clock::time_point down = Clock::now();
    std::vector<std::string> argv;
    pid_t stopped = 0;
    if (f.hang) {
      stopped = servers.Pid(f.server);
      ::kill(stopped, SIGSTOP);
      // Long enough for a statement's read and a new connection's handshake
      // to run out of time.
      std::this_thread::sleep_for(3 * kTimeout + 1s);
      ::kill(stopped, SIGCONT);
      ASSERT_TRUE(servers.Answers(f.server));
    } else {
      argv = servers.Kill(f.server);
      std::this_thread::sleep_for(2s);
      ASSERT_TRUE(servers.Restart(f.server, argv)) << f.server << " did not come back";
    }
    const Clock::time_point back = Clock::now();
    // Calls begun from one time-out after the server is back until two.
    std::this_thread::sleep_for(2 * kTimeout);
    const Clock::time_point end = Clock::now();

    ASSERT_FALSE(mall.Exited()) << mall.Stderr();
    Outcome longest;
    int failed = 0;
    int after = 0;  // calls begun from one time-out after the server is back
    for (const Outcome& o : loop.During(down, end)) {
      if (o.took > longest.took) longest = o;
      ASSERT_NE(o.status, 0) << Key(o) << ": no answer";
      if (o.start >= back + kTimeout) ++after;
      if (Answer(o) == healthy[Key(o)]) continue;
      ++failed;
      EXPECT_LT(o.start, back + kTimeout)
          << Key(o) << " still fails a time-out after the server is back: " << o.status << " "
          << o.body;
      // The RPC internal error (a token whose account could not be read
      // included: the caller is not logged out); never a DSN, a password or
      // a stack.
      EXPECT_EQ(o.status, 500) << Key(o) << ": " << o.body;
      EXPECT_NE(o.body.find(R"("code":"internal")"), std::string::npos)
          << Key(o) << ": " << o.status << " " << o.body;
      for (const char* secret : {kDbPassword, "tcp(", "readTimeout", "stack", "#0 "}) {
        EXPECT_EQ(o.body.find(secret), std::string::npos) << Key(o) << ": " << o.body;
      }
    }
    EXPECT_GT(failed, 0) << "the fault was not seen";
    EXPECT_GT(after, 0) << "no call after the server was back";
    // No call waits out more than one time-out: a call under way waits for
    // one read at most, a new connection for its handshake (a hung call would
    // wait for ever; one that asked the hung server again would wait a second
    // time-out). The bound counts the waits, not the time around them: the
    // call's own work, however slow a busy machine makes it, stays far below
    // a time-out.
    const auto ms = [](Clock::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(longest.took, 2 * kTimeout)
        << Key(longest) << " began " << ms(longest.start - down) << " ms after the fault (the "
        << "server back at " << ms(back - down) << " ms): " << Answer(longest);
    std::cout << "fault \"" << f.name << "\": " << failed << " calls failed, longest call "
              << ms(longest.took) << " ms, all " << after
              << " calls begun a time-out after the server was back "
              << "answered as before" << std::endl;
  }
  loop.Stop();

  // The metrics page counts every answer the client loop got, failures
  // included, by method and status.
  auto metrics = testenv::Get(addr, "/internal/metric");
  ASSERT_TRUE(metrics);
  std::map<std::string, int> answered;
  for (const Outcome& o : loop.Between(Clock::time_point(), Clock::now())) {
    ++answered["resp_total{method=\"" + kCalls[o.call].method + "\",status=\"" +
               std::to_string(o.status) + "\"}"];
  }
  std::map<std::string, int> counted;
  std::istringstream lines(metrics->body);
  for (std::string line; std::getline(lines, line);) {
    size_t blank = line.rfind(' ');
    if (line.rfind("resp_total{", 0) == 0 && blank != std::string::npos) {
      counted[line.substr(0, blank)] = std::stoi(line.substr(blank + 1));
    }
  }
  EXPECT_EQ(counted, answered);
  EXPECT_GT(std::count_if(
                counted.begin(), counted.end(),
                [](const auto& c) { return c.first.find(R"(status="500")") != std::string::npos; }),
            0)
      << "the metrics page counts the failures";
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0) << mall.Stderr();
}

}  // namespace
}  // namespace mallsvc::server
