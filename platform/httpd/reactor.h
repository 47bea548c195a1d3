// The HTTP server's reactor: readiness and deadlines of descriptors, each
// known by a key that its owner chooses, and the wake-ups of the thread that
// waits for them. It knows nothing of HTTP: what a readiness, a passed
// deadline or the stop means is its owner's to decide.
//
//   - Reactor: one epoll descriptor, with the connections' deadlines
//     (KeysByTime, keys_by_time.h). A descriptor is added to be watched for
//     its peer leaving only; `Watch` watches it once for reading or writing
//     until a deadline, and `Unwatch`, `TakeExpired` and `TakeAll` end that
//     watch (the one that returns a key owns what follows). `Wait`, called by
//     one thread, gives readiness in arrival order; `WakeBy` ends its wait
//     early; `Stop` makes the stop descriptor readable for every waiter.
//
// Lock: the reactor's own mutex guards its watches, deadlines and wait plan;
// it is a leaf (the reactor calls nothing while holding it), so an owner may
// call any method but Wait under a lock of its own.
//
//   reactor.Add(fd, key);
//   reactor.Watch(fd, key, Reactor::Interest::kRead, Clock::now() + 30s);
//   reactor.Wait(kNever, events);  // {kReady, key}
//   if (reactor.Unwatch(key)) { /* read fd */ }
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/httpd/clock.h"
#include "platform/httpd/keys_by_time.h"

namespace mallsvc::platform::httpd {

class Reactor {
 public:
  // Keys below this one are the reactor's own.
  static constexpr uint64_t kFirstKey = 2;

  // kLeave: only its peer's leaving (or its deadline) ends the watch.
  enum class Interest : uint8_t { kRead, kWrite, kLeave };

  struct Event {
    enum Kind : uint8_t {
      kReady,  // the descriptor of `key` is ready, or its peer has left
      kStop,   // Stop was called (reported once)
    };
    Kind kind = kReady;
    uint64_t key = 0;
    // The peer closed, shut its sending side or reset the connection.
    bool peer_left = false;

    bool operator==(const Event&) const = default;
  };

  struct Counts {
    size_t watched = 0;          // descriptors watched once (Watch)
    size_t watched_writing = 0;  // those of them watched for writing
  };

  // Opens the epoll and wake descriptors; throws Panic when it cannot.
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Adds `fd` as `key` (at least kFirstKey), watched for its peer leaving
  // only. False when the reactor is closed or the descriptor cannot be
  // watched. A descriptor leaves the reactor when it is closed.
  [[nodiscard]] bool Add(int fd, uint64_t key);
  // Watches the added `fd` of `key` once for `interest` (reading: also its
  // peer leaving) until `deadline` (kNever: none). The loop's wait ends by
  // the deadline. False when the reactor is closed or the descriptor cannot
  // be watched; the watch is then not made.
  [[nodiscard]] bool Watch(int fd, uint64_t key, Interest interest, Clock::time_point deadline);
  // Ends the watch of `key`: its descriptor is watched for its peer leaving
  // only, its deadline is gone. False when it was not watched.
  bool Unwatch(uint64_t key);
  // True while `key` is watched once (from Watch until a call that ends it).
  bool Watches(uint64_t key) const;
  // Ends the watches whose deadline is at or before `now`, as Unwatch does,
  // and appends their keys to `out`, earliest first.
  void TakeExpired(Clock::time_point now, std::vector<uint64_t>& out);
  // Ends every watch, as Unwatch does, and appends their keys to `out`.
  void TakeAll(std::vector<uint64_t>& out);

  // Waits for readiness until `until`, the earliest deadline or a WakeBy,
  // whichever comes first, and puts what happened into `out` in arrival
  // order. Called by one thread at a time. Gives false when the wait failed
  // (errno says why) or the reactor is closed; an interrupted wait is an
  // empty one.
  bool Wait(Clock::time_point until, std::vector<Event>& out);
  // The wait in progress, or the next one, ends by `t`. Any thread.
  void WakeBy(Clock::time_point t);
  // Reports kStop to the waiting thread and makes stop_fd() readable for
  // good. Any thread.
  void Stop();
  // Readable once Stop was called, for others to poll.
  int stop_fd() const { return stop_fd_; }
  // Closes the epoll descriptor: Add and Watch fail from now on. Called by
  // the waiting thread.
  void Close();

  Counts counts() const;

 private:
  static constexpr uint64_t kStopKey = 0;
  static constexpr uint64_t kTickKey = 1;

  struct Watched {
    int fd = -1;
    Interest interest = Interest::kRead;
  };

  // Ends the watch `it` (it is erased); under mu_.
  void UnwatchLocked(std::unordered_map<uint64_t, Watched>::iterator it);
  // Ends the wait in progress by `t` when it would end later; under mu_.
  void EndWaitByLocked(Clock::time_point t);

  const int stop_fd_;  // eventfd, readable once stopped
  const int tick_fd_;  // eventfd that ends a wait early

  mutable std::mutex mu_;  // guards what follows; a leaf
  int epoll_fd_ = -1;
  std::unordered_map<uint64_t, Watched> watched_;
  size_t watched_writing_ = 0;
  KeysByTime deadlines_;
  // A Wait is in epoll_wait: set under mu_ before it, cleared without it
  // after (a WakeBy that still sees it then costs one early end of a wait).
  std::atomic<bool> waiting_{false};
  Clock::time_point wait_end_ = kNever;   // when that wait ends
  Clock::time_point next_wake_ = kNever;  // earliest WakeBy since the last plan
};

}  // namespace mallsvc::platform::httpd
