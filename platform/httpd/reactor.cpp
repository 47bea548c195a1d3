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
#include "platform/httpd/server_state.h"
#include "util/log.h"

namespace mallsvc::util::httpd {

void Server::StartReactor() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) throw Panic("http: epoll_create1: " + ErrnoText(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kShutdownEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, s_->wake_fd, &ev);
  ev.data.u64 = kTickEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, s_->tick_fd, &ev);
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->epoll_fd = ep;
  }
  std::thread([self = shared_from_this()] { self->ReactorLoop(); }).detach();
}

void Server::ReactorLoop() {
  epoll_event events[64];
  for (;;) {
    int timeout;
    {
      std::unique_lock<std::mutex> lock(s_->mu);
      timeout = ExpireLocked(lock);
      if (s_->shutting_down && s_->conns.empty()) {
        // Stopped, and the last connection is gone: nothing is left to watch.
        ::close(s_->epoll_fd);
        s_->epoll_fd = -1;
        return;
      }
    }
    int n = ::epoll_wait(s_->epoll_fd, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log::Plain("http: epoll_wait: " + ErrnoText(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kTickEvent) {
        uint64_t count;
        (void)!::read(s_->tick_fd, &count, sizeof count);
        continue;
      }
      if (id == kShutdownEvent) {
        StopParked();
        continue;
      }
      std::unique_lock<std::mutex> lock(s_->mu);
      auto it = s_->conns.find(id);
      if (it == s_->conns.end()) continue;  // closed since the event
      Conn* c = it->second;
      if (c->where != kParked) {
        if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) PeerGoneLocked(c, lock);
        continue;
      }
      s_->parked.erase(c);
      s_->EraseTimer(c);
      c->where = kOwned;
      epoll_event ev{};
      ev.events = kOwnedEvents;
      ev.data.u64 = c->id;
      ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c->fd, &ev);
      lock.unlock();
      if (!c->unsent.empty()) {
        SendParked(c);
      } else {
        ReadParked(c);
      }
    }
  }
}

void Server::StopParked() {
  std::vector<Conn*> reading;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    // The shutdown event stays readable (the accept loop sees it too).
    ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_DEL, s_->wake_fd, nullptr);
    for (Conn* p : s_->parked) {
      s_->EraseTimer(p);
      p->where = kOwned;
      if (p->unsent.empty()) {
        reading.push_back(p);
      } else {
        DestroyLocked(p);  // its client does not read: its replies are dropped
      }
    }
    s_->parked.clear();
  }
  // What has arrived is read: a whole request is answered by `unserved`,
  // an incomplete one or none at all closes the connection.
  for (Conn* p : reading) ReadParked(p);
}

int Server::ExpireLocked(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    Conn* c = nullptr;
    bool overdue = false;
    if (!s_->timers.empty() && s_->timers.begin()->first <= now) {
      c = s_->timers.begin()->second;
      s_->EraseTimer(c);
      s_->parked.erase(c);
      s_->timed_out.fetch_add(1);
    } else if (!s_->queue.empty() &&
               s_->queue.front()->queued_at + s_->config.max_queue_wait <= now) {
      c = s_->queue.front();
      s_->queue.pop_front();
      s_->queued.fetch_sub(1);
      s_->queue_timeouts.fetch_add(1);
      overdue = true;
    } else {
      Clock::time_point next = kNever;
      if (!s_->timers.empty()) next = s_->timers.begin()->first;
      if (!s_->queue.empty()) {
        next = std::min(next, s_->queue.front()->queued_at + s_->config.max_queue_wait);
      }
      s_->reactor_wake = next;
      if (next == kNever) return -1;
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      return static_cast<int>(std::min<int64_t>(ms, 3600 * 1000));
    }
    c->where = kOwned;
    lock.unlock();
    if (overdue) {
      AnswerUnservedLater(c, /*abandoned=*/false);
    } else {
      TimeOut(c);
    }
    lock.lock();
  }
}

void Server::PeerGoneLocked(Conn* c, std::unique_lock<std::mutex>& lock) {
  if (c->where == kQueued) {
    s_->queue.erase(c->queue_pos);
    s_->queued.fetch_sub(1);
    c->where = kOwned;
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

Clock::time_point Server::Deadline(Conn& c) {
  if (!c.unsent.empty()) return c.unsent.since() + s_->config.write_timeout;
  if (c.parser && c.parser->is_header_done()) return c.body_deadline;
  if (c.parser || !c.served) {
    if (c.head_deadline == Clock::time_point{}) {
      c.head_deadline = Clock::now() + s_->config.read_header_timeout;
    }
    return c.head_deadline;
  }
  return Clock::now() + s_->config.idle_timeout;
}

void Server::Park(Conn* c) {
  c->buf.shrink_to_fit();
  (void)Charge(*c);  // holds no more than before
  const Clock::time_point deadline = Deadline(*c);
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->shutting_down && s_->epoll_fd >= 0) {
    epoll_event ev{};
    ev.events = c->unsent.empty() ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = c->id;
    if (::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c->fd, &ev) == 0) {
      c->where = kParked;
      s_->parked.insert(c);
      c->timer = s_->timers.emplace(deadline, c);
      c->has_timer = true;
      s_->WakeReactorBy(deadline);
      return;
    }
  }
  // Shutting down: an incomplete request, an idle connection and a reply
  // that its client does not take are not waited for.
  DestroyLocked(c);
}

void Server::SendParked(Conn* c) {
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

void Server::CloseConn(Conn* c) {
  if (!c->unsent.empty()) {
    c->close_when_sent = true;
    Park(c);
    return;
  }
  std::lock_guard<std::mutex> lock(s_->mu);
  DestroyLocked(c);
}

void Server::DestroyLocked(Conn* c) {
  if (c->charged > 0) s_->request_memory.fetch_sub(c->charged);
  s_->EraseTimer(c);
  s_->conns.erase(c->id);
  ::close(c->fd);
  delete c;
  if (s_->conns.empty()) {
    s_->conns_cv.notify_all();
    if (s_->shutting_down) s_->WakeReactorBy(Clock::now());  // it ends now
  }
}

}  // namespace mallsvc::util::httpd
