// The connection's states without sockets: the moves allowed and each
// state's time-out.
#include "platform/httpd/conn_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using S = ConnState;

constexpr S kAll[] = {S::kReadingHead, S::kReadingBody, S::kContinuing, S::kWaiting,
                      S::kRunning,     S::kWriting,     S::kParked,     S::kClosing};

TEST(ConnState, Moves) {
  const std::set<std::pair<S, S>> allowed = {
      {S::kParked, S::kReadingHead},      {S::kParked, S::kClosing},
      {S::kReadingHead, S::kReadingBody}, {S::kReadingHead, S::kClosing},
      {S::kReadingBody, S::kContinuing},  {S::kReadingBody, S::kWaiting},
      {S::kReadingBody, S::kRunning},     {S::kReadingBody, S::kClosing},
      {S::kContinuing, S::kReadingBody},  {S::kContinuing, S::kClosing},
      {S::kWaiting, S::kRunning},         {S::kRunning, S::kParked},
      {S::kRunning, S::kWriting},         {S::kRunning, S::kClosing},
      {S::kWriting, S::kParked},          {S::kWriting, S::kClosing},
  };
  for (S from : kAll) {
    for (S to : kAll) {
      SCOPED_TRACE(std::string(ConnStateName(from)) + " -> " + std::string(ConnStateName(to)));
      EXPECT_EQ(CanMove(from, to), allowed.count({from, to}) > 0);
    }
  }
}

// Each state's time-out; while the server stops, the grace's end comes
// first for a connection that waits for a request or for its client to take
// an interim reply, never for a reply that waits, nor for a request that
// waits for a thread or runs.
TEST(ConnState, TimeOuts) {
  const auto t0 = Clock::time_point() + 1000s;
  ServerConfig config;
  config.idle_timeout = 120s;
  config.write_timeout = 60s;
  ConnClock clock{.head_deadline = t0 + 30s,
                  .body_deadline = t0 + 50s,
                  .write_progress = t0 + 5s,
                  .now = t0 + 10s,
                  .served = true};
  struct Case {
    S state;
    bool served;
    Clock::time_point grace_end;
    Clock::time_point want;
  };
  const auto grace = t0 + 20s;
  const Case cases[] = {
      {S::kReadingHead, true, kNever, t0 + 30s},
      {S::kReadingBody, true, kNever, t0 + 50s},
      {S::kContinuing, true, kNever, t0 + 65s},
      {S::kWriting, true, kNever, t0 + 65s},
      {S::kClosing, true, kNever, t0 + 65s},
      {S::kParked, true, kNever, t0 + 130s},
      {S::kParked, false, kNever, t0 + 30s},  // a new connection's first head
      {S::kWaiting, true, kNever, kNever},
      {S::kRunning, true, kNever, kNever},
      // Stopping.
      {S::kReadingHead, true, grace, grace},
      {S::kReadingBody, true, grace, grace},
      {S::kContinuing, true, grace, grace},
      {S::kWriting, true, grace, t0 + 65s},
      {S::kClosing, true, grace, t0 + 65s},
      {S::kParked, true, grace, grace},
      {S::kParked, false, grace, grace},
      {S::kWaiting, true, grace, kNever},
      {S::kRunning, true, grace, kNever},
      // A time-out before the grace's end stays.
      {S::kReadingHead, true, t0 + 40s, t0 + 30s},
      {S::kParked, false, t0 + 40s, t0 + 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ConnStateName(c.state)) + (c.served ? ", served" : "") +
                 (c.grace_end == kNever ? "" : ", stopping"));
    clock.served = c.served;
    clock.stop_grace_end = c.grace_end;
    EXPECT_EQ(TimeOutAt(c.state, clock, config), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
