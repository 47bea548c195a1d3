// The server's side of the reactor: the thread that waits on it and hands on
// what it reports (a parked connection that is ready resumes, one whose time
// is up ends, the queue's overdue requests are answered, a client that went
// away cancels its request, the stop), parking connections in it, and
// closing them.
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/server_impl.h"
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
    EndStalled();
    {
      std::unique_lock<std::mutex> lock(mu_);
      next_overdue = ExpireLocked(lock);
      if (shared_.stopping && conns_.empty() && !accepting_) {
        // Stopped, the listener closed and the last connection gone: nothing
        // is left to watch.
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
      Connection* c = it->second;
      if (!reactor_.Unwatch(c->id())) {
        // Not parked: a thread or the queue holds it.
        if (e.peer_left) ClientGoneLocked(c, lock);
        continue;
      }
      lock.unlock();
      Continue(c, c->Resume(Clock::now()));
    }
  }
}

void ServerImpl::StopParked() {
  std::vector<Connection*> parked;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint64_t> keys;
    reactor_.TakeAll(keys);
    for (uint64_t id : keys) {
      auto it = conns_.find(id);
      if (it != conns_.end()) parked.push_back(it->second);  // always: it is the reactor's
    }
  }
  // A whole request that has arrived is answered by `unserved`, a reply that
  // waits goes on being sent; the rest is parked again until the stop's
  // grace ends.
  for (Connection* c : parked) Continue(c, c->Resume(Clock::now()));
}

Clock::time_point ServerImpl::ExpireLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<uint64_t> expired;
  std::vector<Connection*> ending;
  std::vector<Connection*> asking;
  std::vector<Scheduler::Job*> overdue;
  for (;;) {
    const Clock::time_point now = Clock::now();
    reactor_.TakeExpired(now, expired);
    if (!expired.empty()) {
      for (uint64_t id : expired) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        // A reply that waits for room asks again; the rest time out.
        (it->second->waits_for_room ? asking : ending).push_back(it->second);
      }
      expired.clear();
      // At the stop's deadline a reply still waiting for room is refused.
      if (!asking.empty() && shared_.stopping && now >= stop_deadline_) shared_.stop_passed = true;
      timed_out_.fetch_add(ending.size());
      // A late body's 408 goes out without the lock.
      lock.unlock();
      for (Connection* c : ending) c->TimeOut(now);
      for (Connection* c : asking) Continue(c, c->Resume(now));
      lock.lock();
      for (Connection* c : ending) DestroyLocked(c);
      ending.clear();
      asking.clear();
      continue;
    }
    const Clock::time_point next_overdue = shared_.scheduler.TakeOverdue(now, overdue);
    if (overdue.empty()) return next_overdue;
    queue_timeouts_.fetch_add(overdue.size());
    lock.unlock();
    for (Scheduler::Job* job : overdue) {
      AnswerUnservedLater(static_cast<Connection*>(job), /*abandoned=*/false);
    }
    overdue.clear();
    lock.lock();
  }
}

void ServerImpl::ClientGoneLocked(Connection* c, std::unique_lock<std::mutex>& lock) {
  if (shared_.scheduler.Withdraw(c)) {
    // It waited for a thread: it is dropped.
    lock.unlock();
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  // Its owner closes the connection once the running request has returned.
  if (std::optional<Context::Canceller> cancel = c->ClientGone()) {
    lock.unlock();
    cancel->Cancel();
  }
}

void ServerImpl::Continue(Connection* c, Connection::Next next) {
  switch (next) {
    case Connection::Next::kDispatch:
      Dispatch(c);
      return;
    case Connection::Next::kPark:
      Park(c);
      return;
    case Connection::Next::kClose:
      break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  DestroyLocked(c);
}

void ServerImpl::Park(Connection* c) {
  Connection::Watch watch = c->Park(Clock::now());
  std::lock_guard<std::mutex> lock(mu_);
  if (shared_.stopping) {
    // Stopping: a reply that waits is sent until the stop's deadline at most,
    // the rest waited for until the stop's grace ends (as the watch says,
    // unless the connection parked as the stop began).
    watch.deadline =
        std::min({watch.deadline, stop_deadline_, watch.sent_at_stop ? kNever : c->GraceEnd()});
  }
  const size_t held = c->charged();  // read before the reactor may hand it on
  c->waits_for_room = watch.asks_room;
  const bool listed = c->listed;
  c->listed = watch.reply_taken_at.has_value();
  if (!reactor_.Watch(c->fd(), c->id(), watch.interest, watch.deadline)) {
    DestroyLocked(c);
  } else if (watch.reply_taken_at) {
    shared_.room.Parked(c->id(), c->socket(), *watch.reply_taken_at, held);
  } else if (listed) {
    shared_.room.Unparked(c->id());
  }
}

void ServerImpl::EndStalled() {
  if (!shared_.room.ending()) return;
  std::vector<uint64_t> ids;
  shared_.room.TakeEnding(ids);
  if (ids.empty()) return;
  std::vector<Connection*> ending;
  std::vector<Connection*> moved_on;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint64_t id : ids) {
      auto it = conns_.find(id);
      // One that is not parked now has been resumed or taken by the stop.
      if (it == conns_.end() || !reactor_.Unwatch(id)) continue;
      (it->second->HoldsReplyRoom() ? ending : moved_on).push_back(it->second);
    }
  }
  // Told without the lock.
  for (Connection* c : ending) c->DropReply();
  for (Connection* c : moved_on) Park(c);  // it went on since it was listed
  std::lock_guard<std::mutex> lock(mu_);
  for (Connection* c : ending) DestroyLocked(c);
}

void ServerImpl::DestroyLocked(Connection* c) {
  if (c->listed) shared_.room.Unparked(c->id());
  conns_.erase(c->id());
  delete c;  // closes its socket and gives its memory back
  if (conns_.empty()) {
    conns_cv_.notify_all();
    if (shared_.stopping) reactor_.WakeBy(Clock::now());  // it ends now
  }
}

}  // namespace mallsvc::platform::httpd
