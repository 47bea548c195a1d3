// Internal to the HTTP server: what the server shares with its connections
// (ServerShared: the settings, the handlers, the socket calls, the scheduler,
// the request memory budget and its rule, the stop flag, the counters) and the constants
// that reading and serving use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/httpd/clock.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/reply_room.h"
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
  // Who takes the budget, by the reply rule (reply_room.h).
  ReplyRoom room;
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
