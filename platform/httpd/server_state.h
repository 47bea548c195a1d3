// Internal to the HTTP server: what the server shares with its connections
// (ServerShared: the settings, the handlers, the socket calls, the scheduler,
// the request memory budget, the stop flag, the counters) and the constants
// that reading and serving use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/httpd/clock.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/request_codec.h"
#include "platform/httpd/response_writer.h"
#include "platform/httpd/scheduler.h"
#include "platform/httpd/server_config.h"
#include "platform/httpd/socket.h"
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

// Connection ids are the reactor's keys.
inline constexpr uint64_t kFirstConnId = Reactor::kFirstKey;

// At most one request thread in this many waits for room in the memory
// budget (the reply rule, waiting_replies.h; none with fewer threads).
inline constexpr size_t kRoomWaitShare = 4;

// The request memory budget that connections share: the bytes each holds
// (request, read buffer, reply bytes that wait) beyond kFreeBytes, within
// ServerConfig::max_request_memory.
class SharedBudget {
 public:
  explicit SharedBudget(uint64_t limit) : limit_(limit) {}
  // Moves what one holder has taken from `taken` to `want` bytes; false
  // (`taken` unchanged) when the budget lacks the difference.
  bool Retake(size_t& taken, size_t want);
  // The same whatever the budget holds: it may go beyond its limit.
  void Force(size_t& taken, size_t want);
  uint64_t used() const { return used_.load(); }
  uint64_t limit() const { return limit_; }
  // Bytes that it can still give.
  uint64_t free() const;

 private:
  std::atomic<uint64_t> used_{0};
  const uint64_t limit_;
};

// Makes room in the request memory budget for reply bytes that wait, by
// ending parked connections whose clients have stalled. The server is one;
// a test gives its own.
class ReplyRoom {
 public:
  // Ends parked connections whose clients have stalled so that `bytes` are
  // free in the budget, as the reply rule chooses them (waiting_replies.h);
  // each is told reply_memory. False when it ended none. The caller holds
  // no lock of the server.
  virtual bool MakeRoom(uint64_t bytes) = 0;

 protected:
  ~ReplyRoom() = default;
};

// What a server shares with its connections; it outlives them. The settings
// and handlers are read-only; the rest is thread-safe.
struct ServerShared {
  ServerShared(ServerConfig config, Handler handler, Context base, SocketIo& io);
  ServerShared(const ServerShared&) = delete;
  ServerShared& operator=(const ServerShared&) = delete;

  const ServerConfig config;
  const RequestLimits limits;
  const Handler handler;
  const Context base;  // the context of every request
  SocketIo& io;        // the calls on connected sockets
  Scheduler scheduler;
  SharedBudget request_memory;
  // Makes room for reply bytes that wait (set by the server; none: no room
  // is made).
  ReplyRoom* reply_room = nullptr;
  // Threads waiting for room in the budget before their replies' heads, and
  // how many may (max_running_requests / kRoomWaitShare).
  std::atomic<size_t> room_waits{0};
  const size_t max_room_waits;
  std::atomic<bool> stopping{false};  // Shutdown was called
  // When the stop's grace ends (ServerConfig::stop_grace; kNever before the
  // stop): connections that wait for a request are read until then. Set
  // before `stopping`.
  std::atomic<Clock::time_point> stop_grace_end{kNever};
  // The stop's deadline has passed: no thread waits for its socket any more.
  std::atomic<bool> stop_passed{false};
  // For Server::Stats.
  std::atomic<uint64_t> over_budget{0};
  std::atomic<size_t> running{0};
  std::atomic<uint64_t> canceled{0};
  std::atomic<uint64_t> replies_dropped{0};
  std::atomic<uint64_t> replies_refused{0};
};

}  // namespace mallsvc::platform::httpd
