// The reactor's descriptors and wait (see reactor.h).
#include "platform/httpd/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/httpd/socket.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {

namespace {

// A descriptor that is not watched once is watched for its peer leaving,
// edge-triggered: reported once for each time it leaves.
constexpr uint32_t kPeerEvents = EPOLLRDHUP | EPOLLET;
// epoll reports EPOLLHUP and EPOLLERR unasked, so they are tested here though no mask names them.
constexpr uint32_t kPeerLeft = EPOLLRDHUP | EPOLLHUP | EPOLLERR;
// Per call; descriptors ready beyond these are reported by a later wait.
constexpr int kMaxEvents = 64;

// One-shot: after one report the descriptor stays silent until its mask is set again, so a watch
// gives at most one readiness.
uint32_t WatchEvents(Reactor::Interest interest) {
  switch (interest) {
    case Reactor::Interest::kRead:
      return EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    case Reactor::Interest::kWrite:
      return EPOLLOUT | EPOLLONESHOT;
    case Reactor::Interest::kLeave:
      break;
  }
  return EPOLLRDHUP | EPOLLONESHOT;
}

bool Control(int epoll_fd, int op, int fd, uint64_t key, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  return ::epoll_ctl(epoll_fd, op, fd, &ev) == 0;
}

// The epoll_wait time-out in milliseconds for a wait that ends at `end`.
int TimeoutMs(Clock::time_point end, Clock::time_point now) {
  if (end == kNever) return -1;
  if (end <= now) return 0;
  // Rounded up: with 0.4 ms left this gives 1, where 0 would make the caller spin until the end
  // came.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  // Capped at an hour so that the count fits an int; a longer wait returns early without events
  // and its caller waits again.
  return static_cast<int>(std::min<int64_t>(ms, 3600 * 1000));
}

}  // namespace

Reactor::Reactor()
    : stop_fd_(::eventfd(0, EFD_CLOEXEC)), tick_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_fd_ < 0 || tick_fd_ < 0) {
    // Saved before close can overwrite it. The destructor does not run when the constructor
    // throws, so the descriptors are closed here.
    const int err = errno;
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (tick_fd_ >= 0) ::close(tick_fd_);
    throw Panic("http: eventfd: " + ErrnoText(err));
  }
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    const int err = errno;
    ::close(stop_fd_);
    ::close(tick_fd_);
    throw Panic("http: epoll_create1: " + ErrnoText(err));
  }
  // Level-triggered, unlike the connections: each stays reported until it is read or removed.
  Control(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, kStopKey, EPOLLIN);
  Control(epoll_fd_, EPOLL_CTL_ADD, tick_fd_, kTickKey, EPOLLIN);
}

Reactor::~Reactor() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  ::close(stop_fd_);
  ::close(tick_fd_);
}

bool Reactor::Add(int fd, uint64_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  return epoll_fd_ >= 0 && Control(epoll_fd_, EPOLL_CTL_ADD, fd, key, kPeerEvents);
}

bool Reactor::Watch(int fd, uint64_t key, Interest interest, Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  // The epoll change comes first, so a failure leaves the records as they were. Readiness may be
  // reported at once, but an Unwatch that follows it waits for the mutex and finds the watch
  // recorded.
  if (epoll_fd_ < 0 || !Control(epoll_fd_, EPOLL_CTL_MOD, fd, key, WatchEvents(interest))) {
    return false;
  }
  auto [it, added] = watched_.try_emplace(key, Watched{fd, interest});
  if (!added) {
    // The replaced watch leaves the count before the new one enters it: going from kWrite to
    // kWrite keeps it at 1.
    if (it->second.interest == Interest::kWrite) --watched_writing_;
    it->second = Watched{fd, interest};
  }
  if (interest == Interest::kWrite) ++watched_writing_;
  deadlines_.Set(key, deadline);
  // The next wait's plan has the deadline; the one in progress may end early.
  EndWaitByLocked(deadline);
  return true;
}

bool Reactor::Unwatch(uint64_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = watched_.find(key);
  if (it == watched_.end()) return false;
  UnwatchLocked(it);
  return true;
}

bool Reactor::Watches(uint64_t key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return watched_.contains(key);
}

void Reactor::TakeExpired(Clock::time_point now, std::vector<uint64_t>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t first = out.size();
  deadlines_.TakeExpired(now, out);
  // Skips the keys that the caller already had in `out`. The find succeeds because each watch has
  // an entry in `deadlines_`, even one with kNever.
  for (size_t i = first; i < out.size(); ++i) UnwatchLocked(watched_.find(out[i]));
}

// A watch without a deadline is stored under kNever, so it is taken too.
void Reactor::TakeAll(std::vector<uint64_t>& out) { TakeExpired(kNever, out); }

void Reactor::UnwatchLocked(std::unordered_map<uint64_t, Watched>::iterator it) {
  deadlines_.Erase(it->first);
  if (it->second.interest == Interest::kWrite) --watched_writing_;
  // Setting the mask makes epoll look at the descriptor afresh, so a peer that has already left is
  // reported again.
  if (epoll_fd_ >= 0) Control(epoll_fd_, EPOLL_CTL_MOD, it->second.fd, it->first, kPeerEvents);
  watched_.erase(it);
}

bool Reactor::Wait(Clock::time_point until, std::vector<Event>& out) {
  out.clear();
  int epoll_fd = -1;
  int timeout_ms = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (epoll_fd_ < 0) {
      errno = EBADF;
      return false;
    }
    epoll_fd = epoll_fd_;
    // With `until` in 10 s, a deadline in 5 s and a WakeBy in 3 s, the wait ends in 3 s.
    wait_end_ = std::min({until, deadlines_.Earliest(), next_wake_});
    next_wake_ = kNever;
    // Set before the mutex is released: a WakeBy between here and epoll_wait then writes to the
    // tick descriptor, which stays readable and ends the wait at once.
    waiting_.store(true, std::memory_order_relaxed);
    timeout_ms = TimeoutMs(wait_end_, Clock::now());
  }
  epoll_event events[kMaxEvents];
  const int n = ::epoll_wait(epoll_fd, events, kMaxEvents, timeout_ms);
  const int err = errno;
  // Without the lock: a WakeBy that still sees the wait only ends the next
  // one early, and has its time in the next plan anyway.
  waiting_.store(false, std::memory_order_relaxed);
  if (n < 0) {
    errno = err;
    // A signal counts as a wait in which nothing happened; `out` is already empty.
    return err == EINTR;
  }
  for (int i = 0; i < n; ++i) {
    const uint64_t key = events[i].data.u64;
    if (key == kTickKey) {
      // Reading resets the eventfd's counter; left readable, it would end every later wait at
      // once.
      uint64_t count;
      (void)!::read(tick_fd_, &count, sizeof count);
    } else if (key == kStopKey) {
      // The stop descriptor stays readable (others poll it): reported once.
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, stop_fd_, nullptr);
      out.push_back({.kind = Event::kStop});
    } else {
      out.push_back(
          {.kind = Event::kReady, .key = key, .peer_left = (events[i].events & kPeerLeft) != 0});
    }
  }
  return true;
}

void Reactor::WakeBy(Clock::time_point t) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept even when no wait is in progress, for the next plan to use.
  next_wake_ = std::min(next_wake_, t);
  EndWaitByLocked(t);
}

void Reactor::EndWaitByLocked(Clock::time_point t) {
  if (!waiting_.load(std::memory_order_relaxed) || t >= wait_end_) return;
  // Brought forward so that further calls for the same or a later time need no write of their own.
  wait_end_ = t;
  uint64_t one = 1;
  (void)!::write(tick_fd_, &one, sizeof one);
}

// Needs no mutex: `stop_fd_` is const and stays open until the destructor.
void Reactor::Stop() {
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
}

void Reactor::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  // Marks the reactor closed for the other methods and keeps the destructor from closing the
  // descriptor twice. Watches can still be ended; that then touches only the records.
  epoll_fd_ = -1;
}

Reactor::Counts Reactor::counts() const {
  // Both numbers come from the same moment.
  std::lock_guard<std::mutex> lock(mu_);
  return {.watched = watched_.size(), .watched_writing = watched_writing_};
}

}  // namespace mallsvc::platform::httpd
