// The states of an HTTP connection and the moves between them:
//
//   (new) kParked -> kReadingHead -> kReadingBody -> kWaiting -> kRunning
//   kParked -> kReadingBody (a whole head arrived at once)
//   kReadingBody -> kRunning (a whole request read in its own thread)
//   kRunning -> kParked (reply sent) or kWriting (a reply waits for the client)
//   kWriting -> kParked, kReadingHead or kReadingBody (the client took it)
//   kReadingHead or kReadingBody -> kWriting (a "100 Continue" or an error
//     reply waits); every state -> kClosing
//
// Each state has its time-out (TimeOutAt). The server keeps the state with
// each connection, moves it as the connection goes, and asks these.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/httpd/clock.h"
#include "platform/httpd/server_config.h"

namespace mallsvc::platform::httpd {

enum class ConnState : uint8_t {
  kReadingHead,  // a request head is arriving
  kReadingBody,  // the head is complete, the body (if any) arriving or arrived
  kWaiting,      // a complete request waits for a thread (queued or handed over)
  kRunning,      // a thread answers the request (its handler, or `unserved`)
  kWriting,      // a reply waits for its client to take it
  kParked,       // between requests (a new one: before its first), no byte of the next
  kClosing,      // being closed; no move leaves it
};

std::string_view ConnStateName(ConnState s);

// Whether a connection may move from `from` to `to`.
bool CanMove(ConnState from, ConnState to);

// What a connection's time-outs are counted from.
struct ConnClock {
  Clock::time_point head_deadline;   // of the head being read
  Clock::time_point body_deadline;   // of the body being read
  Clock::time_point write_progress;  // the unsent reply's last progress (or first wait)
  Clock::time_point now;
  bool served = false;  // a request was answered on the connection
};

// When a connection in `s` is closed (a waiting request: answered unserved)
// for a time-out under `config`; kNever for none (a running
// request, one closing). A kWaiting request's time-out is the scheduler's.
Clock::time_point TimeOutAt(ConnState s, const ConnClock& t, const ServerConfig& config);

}  // namespace mallsvc::platform::httpd
