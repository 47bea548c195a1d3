#include "platform/httpd/server_state.h"

#include <utility>

namespace mallsvc::platform::httpd {

bool SharedBudget::Retake(size_t& taken, size_t want) {
  if (want <= taken) {
    used_.fetch_sub(taken - want);
    taken = want;
    return true;
  }
  const uint64_t more = want - taken;
  uint64_t used = used_.load();
  do {
    if (used + more > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + more));
  taken = want;
  return true;
}

void SharedBudget::Force(size_t& taken, size_t want) {
  if (want >= taken) {
    used_.fetch_add(want - taken);
  } else {
    used_.fetch_sub(taken - want);
  }
  taken = want;
}

uint64_t SharedBudget::free() const {
  const uint64_t used = used_.load();
  return used < limit_ ? limit_ - used : 0;
}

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
      max_room_waits(config.max_running_requests / kRoomWaitShare) {}

}  // namespace mallsvc::platform::httpd
