// The states of an HTTP connection and the moves between them:
//
//   (new) kParked -> kReadingHead -> kReadingBody -> kWaiting -> kRunning
//   kReadingBody -> kRunning (a whole request read in its own thread)
//   kReadingBody -> kContinuing -> kReadingBody (a "100 Continue" waits
//     for the client to take it, then the body is read)
//   kRunning -> kParked (reply sent) or kWriting (the reply waits for the
//     client) -> kParked (the client took it)
//   kParked, kReadingHead, kReadingBody, kContinuing, kRunning, kWriting ->
//     kClosing (the connection ends, once what waits is sent)
//
// Each state has its time-out (TimeOutAt); while the server stops, a
// connection that waits for a request or for its client to take an interim
// reply times out at the stop's grace's end at the latest. A Connection
// (connection.h) keeps its state, makes these moves and asks these.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/httpd/clock.h"
#include "platform/httpd/server_config.h"

namespace mallsvc::platform::httpd {

enum class ConnState : uint8_t {
  kReadingHead,  // a request head is arriving
  kReadingBody,  // the head is complete, the body (if any) arriving or arrived
  kContinuing,   // a "100 Continue" waits for the client to take it
  kWaiting,      // a complete request waits for a thread (queued or handed over)
  kRunning,      // a thread answers the request (its handler, or `unserved`)
  kWriting,      // a reply waits for its client to take it
  kParked,       // between requests (a new one: before its first), no byte of the next
  kClosing,      // ends once its last bytes are sent (if any wait); no move leaves it
};

std::string_view ConnStateName(ConnState s);

// Whether a connection may move from `from` to `to`.
bool CanMove(ConnState from, ConnState to);

// What a connection's time-outs are counted from.
struct ConnClock {
  Clock::time_point head_deadline;   // of the head being read
  Clock::time_point body_deadline;   // of the body being read
  Clock::time_point write_progress;  // when the socket last took bytes that wait
  Clock::time_point now;
  bool served = false;  // a request was answered on the connection
  // When the stop's grace ends (kNever: the server is not stopping).
  Clock::time_point stop_grace_end = kNever;
};

// When a connection in `s` is closed for a time-out under `config`; kNever
// for none (a waiting request's time-out is the scheduler's, a running one
// has none).
Clock::time_point TimeOutAt(ConnState s, const ConnClock& t, const ServerConfig& config);

}  // namespace mallsvc::platform::httpd
