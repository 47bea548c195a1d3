// What the error builders log for a call whose client has left, beside one
// that goes on.
#include "util/error_util/internal_error.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Runs `fail` in a call, whose client has left before when `left`.
void FailInACall(bool left, const std::function<void(const Context& call)>& fail) {
  auto [request, cancel] = Context::Background().WithCancel();
  const Context call = WithCallScope(request);
  if (left) cancel.Cancel();
  fail(call);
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
    testenv::LogCapture log;
    FailInACall(c.left, [&](const Context& call) { c.fail(call); });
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

// The process's FailureLog replaced by one on a clock that the test sets.
class FakeClockFailureLog {
 public:
  FakeClockFailureLog() : bound_(Options(now)) { SetFailureLogForTest(&bound_); }
  ~FakeClockFailureLog() { SetFailureLogForTest(nullptr); }
  FakeClockFailureLog(const FakeClockFailureLog&) = delete;
  FakeClockFailureLog& operator=(const FakeClockFailureLog&) = delete;

  RepeatLog& bound() { return bound_; }

  const RepeatLog::Clock::time_point t0 = RepeatLog::Clock::now();
  RepeatLog::Clock::time_point now = t0;

 private:
  static RepeatLog::Options Options(RepeatLog::Clock::time_point& now) {
    RepeatLog::Options options;
    options.now = [&now] { return now; };
    return options;
  }
  RepeatLog bound_;
};

// An outage's failure repeated 10,000 times over 30 s (given times): its first
// occurrence is logged whole, with the stack, then the repeats are counted
// over 10 s and the next 20 s; another cause at the same site is logged whole.
TEST(InternalError, ARepeatedFailureLogsItsFirstWholeThenCounts) {
  using namespace std::chrono_literals;
  FakeClockFailureLog clock;
  testenv::LogCapture log;
  const Context call = WithCallScope(Context::Background());
  auto fail = [&call](const Error& cause) {
    (void)InternalError(call, "APIGetList", "get bigarea err", cause);
  };
  for (int i = 0; i < 10000; ++i) {
    clock.now = clock.t0 + i * 3ms;
    fail(Outage());
  }
  clock.now = clock.t0 + 30s;
  clock.bound().Flush(clock.now);
  fail(Error::New("redis: i/o timeout"));

  const std::vector<std::string> errs = log.Messages("ERR");
  ASSERT_EQ(errs.size(), 4u) << ::testing::PrintToString(errs);
  EXPECT_TRUE(errs[0].starts_with("InternalError at: ")) << errs[0];
  EXPECT_NE(errs[0].find("connection refused"), std::string::npos) << errs[0];
  EXPECT_NE(errs[0].find("; stack: "), std::string::npos) << errs[0];
  // The whole line begins with what its count lines name it by: the site
  // and the cause's kind.
  const std::string label = errs[0].substr(0, errs[0].find(" ; context: "));
  const std::string kind = "; cause kind: dial tcp #.#.#.#:#: connection refused";
  ASSERT_TRUE(label.ends_with(kind)) << errs[0];
  const std::string site = label.substr(0, label.size() - kind.size());
  EXPECT_EQ(errs[1], label + ": and 3,333 more in the last 10 s");
  EXPECT_EQ(errs[2], label + ": and 6,666 more in the last 20 s");
  EXPECT_TRUE(errs[3].starts_with(site + "; cause kind: redis: i/o timeout ; context: "))
      << errs[3];
  EXPECT_NE(errs[3].find("redis: i/o timeout"), std::string::npos) << errs[3];
  EXPECT_NE(errs[3].find("; stack: "), std::string::npos) << errs[3];
}

// A client that makes the same two failures (a handler's read and its own)
// once every 10 s, 9 to 11 s apart, for an hour: each is logged whole with
// its stack once, then counted; an hour after, whole again.
TEST(InternalError, APatientClientsFailureIsLoggedWholeOnceAnHour) {
  using namespace std::chrono_literals;
  FakeClockFailureLog clock;
  testenv::LogCapture log;
  constexpr int kCalls = 370;
  for (int i = 0; i < kCalls; ++i) {
    clock.now = clock.t0 + i * 10s + ((i * 7) % 21 - 10) * 100ms + 1s;
    clock.bound().Flush(clock.now);
    (void)ReadFailed(WithCallScope(Context::Background()), Error::New("unknown commodity 999999"));
  }
  const std::vector<std::string> errs = log.Messages("ERR");
  size_t stacks = 0;
  for (const std::string& line : errs) {
    if (line.find("; stack: ") != std::string::npos) {
      ++stacks;
    } else {
      EXPECT_NE(line.find(" more in the last "), std::string::npos) << line;
    }
  }
  // Both sites whole at the start and once more when the hour is over.
  EXPECT_EQ(stacks, 4u) << ::testing::PrintToString(errs);
  // Count lines: on intervals of 10, 20, 40 s and a minute each after, some
  // 65 a site over the 62 minutes, where a log that writes each occurrence
  // 10 s after the last whole gives 740 lines with stacks.
  EXPECT_LE(errs.size() - stacks, 2u * 70) << ::testing::PrintToString(errs);
}

// Failures held for a read that may turn out not to be needed: written as
// when made (with their stacks) once released, dropped otherwise.
TEST(HeldFailures, WritesWhatItHoldsOnlyOnceReleased) {
  struct Line {
    std::string text;  // a text of the ERR line
    bool stack;        // whether it carries the stack
  };
  struct Case {
    const char* name;
    bool left;  // the client has left before the errors are built
    std::function<void(const Context& call, const testenv::LogCapture& log)> fail;
    std::vector<Line> logged;  // in order
  };
  auto nothing_yet = [](const testenv::LogCapture& log) {
    EXPECT_TRUE(log.Messages("ERR").empty()) << ::testing::PrintToString(log.Messages("ERR"));
  };
  // A failure in a context held by a holder that has ended.
  auto past_the_holder = [](bool release) {
    return [release](const Context& call, const testenv::LogCapture&) {
      Context c;
      {
        HeldFailures held;
        c = held.Hold(call);
        if (release) held.Release();
      }
      (void)InternalError(c, "GetTags", "read err", Outage());
    };
  };
  const std::vector<Case> cases = {
      {"held, then released: each written then, in order",
       false,
       [&](const Context& call, const testenv::LogCapture& log) {
         HeldFailures held;
         const Context c = held.Hold(call);
         (void)ReadFailed(c, Outage());
         LogFailure(c, "GetRecommends: get recommends err:", Outage());
         nothing_yet(log);
         held.Release();
       },
       {{"connection refused", true},
        {"GetCommodities: read err", true},
        {"GetRecommends: get recommends err: dial tcp", false}}},
      {"held, never released: nothing",
       false,
       [](const Context& call, const testenv::LogCapture&) {
         HeldFailures held;
         (void)ReadFailed(held.Hold(call), Outage());
       },
       {}},
      {"released: what comes after, at once, also past the holder",
       false,
       past_the_holder(true),
       {{"GetTags: read err", true}}},
      {"not released: a context that outlives the holder logs nothing",
       false,
       past_the_holder(false),
       {}},
      {"within another holder: written once the outer one is released",
       false,
       [&](const Context& call, const testenv::LogCapture& log) {
         HeldFailures outer;
         const Context o = outer.Hold(call);
         {
           HeldFailures inner;
           (void)InternalError(inner.Hold(o), "GetTags", "read err", Outage());
           inner.Release();
         }
         nothing_yet(log);
         outer.Release();
       },
       {{"GetTags: read err", true}}},
      {"a call whose client left: its first failure only, without the stack",
       true,
       [](const Context& call, const testenv::LogCapture&) {
         HeldFailures held;
         const Context c = held.Hold(call);
         (void)ReadFailed(c, call.Err());
         (void)ReadFailed(c, Outage());
         held.Release();
       },
       {{"connection refused", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::LogCapture log;
    FailInACall(c.left, [&](const Context& call) { c.fail(call, log); });
    const std::vector<std::string> errs = log.Messages("ERR");
    ASSERT_EQ(errs.size(), c.logged.size()) << ::testing::PrintToString(errs);
    for (size_t i = 0; i < errs.size(); ++i) {
      EXPECT_NE(errs[i].find(c.logged[i].text), std::string::npos) << errs[i];
      EXPECT_EQ(errs[i].find("; stack: ") != std::string::npos, c.logged[i].stack) << errs[i];
    }
  }
}

}  // namespace
}  // namespace mallsvc::util::error_util
