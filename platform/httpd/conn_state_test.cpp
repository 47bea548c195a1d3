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
    Clock::time_point want;
  };
  const Case cases[] = {
      {S::kReadingHead, true, t0 + 30s}, {S::kReadingBody, true, t0 + 50s},
      {S::kContinuing, true, t0 + 65s},  {S::kWriting, true, t0 + 65s},
      {S::kClosing, true, t0 + 65s},     {S::kParked, true, t0 + 130s},
      {S::kParked, false, t0 + 30s},  // a new connection's first head
      {S::kWaiting, true, kNever},       {S::kRunning, true, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ConnStateName(c.state));
    clock.served = c.served;
    EXPECT_EQ(TimeOutAt(c.state, clock, config), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
