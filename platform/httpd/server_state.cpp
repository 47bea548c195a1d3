#include "platform/httpd/server_state.h"

#include <utility>

namespace mallsvc::platform::httpd {

ServerShared::ServerShared(ServerConfig config_in, Handler handler_in, Context base_in,
                           SocketIo& io_in)
    : config(std::move(config_in)),
      limits(RequestLimitsOf(config)),
      handler(std::move(handler_in)),
      base(std::move(base_in)),
      io(io_in),
      scheduler({.max_running = config.max_running_requests,
                 .max_idle_threads = config.max_idle_threads,
                 .thread_linger = config.thread_linger,
                 .max_queue_wait = config.max_queue_wait}),
      request_memory(config.max_request_memory),
      // Parked replies wait as many as requests may run (none holds more
      // than the handler that made it) and hold at most three quarters of
      // the places of running requests.
      room(request_memory, config.reply_stall, config.max_running_requests / kRoomWaitShare,
           config.max_running_requests,
           config.max_running_requests - config.max_running_requests / kRoomWaitShare) {
  scheduler.HeldBy([this] { return room.places(); });
  room.OnPlacesFreed([this] { scheduler.PlacesFreed(); });
}

}  // namespace mallsvc::platform::httpd
