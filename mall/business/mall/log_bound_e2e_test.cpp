// The real `mall` binary on the demo shop, a client looping on each request
// that writes a log line (log_loops_testing.h), at the template's level
// (debug) and at info: the log (standard output and error) grows by the
// lines' first occurrences and the counts of their repeats, not by a line
// per request.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/user/auth/token_testing.h"
#include "mall/business/mall/demo_testing.h"
#include "mall/business/mall/log_loops_testing.h"
#include "testing/mall_process.h"
#include "testing/mall_toml.h"

namespace mallsvc::business::api {
namespace {

using testing::LoopRequest;

constexpr int kLoops = 400;
// The log lines that the loop may add to those of its first request: the
// counts of the repeats, a line per kind and 10 s (a loop here takes
// seconds), and the first lines of kinds that a request meets only at times
// (a client that leaves sooner or later). A line per request would add 400.
constexpr int kMoreLines = 40;

// What a process wrote: its log lines (each begins with its date; a stack's
// frames are not lines of their own) and bytes.
struct Written {
  int lines = 0;
  size_t bytes = 0;
};

Written WrittenIn(const std::string& text) {
  static const RE2 kLineStart(R"(^(?:\x1b\[\d+m)?\d{4}[-/]\d{2}[-/]\d{2} )");
  Written w{0, text.size()};
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (RE2::PartialMatch(std::string_view(text).substr(at, end - at), kLineStart)) {
      ++w.lines;
    }
    at = end + 1;
  }
  return w;
}

class LogBoundE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ClearDemo();
    ASSERT_TRUE(testing::LoadDemo()) << "loading the demo data failed";
    testing::PrepareLoopData();
  }
  static void TearDownTestSuite() {
    testing::ClearLoopData();
    testing::ClearDemo();
  }

  // What a process at `level` writes from its start to its stop when a
  // client sends `r` `loops` times.
  static Written LogOf(const std::string& level, const LoopRequest& r, int loops) {
    const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
    testenv::MallProcess mall(testenv::MallToml({{"addr", addr}, {"level", level}}), addr);
    EXPECT_TRUE(mall.WaitReady()) << mall.Stderr();
    for (int i = 0; i < loops; ++i) (void)testing::SendLoopRequest(addr, r);
    mall.Signal(SIGTERM);
    EXPECT_EQ(mall.WaitExit(), 0) << mall.Stderr();
    return WrittenIn(mall.Stdout() + mall.Stderr());
  }
};

TEST_F(LogBoundE2E, ALoopingClientGrowsTheLogByItsFirstLinesAndCounts) {
  const std::vector<LoopRequest> requests =
      testing::LoopRequests(testing::LoopTokensUnder(common::user::auth::TestSecrets()));
  for (const char* level : {"debug", "info"}) {
    for (const LoopRequest& r : requests) {
      SCOPED_TRACE(std::string(level) + ": " + r.name);
      const Written once = LogOf(level, r, 1);
      const Written looped = LogOf(level, r, kLoops);
      std::printf("%-5s %-28s once %3d lines %6zu bytes, %d times %3d lines %6zu bytes\n", level,
                  r.name.c_str(), once.lines, once.bytes, kLoops, looped.lines, looped.bytes);
      EXPECT_LT(looped.lines, once.lines + kMoreLines);
    }
  }
}

}  // namespace
}  // namespace mallsvc::business::api
