// What the error builders log for a call whose client has left, beside one
// that goes on.
#include "util/error_util/internal_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "util/call_scope.h"
#include "util/repeat_log.h"

namespace mallsvc::util::error_util {
namespace {

const Error& Outage() {
  static const Error kErr = Error::New("dial tcp 127.0.0.1:3306: connection refused");
  return kErr;
}

// A service's error wrapped by its handler, as a failed read of a call ends.
Error ReadFailed(const Context& call, const Error& read) {
  Error inner = InternalError(call, "GetCommodities", "read err", read);
  return InternalError(call, "APIGetList", "get list err", inner);
}

TEST(InternalError, ACallWhoseClientLeftLogsOnlyWhatItsLeavingDidNotCause) {
  struct Case {
    const char* name;
    bool left;  // the client has left before the errors are built
    std::function<void(const Context& call)> fail;
    std::vector<std::string> logged;  // a text of each ERR line, in order
    bool stacks;                      // whether the lines carry the stack
  };
  const std::vector<Case> cases = {
      {"a call going on logs each error whole",
       false,
       [](const Context& call) { (void)ReadFailed(call, Outage()); },
       {"connection refused", "GetCommodities: read err"},
       true},
      {"the reads that its leaving failed log nothing",
       true,
       [](const Context& call) {
         (void)ReadFailed(call, call.Err());
         LogFailure(call, "GetRecommends: get recommends err:", call.Err());
       },
       {},
       false},
      {"an outage is logged once, without the stack",
       true,
       [](const Context& call) {
         (void)ReadFailed(call, Outage());
         (void)ReadFailed(call, Outage());
         LogFailure(call, "GetRecommends: get recommends err:", Outage());
       },
       {"connection refused"},
       false},
      {"a task of the call goes by the same rule, opening nothing",
       true,
       [](const Context& call) {
         (void)StartTask(call, [](const Context& c) { return ReadFailed(c, c.Err()); }).get();
         (void)StartTask(call, [](const Context& c) { return ReadFailed(c, Outage()); }).get();
         (void)ReadFailed(call, Outage());
       },
       {"connection refused"},
       false},
      {"a failure the call goes past is logged as it was",
       false,
       [](const Context& call) {
         LogFailure(call, "GetRecommends: get recommends err:", Outage());
       },
       {"GetRecommends: get recommends err: dial tcp"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [request, cancel] = Context::Background().WithCancel();
    const Context call = WithCallScope(request);
    if (c.left) cancel.Cancel();
    testenv::LogCapture log;
    c.fail(call);
    const std::vector<std::string> errs = log.Messages("ERR");
    ASSERT_EQ(errs.size(), c.logged.size()) << ::testing::PrintToString(errs);
    for (size_t i = 0; i < errs.size(); ++i) {
      EXPECT_NE(errs[i].find(c.logged[i]), std::string::npos) << errs[i];
      EXPECT_EQ(errs[i].find("; stack: ") != std::string::npos, c.stacks) << errs[i];
    }
    EXPECT_TRUE(log.Messages("INFO").empty());
  }
}

TEST(InternalError, AnErrorThatLeavingCausedCarriesTheCancellation) {
  auto [request, cancel] = Context::Background().WithCancel();
  const Context call = WithCallScope(request);
  cancel.Cancel();
  testenv::LogCapture quiet;
  const Error err = ReadFailed(call, call.Err());
  EXPECT_TRUE(err.Is(Context::ErrCanceled()));
  EXPECT_EQ(rpc::ErrorCodeOf(err), "internal");
  EXPECT_EQ(err.Text(), "APIGetList: get list err");
  EXPECT_FALSE(ReadFailed(call, Outage()).Is(Context::ErrCanceled()));
}

// Outside a call (no scope), a cancelled context changes nothing: the error
// is logged whole.
TEST(InternalError, OutsideACallEveryErrorIsLoggedWhole) {
  auto [done, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  testenv::LogCapture log;
  (void)InternalError(done, "Startup", "read err", done.Err());
  const std::vector<std::string> errs = log.Messages("ERR");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("; stack: "), std::string::npos) << errs[0];
}

// An outage's failure repeated 10,000 times over 30 s (given times): its first
// occurrence is logged whole, with the stack, then one line per 10 s counts
// the repeats; another cause at the same site is logged whole.
TEST(InternalError, ARepeatedFailureLogsItsFirstWholeThenALinePerInterval) {
  using namespace std::chrono_literals;
  const RepeatLog::Clock::time_point t0 = RepeatLog::Clock::now();
  RepeatLog::Clock::time_point now = t0;
  RepeatLog::Options options;
  options.now = [&now] { return now; };
  RepeatLog bound(std::move(options));
  struct Use {
    explicit Use(RepeatLog* log) { SetFailureLogForTest(log); }
    ~Use() { SetFailureLogForTest(nullptr); }
  } use(&bound);
  testenv::LogCapture log;
  const Context call = WithCallScope(Context::Background());
  auto fail = [&call](const Error& cause) {
    (void)InternalError(call, "APIGetList", "get bigarea err", cause);
  };
  for (int i = 0; i < 10000; ++i) {
    now = t0 + i * 3ms;
    fail(Outage());
  }
  now = t0 + 30s;
  bound.Flush(now);
  fail(Error::New("redis: i/o timeout"));

  const std::vector<std::string> errs = log.Messages("ERR");
  ASSERT_EQ(errs.size(), 5u) << ::testing::PrintToString(errs);
  EXPECT_TRUE(errs[0].starts_with("InternalError at: ")) << errs[0];
  EXPECT_NE(errs[0].find("connection refused"), std::string::npos) << errs[0];
  EXPECT_NE(errs[0].find("; stack: "), std::string::npos) << errs[0];
  const std::string site = errs[0].substr(0, errs[0].find(" ; context: "));
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(errs[i],
              site +
                  "; cause kind: dial tcp #.#.#.#:#: connection refused: and 3,333 more in "
                  "the last 10 s");
  }
  EXPECT_TRUE(errs[4].starts_with(site + " ; context: ")) << errs[4];
  EXPECT_NE(errs[4].find("redis: i/o timeout"), std::string::npos) << errs[4];
  EXPECT_NE(errs[4].find("; stack: "), std::string::npos) << errs[4];
}

}  // namespace
}  // namespace mallsvc::util::error_util
