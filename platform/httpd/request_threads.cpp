// Request threads: the hand-off of a connection with a complete request to
// the scheduler, how a thread serves its connection (requests one after
// another, until it goes quiet, waits for the rest of a request or closes),
// and the answers of the `unserved` handler to requests that are not run.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"
#include "util/log.h"

namespace mallsvc::platform::httpd {

void ServerImpl::Dispatch(Conn* c) {
  if (!scheduler_.SpareThread() && ClientLeft(*c)) {
    // It would wait, but its client has already gone: nothing waits for the
    // answer.
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  const Clock::time_point now = Clock::now();
  MoveTo(*c, ConnState::kWaiting);
  // Once submitted, `c` may be served (and closed) by another thread.
  switch (scheduler_.Submit(c, now)) {
    case Scheduler::Placed::kIdleThread:
      return;
    case Scheduler::Placed::kQueued:
      // The reactor answers it 503 once it has waited too long.
      reactor_.WakeBy(now + config_.max_queue_wait);
      return;
    case Scheduler::Placed::kStopped:
      // Stopping: a request that has not begun to run is answered unserved.
      AnswerUnservedLater(c, ClientLeft(*c));
      return;
    case Scheduler::Placed::kNewThread:
      break;
  }
  try {
    std::thread([self = shared_from_this(), c] {
      self->scheduler_.Work(c,
                            [&](Scheduler::Job* job) { self->RunConn(static_cast<Conn*>(job)); });
    }).detach();
  } catch (const std::system_error& e) {
    log::Plain(std::string("http: cannot start a connection thread: ") + e.what());
    scheduler_.ThreadNotStarted();
    CloseConn(c);
  }
}

void ServerImpl::RunConn(Conn* c) {
  if (c->waited() && ClientLeft(*c)) {
    // Its client left while it waited, before the reactor saw it go.
    AnswerUnservedLater(c, /*abandoned=*/true);
    return;
  }
  if (ServeConn(*c)) {
    Release(c);
  } else {
    CloseConn(c);
  }
}

void ServerImpl::Release(Conn* c) {
  if (!c->unsent.empty()) {
    Park(c);
  } else {
    ReadParked(c);
  }
}

bool ServerImpl::ServeConn(Conn& c) {
  bool served = false;
  for (;;) {
    if (!c.unsent.empty()) {
      // The client has not taken the last reply yet: the connection waits for
      // it without a thread, except during a shutdown.
      if (!shutting_down_) return true;
      if (c.unsent.Drain(c.fd, config_.write_timeout)) return false;
    }
    if (c.close_when_sent) return false;
    // Requests waiting for a thread go first: this connection waits for its
    // next one in the reactor, behind them.
    if (served && scheduler_.HasQueued()) return true;
    if (!c.codec && c.buf.size() == 0) {
      // Wait for the next request, while another thread is free for other
      // connections. During a shutdown only one that has already arrived is
      // taken; Shutdown wakes a waiting thread by shutting the socket's
      // reading side.
      c.thread_wait.store(ThreadWait::kAwaiting);
      const bool closing = shutting_down_.load();
      const bool wait = !closing && scheduler_.SpareThread();
      auto space = c.buf.prepare(kReadChunk);
      ssize_t n = ::recv(c.fd, space.data(), space.size(), wait ? 0 : MSG_DONTWAIT);
      int err = errno;
      ThreadWait expected = ThreadWait::kAwaiting;
      if (!c.thread_wait.compare_exchange_strong(expected, ThreadWait::kBusy)) {
        // Shutdown woke this thread by shutting the reading side; bytes that
        // came first are still read.
        c.thread_wait.store(ThreadWait::kBusy);
      }
      errno = err;
      if (n > 0) {
        c.buf.commit(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return !closing && !shutting_down_;  // quiet: park it
      } else {
        return false;
      }
    }
    switch (ReadRequest(c)) {
      case Progress::kClose:
        return false;
      case Progress::kMore:
        // The reactor waits for the rest; while stopping it is not waited for.
        return !shutting_down_;
      case Progress::kComplete:
        break;
    }
    if (shutting_down_) {
      // Stopping: a request that has not begun to run is answered unserved.
      (void)ReplyUnserved(c, ClientLeft(c));
      return false;
    }
    if (!ServeRequest(c)) {
      // A reply that ran is sent whole, also while stopping (the write
      // time-out bounds the wait).
      if (shutting_down_ && !c.unsent.empty()) (void)c.unsent.Drain(c.fd, config_.write_timeout);
      return false;
    }
    served = true;
  }
}

namespace {

// Calls `handler`; false when it threw (the connection then closes).
bool CallHandler(const Handler& handler, const Context& ctx, ConnWriter& w, const Request& req,
                 const std::string& remote) {
  try {
    handler(ctx, w, req);
    return true;
  } catch (const std::exception& e) {
    log::Plain("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    log::Plain("http: panic serving " + remote + ": unknown exception");
  }
  return false;
}

// Calls `f` when it goes out of scope.
template <typename F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};
template <typename F>
AtExit(F) -> AtExit<F>;  // clang-16 deduces no aggregate's arguments

void PlainUnavailable(const Context&, ResponseWriter& w, const Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  (void)w.Write("503 Service Unavailable\n");
}

}  // namespace

bool ServerImpl::ServeRequest(Conn& c) {
  AtExit done{[&] { EndRequest(c); }};
  MoveTo(c, ConnState::kRunning);
  Request& req = c.codec->request();
  req.remote_addr = c.remote;

  // The reactor cancels the request's context when its client goes away.
  auto [ctx, cancel] = base_.WithCancel();
  c.cancel = cancel;
  RunState idle = RunState::kIdle;
  if (!c.run.compare_exchange_strong(idle, RunState::kRunning)) cancel.Cancel();  // gone already
  running_.fetch_add(1);
  ConnWriter w(c.fd, c.unsent, config_.write_timeout, req.version, c.codec->keep_alive(),
               req.method == "HEAD", &ctx);
  c.in_flight.Begin(req);
  const bool ok = CallHandler(handler_, ctx, w, req, c.remote);
  c.in_flight.End();
  running_.fetch_sub(1);
  RunState running = RunState::kRunning;
  if (!c.run.compare_exchange_strong(running, RunState::kIdle)) {
    canceled_.fetch_add(1);  // the client closed before its reply
    return false;
  }
  return ok && w.Finish(shutting_down_);
}

bool ServerImpl::ClientLeft(const Conn& c) {
  if (c.run.load() == RunState::kGone) return true;
  pollfd p{c.fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ServerImpl::AnswerUnservedLater(Conn* c, bool abandoned) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (abandoned) canceled_.fetch_add(1);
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
    AnswerUnserved(c, abandoned);
    lock.lock();
  }
  answering_unserved_ = false;
}

void ServerImpl::AnswerUnserved(Conn* c, bool abandoned) {
  if (ReplyUnserved(*c, abandoned)) {
    Release(c);
  } else {
    CloseConn(c);
  }
}

bool ServerImpl::ReplyUnserved(Conn& c, bool abandoned) {
  AtExit done{[&] { EndRequest(c); }};
  MoveTo(c, ConnState::kRunning);
  Request& req = c.codec->request();
  req.remote_addr = c.remote;
  Context ctx = base_;
  if (abandoned) {
    auto [canceled, cancel] = base_.WithCancel();
    cancel.Cancel();
    ctx = canceled;
  }
  ConnWriter w(c.fd, c.unsent, config_.write_timeout, req.version, c.codec->keep_alive(),
               req.method == "HEAD", &ctx);
  const Handler& unserved = config_.unserved ? config_.unserved : PlainUnavailable;
  return CallHandler(unserved, ctx, w, req, c.remote) && w.Finish(shutting_down_);
}

}  // namespace mallsvc::platform::httpd
