// A connection's steps on a request thread: serving its requests one after
// another until it goes quiet, and answering one with the `unserved`
// handler.
#include <poll.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <exception>
#include <string>

#include "platform/httpd/connection.h"
#include "util/log.h"

namespace mallsvc::platform::httpd {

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

void PlainUnavailable(const Context&, ResponseWriter& w, const Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  (void)w.Write("503 Service Unavailable\n");
}

}  // namespace

Connection::Next Connection::Serve() {
  for (;;) {
    // A complete request: handed over (kWaiting) or read here (kReadingBody).
    if (shared_.stopping.load()) {
      // Stopping: a request that has not begun to run is answered unserved.
      RunUnserved(ClientLeft());
      return GoOn();
    }
    RunHandler();
    switch (state_) {
      case ConnState::kParked:
        break;
      case ConnState::kWriting:
        return Next::kPark;  // the client has not taken the reply yet
      case ConnState::kClosing:
        return Close();
      default:
        assert(false && "a request ends parked, writing or closing");
        return Close();
    }
    // Requests waiting for a thread go first: this connection waits for its
    // next one in the reactor, behind them.
    if (shared_.scheduler.HasQueued()) return Read(Clock::now());
    if (buf_.size() == 0) {
      const ssize_t n = AwaitRequest();
      if (n == 0) return Close();
      if (n < 0) return Next::kPark;  // quiet
    }
    const Next next = ReadOn(Clock::now(), /*in_thread=*/true);
    if (next != Next::kDispatch) return next;
  }
}

Connection::Next Connection::AnswerUnserved(bool abandoned) {
  RunUnserved(abandoned);
  return GoOn();
}

Connection::Next Connection::GoOn() {
  switch (state_) {
    case ConnState::kParked:
      return Read(Clock::now());
    case ConnState::kWriting:
      return Next::kPark;
    case ConnState::kClosing:
      return Close();
    default:
      break;
  }
  assert(false && "a request ends parked, writing or closing");
  return Close();
}

ssize_t Connection::AwaitRequest() {
  // The thread waits while another thread is free for other connections;
  // during a stop only bytes that have already arrived are taken, and the
  // stop wakes a waiting thread by shutting the socket's reading side.
  thread_wait_.store(ThreadWait::kAwaiting);
  const bool wait = !shared_.stopping.load() && shared_.scheduler.SpareThread();
  ssize_t n;
  do {
    n = Receive(wait ? 0 : MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ThreadWait expected = ThreadWait::kAwaiting;
  if (!thread_wait_.compare_exchange_strong(expected, ThreadWait::kBusy)) {
    // The stop shut the reading side; bytes that came first are still read.
    thread_wait_.store(ThreadWait::kBusy);
  }
  if (n >= 0) return n;
  // The wait gave up after park_after (the socket's receive time-out): quiet.
  return err == EAGAIN || err == EWOULDBLOCK ? -1 : 0;
}

void Connection::RunHandler() {
  MoveTo(ConnState::kRunning);
  Request& req = codec_->request();
  req.remote_addr = remote_;
  // The reactor cancels the request's context when its client goes away.
  auto [ctx, cancel] = shared_.base.WithCancel();
  cancel_ = cancel;
  RunState idle = RunState::kIdle;
  if (!run_.compare_exchange_strong(idle, RunState::kRunning)) cancel.Cancel();  // gone already
  shared_.running.fetch_add(1);
  ConnWriter w(socket_, unsent_, *this, shared_.config.write_timeout, req.version,
               codec_->keep_alive(), req.method == "HEAD", &ctx);
  in_flight_.Begin(req);
  const bool ok = CallHandler(shared_.handler, ctx, w, req, remote_);
  in_flight_.End();
  shared_.running.fetch_sub(1);
  RunState running = RunState::kRunning;
  if (!run_.compare_exchange_strong(running, RunState::kIdle)) {
    shared_.canceled.fetch_add(1);  // the client closed before its reply
    Tell(Refusal::kClientLeft);
    EndRequest(/*go_on=*/false);
    return;
  }
  EndRequest(ok && w.Finish(shared_.stopping.load()));
}

void Connection::RunUnserved(bool abandoned) {
  Tell(abandoned                 ? Refusal::kClientLeft
       : shared_.stopping.load() ? Refusal::kStopping
                                 : Refusal::kQueueWait);
  MoveTo(ConnState::kRunning);
  Request& req = codec_->request();
  req.remote_addr = remote_;
  Context ctx = shared_.base;
  if (abandoned) {
    auto [canceled, cancel] = shared_.base.WithCancel();
    cancel.Cancel();
    ctx = canceled;
  }
  ConnWriter w(socket_, unsent_, *this, shared_.config.write_timeout, req.version,
               codec_->keep_alive(), req.method == "HEAD", &ctx);
  const Handler& unserved = shared_.config.unserved ? shared_.config.unserved : PlainUnavailable;
  const bool ok = CallHandler(unserved, ctx, w, req, remote_);
  EndRequest(ok && w.Finish(shared_.stopping.load()));
}

void Connection::EndRequest(bool go_on) {
  // Once answered, the request's memory goes back to the budget.
  codec_.reset();
  if (buf_.capacity() > kFreeBytes) buf_.shrink_to_fit();
  (void)Charge();
  head_deadline_ = {};
  served_ = true;
  if (!unsent_.empty()) write_progress_ = Clock::now();  // the reply waits for its client
  if (!go_on) {
    MoveTo(ConnState::kClosing);
  } else {
    MoveTo(unsent_.empty() ? ConnState::kParked : ConnState::kWriting);
  }
}

}  // namespace mallsvc::platform::httpd
