/*
 * Keeps the rules of a connection's states as functions of their arguments alone: nothing is
 * stored and no clock is read, so the caller supplies the current time. Each switch names every
 * state and has no default, which lets a compiler warn when a new state is left out.
 */
#include "platform/httpd/conn_state.h"

#include <algorithm>

namespace mallsvc::platform::httpd {

std::string_view ConnStateName(ConnState s) {
  switch (s) {
    case ConnState::kReadingHead:
      return "reading head";
    case ConnState::kReadingBody:
      return "reading body";
    case ConnState::kContinuing:
      return "continuing";
    case ConnState::kWaiting:
      return "waiting";
    case ConnState::kRunning:
      return "running";
    case ConnState::kWriting:
      return "writing";
    case ConnState::kParked:
      return "parked";
    case ConnState::kClosing:
      return "closing";
  }
  return "?";
}

// A move from a state to itself is refused for every state.
bool CanMove(ConnState from, ConnState to) {
  using S = ConnState;
  switch (from) {
    case S::kParked:
      return to == S::kReadingHead || to == S::kClosing;
    case S::kReadingHead:
      return to == S::kReadingBody || to == S::kClosing;
    case S::kReadingBody:
      return to == S::kContinuing || to == S::kWaiting || to == S::kRunning || to == S::kClosing;
    case S::kContinuing:
      return to == S::kReadingBody || to == S::kClosing;
    case S::kWaiting:
      // No direct way to kClosing: a waiting request has to pass through kRunning first.
      return to == S::kRunning;
    case S::kRunning:
      return to == S::kParked || to == S::kWriting || to == S::kClosing;
    case S::kWriting:
      return to == S::kParked || to == S::kClosing;
    case S::kClosing:
      return false;
  }
  return false;
}

Clock::time_point TimeOutAt(ConnState s, const ConnClock& t, const ServerConfig& config) {
  switch (s) {
    case ConnState::kReadingHead:
      // kNever is the largest time point, so min gives the plain deadline while the server is not
      // stopping.
      return std::min(t.head_deadline, t.stop_grace_end);
    case ConnState::kReadingBody:
      return std::min(t.body_deadline, t.stop_grace_end);
    case ConnState::kContinuing:
      return std::min(t.write_progress + config.write_timeout, t.stop_grace_end);
    case ConnState::kWriting:
    case ConnState::kClosing:
      // A reply is sent until the stop's deadline, which the server applies.
      return t.write_progress + config.write_timeout;
    case ConnState::kParked:
      // Idle time counts from `t.now`, so a call with a later `now` gives a later time-out: 10s
      // with an idle time-out of 120s gives 130s. Before the first answer the fixed head deadline
      // holds instead.
      return std::min(t.served ? t.now + config.idle_timeout : t.head_deadline, t.stop_grace_end);
    case ConnState::kWaiting:
    case ConnState::kRunning:
      break;
  }
  return kNever;
}

}  // namespace mallsvc::platform::httpd
