// The hand-off of connections to threads: a complete request to the
// scheduler, a thread's turn at serving its connection, and the thread that
// answers the requests that are not run with the `unserved` handler.
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/httpd/connection.h"
#include "platform/httpd/server_impl.h"
#include "util/crash.h"
#include "util/log.h"

namespace mallsvc::platform::httpd {

void ServerImpl::Dispatch(Connection* c) {
  c->Queue();
  if (!shared_.scheduler.SpareThread() && c->ClientLeft()) {
    // It would wait, but its client has already gone: nothing waits for the
    // answer.
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  const Clock::time_point now = Clock::now();
  // Once submitted, `c` may be served (and closed) by another thread.
  switch (shared_.scheduler.Submit(c, now)) {
    case Scheduler::Placed::kIdleThread:
      return;
    case Scheduler::Placed::kQueued:
      // The reactor answers it 503 once it has waited too long.
      reactor_.WakeBy(now + shared_.config.max_queue_wait);
      return;
    case Scheduler::Placed::kStopped:
      // Stopping: a request that has not begun to run is answered unserved.
      AnswerUnservedLater(c, c->ClientLeft());
      return;
    case Scheduler::Placed::kNewThread:
      break;
  }
  if (!StartThread(c)) {
    shared_.scheduler.ThreadNotStarted();
    std::lock_guard<std::mutex> lock(mu_);
    DestroyLocked(c);
  }
}

bool ServerImpl::StartThread(Connection* c) {
  // None while the server is being destroyed (its connections with it).
  std::shared_ptr<ServerImpl> owner = weak_from_this().lock();
  if (!owner) return false;
  try {
    std::thread([self = std::move(owner), c] {
      util::ArmThreadForCrash();  // a stack overflow in a call is reported
      self->shared_.scheduler.Work(
          c, [&](Scheduler::Job* job) { self->RunConn(static_cast<Connection*>(job)); });
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    log::Plain(std::string("http: cannot start a connection thread: ") + e.what());
    return false;
  }
}

void ServerImpl::RunConn(Connection* c) {
  if (c->waited() && c->ClientLeft()) {
    // Its client left while it waited, before the reactor saw it go.
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  Continue(c, c->Serve(Clock::now));
}

void ServerImpl::AnswerUnservedLater(Connection* c, bool abandoned) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (abandoned) shared_.canceled.fetch_add(1);
    unserved_.emplace_back(c, abandoned);
    if (answering_unserved_) return;
    answering_unserved_ = true;
  }
  try {
    std::thread([self = shared_from_this()] { self->AnswerUnservedInTurn(); }).detach();
  } catch (const std::system_error&) {
    AnswerUnservedInTurn();  // no thread to spare: answer them here
  }
}

void ServerImpl::AnswerUnservedInTurn() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!unserved_.empty()) {
    auto [c, abandoned] = unserved_.front();
    unserved_.pop_front();
    lock.unlock();
    Continue(c, c->AnswerUnserved(abandoned, Clock::now));
    lock.lock();
  }
  answering_unserved_ = false;
}

}  // namespace mallsvc::platform::httpd
