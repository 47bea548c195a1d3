// Internal to the HTTP server: a connection's state and the constants that
// the accept loop, the reactor and request reading share. Included only by
// the server's own sources.
#pragma once

#include <unistd.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/httpd/clock.h"
#include "platform/httpd/conn_state.h"
#include "platform/httpd/conn_writer.h"
#include "platform/httpd/inflight.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/request_codec.h"
#include "platform/httpd/scheduler.h"
#include "platform/httpd/server_config.h"
#include "util/context.h"

namespace mallsvc::platform::httpd {

inline constexpr size_t kReadChunk = 16 * 1024;
// Bytes a connection holds for its request free of the memory budget: an
// ordinary request fits, so hostile ones holding the budget never starve it.
inline constexpr size_t kFreeBytes = 2 * kReadChunk;
// Most bytes the reactor reads for one connection before it turns to others.
inline constexpr size_t kReactorReadLimit = 256 * 1024;
// How long a connection thread waits once for the rest of a request that
// arrives in pieces before it leaves the connection to the reactor.
inline constexpr int kPieceWaitMs = 1;
// Most reply bytes that a connection's socket holds without having sent them
// (TCP_NOTSENT_LOWAT); the bytes sent and not yet acknowledged come on top.
inline constexpr int kNotSentLowat = 16 * 1024;

// The limits of a request under `config`.
inline RequestLimits RequestLimitsOf(const ServerConfig& config) {
  return {.max_head_bytes = config.max_header_bytes,
          .max_field_line_bytes = config.max_header_field_bytes,
          .max_fields = config.max_header_fields,
          .max_body_bytes = config.max_body_bytes};
}

// The request memory budget that connections share: the bytes each holds
// beyond kFreeBytes, within ServerConfig::max_request_memory.
class SharedBudget {
 public:
  explicit SharedBudget(uint64_t limit) : limit_(limit) {}
  // Moves what one holder has taken from `taken` to `want` bytes; false
  // (`taken` unchanged) when the budget lacks the difference.
  bool Retake(size_t& taken, size_t want);
  uint64_t used() const { return used_.load(); }

 private:
  std::atomic<uint64_t> used_{0};
  const uint64_t limit_;
};

// What a connection's thread is doing, for the shutdown: kAwaiting while it
// waits for the first byte of a request; kShut once Shutdown has shut the
// reading side of such a connection to wake the thread.
enum class ThreadWait : uint8_t { kBusy, kAwaiting, kShut };

// Whether a request of the connection runs; kGone once the reactor has seen
// its client close or reset the connection.
enum class RunState : uint8_t { kIdle, kRunning, kGone };

// Connection ids are the reactor's keys.
inline constexpr uint64_t kFirstConnId = Reactor::kFirstKey;

struct Conn final : Scheduler::Job, RequestBudget {
  // Charges the request's `bytes` and the read buffer to `budget`.
  bool Hold(size_t bytes) override;

  uint64_t id = 0;
  int fd = -1;
  std::atomic<ThreadWait> thread_wait{ThreadWait::kBusy};
  // Where the connection is in its life; moved by its owner (MoveTo).
  ConnState state = ConnState::kParked;
  std::string remote;
  boost::beast::flat_buffer buf;
  // The request being read, from its first byte until it has been answered.
  std::optional<RequestCodec> codec;
  SharedBudget* budget = nullptr;
  size_t charged = 0;  // bytes taken from `budget`
  // Reply bytes the socket has not taken yet. While there are any, no next
  // request is read: the connection waits in the reactor until the socket is
  // writable.
  Unsent unsent;
  bool close_when_sent = false;  // the connection closes once `unsent` is sent
  InFlightSlot in_flight;
  // When the request head being read must be complete (Clock epoch: not set),
  // and, once it is, when its body must be.
  Clock::time_point head_deadline{};
  Clock::time_point body_deadline{};
  bool served = false;  // a request was answered: idle_timeout applies between requests
  // The running request's cancellation; `cancel` is written by the owner
  // before `run` becomes kRunning, and read by the reactor that turns it
  // from kRunning to kGone.
  std::atomic<RunState> run{RunState::kIdle};
  Context::Canceller cancel;
};

// Moves `c` to `to` (staying is no move); the move must be one that
// CanMove allows (checked in builds with assertions).
inline void MoveTo(Conn& c, ConnState to) {
  if (c.state == to) return;
  assert(CanMove(c.state, to));
  c.state = to;
}

}  // namespace mallsvc::platform::httpd
