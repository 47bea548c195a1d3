// The server's reactor: one epoll loop that watches parked connections
// (waiting for a request's bytes or for the socket to take a reply), expires
// their time-outs and the requests that waited too long in the queue, and
// cancels the running request of a client that went away.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/httpd/server.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"
#include "util/log.h"

namespace mallsvc::util::httpd {

void ServerImpl::StartReactor() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) throw Panic("http: epoll_create1: " + ErrnoText(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kShutdownEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd_, &ev);
  ev.data.u64 = kTickEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, tick_fd_, &ev);
  {
    std::lock_guard<std::mutex> lock(mu_);
    epoll_fd_ = ep;
  }
  std::thread([self = shared_from_this()] { self->ReactorLoop(); }).detach();
}

void ServerImpl::ReactorLoop() {
  epoll_event events[64];
  for (;;) {
    int timeout;
    {
      std::unique_lock<std::mutex> lock(mu_);
      timeout = ExpireLocked(lock);
      if (shutting_down_ && conns_.empty()) {
        // Stopped, and the last connection is gone: nothing is left to watch.
        ::close(epoll_fd_);
        epoll_fd_ = -1;
        return;
      }
    }
    int n = ::epoll_wait(epoll_fd_, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log::Plain("http: epoll_wait: " + ErrnoText(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kTickEvent) {
        uint64_t count;
        (void)!::read(tick_fd_, &count, sizeof count);
        continue;
      }
      if (id == kShutdownEvent) {
        StopParked();
        continue;
      }
      std::unique_lock<std::mutex> lock(mu_);
      auto it = conns_.find(id);
      if (it == conns_.end()) continue;  // closed since the event
      Conn* c = it->second;
      if (c->where != kParked) {
        if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) PeerGoneLocked(c, lock);
        continue;
      }
      parked_.erase(c);
      EraseTimerLocked(c);
      c->where = kOwned;
      epoll_event ev{};
      ev.events = kOwnedEvents;
      ev.data.u64 = c->id;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev);
      lock.unlock();
      if (!c->unsent.empty()) {
        SendParked(c);
      } else {
        ReadParked(c);
      }
    }
  }
}

void ServerImpl::StopParked() {
  std::vector<Conn*> reading;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The shutdown event stays readable (the accept loop sees it too).
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, wake_fd_, nullptr);
    for (Conn* p : parked_) {
      EraseTimerLocked(p);
      p->where = kOwned;
      if (p->unsent.empty()) {
        reading.push_back(p);
      } else {
        DestroyLocked(p);  // its client does not read: its replies are dropped
      }
    }
    parked_.clear();
  }
  // What has arrived is read: a whole request is answered by `unserved`,
  // an incomplete one or none at all closes the connection.
  for (Conn* p : reading) ReadParked(p);
}

int ServerImpl::ExpireLocked(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!timers_.empty() && timers_.begin()->first <= now) {
      Conn* c = timers_.begin()->second;
      EraseTimerLocked(c);
      parked_.erase(c);
      timed_out_.fetch_add(1);
      c->where = kOwned;
      lock.unlock();
      TimeOut(c);
      lock.lock();
      continue;
    }
    std::vector<Scheduler::Job*> overdue;
    const Clock::time_point next_overdue = scheduler_.TakeOverdue(now, overdue);
    if (!overdue.empty()) {
      queue_timeouts_.fetch_add(overdue.size());
      lock.unlock();
      for (Scheduler::Job* job : overdue) {
        AnswerUnservedLater(static_cast<Conn*>(job), /*abandoned=*/false);
      }
      lock.lock();
      continue;
    }
    Clock::time_point next = next_overdue;
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    reactor_wake_ = next;
    if (next == kNever) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<int64_t>(ms, 3600 * 1000));
  }
}

void ServerImpl::PeerGoneLocked(Conn* c, std::unique_lock<std::mutex>& lock) {
  if (scheduler_.Withdraw(c)) {
    // It waited for a thread: it is dropped.
    lock.unlock();
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  // Its owner closes the connection once the running request has returned;
  // until then `cancel` stays as it is.
  if (c->run.exchange(kGone) == kRunning) {
    Context::Canceller cancel = c->cancel;
    lock.unlock();
    cancel.Cancel();
  }
}

Clock::time_point ServerImpl::Deadline(Conn& c) {
  const Clock::time_point now = Clock::now();
  // A next request's head is timed from when it first waits here.
  if (c.state == ConnState::kReadingHead && c.head_deadline == Clock::time_point{}) {
    c.head_deadline = now + config_.read_header_timeout;
  }
  return TimeOutAt(c.state,
                   {.head_deadline = c.head_deadline,
                    .body_deadline = c.body_deadline,
                    .reply_ready = c.unsent.since(),
                    .now = now,
                    .served = c.served},
                   config_);
}

void ServerImpl::Park(Conn* c) {
  if (!c->unsent.empty()) {
    MoveTo(*c, ConnState::kWriting);
  } else if (!c->parser) {
    MoveTo(*c, ConnState::kParked);  // also once a waiting reply was taken
  }
  c->buf.shrink_to_fit();
  (void)Charge(*c);  // holds no more than before
  const Clock::time_point deadline = Deadline(*c);
  std::lock_guard<std::mutex> lock(mu_);
  if (!shutting_down_ && epoll_fd_ >= 0) {
    epoll_event ev{};
    ev.events = c->unsent.empty() ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = c->id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev) == 0) {
      c->where = kParked;
      parked_.insert(c);
      c->timer = timers_.emplace(deadline, c);
      c->has_timer = true;
      WakeReactorByLocked(deadline);
      return;
    }
  }
  // Shutting down: an incomplete request, an idle connection and a reply
  // that its client does not take are not waited for.
  DestroyLocked(c);
}

void ServerImpl::SendParked(Conn* c) {
  if (c->unsent.Flush(c->fd, /*wait=*/false)) {
    CloseConn(c);  // the client is gone
  } else if (!c->unsent.empty()) {
    Park(c);
  } else if (c->close_when_sent) {
    CloseConn(c);
  } else {
    ReadParked(c);  // a next request, begun or already read, or the wait for one
  }
}

void ServerImpl::CloseConn(Conn* c) {
  if (!c->unsent.empty()) {
    c->close_when_sent = true;
    Park(c);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  DestroyLocked(c);
}

void ServerImpl::WakeReactorByLocked(Clock::time_point t) {
  if (t >= reactor_wake_) return;
  reactor_wake_ = t;
  uint64_t one = 1;
  (void)!::write(tick_fd_, &one, sizeof one);
}

void ServerImpl::EraseTimerLocked(Conn* c) {
  if (!c->has_timer) return;
  timers_.erase(c->timer);
  c->has_timer = false;
}

void ServerImpl::DestroyLocked(Conn* c) {
  MoveTo(*c, ConnState::kClosing);
  if (c->charged > 0) request_memory_.fetch_sub(c->charged);
  EraseTimerLocked(c);
  conns_.erase(c->id);
  ::close(c->fd);
  delete c;
  if (conns_.empty()) {
    conns_cv_.notify_all();
    if (shutting_down_) WakeReactorByLocked(Clock::now());  // it ends now
  }
}

}  // namespace mallsvc::util::httpd
