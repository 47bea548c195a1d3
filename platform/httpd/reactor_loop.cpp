// The server's side of the reactor: the thread that waits on it and decides
// what its events mean (a parked connection's request arrived or its reply
// can go on, a time-out, the queue's overdue requests, a client that went
// away, the stop), parking connections in it, and closing them.
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/httpd/reactor.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"
#include "util/log.h"

namespace mallsvc::platform::httpd {

void ServerImpl::StartReactor() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reactor_started_) return;
    reactor_started_ = true;
  }
  std::thread([self = shared_from_this()] { self->ReactorLoop(); }).detach();
}

void ServerImpl::ReactorLoop() {
  std::vector<Reactor::Event> events;
  for (;;) {
    Clock::time_point next_overdue;
    {
      std::unique_lock<std::mutex> lock(mu_);
      next_overdue = ExpireLocked(lock);
      if (shutting_down_ && conns_.empty()) {
        // Stopped, and the last connection is gone: nothing is left to watch.
        reactor_.Close();
        return;
      }
    }
    if (!reactor_.Wait(next_overdue, events)) {
      log::Plain("http: epoll_wait: " + ErrnoText(errno));
      return;
    }
    for (const Reactor::Event& e : events) {
      if (e.kind == Reactor::Event::kStop) {
        StopParked();
        continue;
      }
      std::unique_lock<std::mutex> lock(mu_);
      auto it = conns_.find(e.key);
      if (it == conns_.end()) continue;  // closed since the event
      Conn* c = it->second;
      if (!reactor_.Unwatch(c->id)) {
        // Not parked: a thread or the queue holds it.
        if (e.peer_left) PeerGoneLocked(c, lock);
        continue;
      }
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
    std::vector<uint64_t> parked;
    reactor_.TakeAll(parked);
    for (uint64_t id : parked) {
      auto it = conns_.find(id);
      if (it == conns_.end()) continue;  // never: a parked connection is the reactor's
      Conn* p = it->second;
      if (p->unsent.empty()) {
        reading.push_back(p);
      } else {
        DestroyLocked(p);  // its client does not read: its replies are dropped
      }
    }
  }
  // What has arrived is read: a whole request is answered by `unserved`,
  // an incomplete one or none at all closes the connection.
  for (Conn* p : reading) ReadParked(p);
}

Clock::time_point ServerImpl::ExpireLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<uint64_t> expired;
  std::vector<Conn*> timed_out;
  std::vector<Scheduler::Job*> overdue;
  for (;;) {
    const Clock::time_point now = Clock::now();
    reactor_.TakeExpired(now, expired);
    if (!expired.empty()) {
      for (uint64_t id : expired) {
        auto it = conns_.find(id);
        if (it != conns_.end()) timed_out.push_back(it->second);
      }
      expired.clear();
      timed_out_.fetch_add(timed_out.size());
      lock.unlock();
      for (Conn* c : timed_out) TimeOut(c);
      timed_out.clear();
      lock.lock();
      continue;
    }
    const Clock::time_point next_overdue = scheduler_.TakeOverdue(now, overdue);
    if (overdue.empty()) return next_overdue;
    queue_timeouts_.fetch_add(overdue.size());
    lock.unlock();
    for (Scheduler::Job* job : overdue) {
      AnswerUnservedLater(static_cast<Conn*>(job), /*abandoned=*/false);
    }
    overdue.clear();
    lock.lock();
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
  if (c->run.exchange(RunState::kGone) == RunState::kRunning) {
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
                    .write_progress = c.unsent.progress(),
                    .now = now,
                    .served = c.served},
                   config_);
}

void ServerImpl::Park(Conn* c) {
  if (!c->unsent.empty()) {
    MoveTo(*c, ConnState::kWriting);
  } else if (!c->codec) {
    MoveTo(*c, ConnState::kParked);  // also once a waiting reply was taken
  }
  c->buf.shrink_to_fit();
  (void)Charge(*c);  // holds no more than before
  const Clock::time_point deadline = Deadline(*c);
  const Reactor::Interest interest =
      c->unsent.empty() ? Reactor::Interest::kRead : Reactor::Interest::kWrite;
  std::lock_guard<std::mutex> lock(mu_);
  if (!shutting_down_ && reactor_.Watch(c->fd, c->id, interest, deadline)) return;
  // Shutting down: an incomplete request, an idle connection and a reply
  // that its client does not take are not waited for.
  DestroyLocked(c);
}

void ServerImpl::SendParked(Conn* c) {
  if (c->unsent.Flush(c->fd)) {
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

void ServerImpl::DestroyLocked(Conn* c) {
  MoveTo(*c, ConnState::kClosing);
  (void)request_memory_.Retake(c->charged, 0);
  conns_.erase(c->id);
  ::close(c->fd);
  delete c;
  if (conns_.empty()) {
    conns_cv_.notify_all();
    if (shutting_down_) reactor_.WakeBy(Clock::now());  // it ends now
  }
}

}  // namespace mallsvc::platform::httpd
