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
#include "platform/httpd/server.h"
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

}  // namespace

Connection::Next Connection::Serve(const NowFn& now) {
  for (;;) {
    // A complete request: handed over (kWaiting) or read here (kReadingBody).
    if (shared_.stopping.load()) {
      // Stopping: a request that has not begun to run is answered unserved.
      return AnswerUnserved(ClientLeft(), now);
    }
    RunHandler(now);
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
    if (shared_.scheduler.HasQueued()) return Read(now());
    if (buf_.size() == 0) {
      const ssize_t n = AwaitRequest();
      if (n == 0) return Close();
      if (n < 0) return Next::kPark;  // quiet
    }
    const Next next = ReadOn(now(), /*in_thread=*/true);
    if (next != Next::kDispatch) return next;
  }
}

Connection::Next Connection::AnswerUnserved(bool abandoned, const NowFn& now) {
  RunUnserved(abandoned, now);
  return GoOn(now());
}

Connection::Next Connection::GoOn(Clock::time_point now) {
  switch (state_) {
    case ConnState::kParked:
      return Read(now);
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

void Connection::RunHandler(const NowFn& now) {
  MoveTo(ConnState::kRunning);
  running_now_ = &now;  // until EndRequest
  Request& req = codec_->request();
  req.remote_addr = remote_;
  // The reactor cancels the request's context when its client goes away.
  auto [ctx, cancel] = shared_.base.WithCancel();
  cancel_ = cancel;
  AwaitReply();
  RunState idle = RunState::kIdle;
  if (!run_.compare_exchange_strong(idle, RunState::kRunning)) cancel.Cancel();  // gone already
  shared_.running.fetch_add(1);
  ConnWriter w(socket_, unsent_, *this, shared_.config.write_timeout, shared_.config.reply_stall,
               req.version, codec_->keep_alive(), req.method == "HEAD", &ctx);
  in_flight_.Begin(req);
  const bool ok = CallHandler(shared_.handler, ctx, w, req, remote_);
  in_flight_.End();
  shared_.running.fetch_sub(1);
  RunState running = RunState::kRunning;
  if (!run_.compare_exchange_strong(running, RunState::kIdle)) {
    shared_.canceled.fetch_add(1);  // the client closed before its reply
    Tell(Refusal::kClientLeft);
    EndRequest(/*go_on=*/false, now());
    return;
  }
  const bool go_on = ok && w.Finish();
  EndRequest(go_on, now());
}

void Connection::RunUnserved(bool abandoned, const NowFn& now) {
  Tell(abandoned                 ? Refusal::kClientLeft
       : shared_.stopping.load() ? Refusal::kStopping
                                 : Refusal::kQueueWait);
  MoveTo(ConnState::kRunning);
  running_now_ = &now;  // until EndRequest
  unserved_ = true;
  Request& req = codec_->request();
  req.remote_addr = remote_;
  Context ctx = shared_.base;
  if (abandoned) {
    auto [canceled, cancel] = shared_.base.WithCancel();
    cancel.Cancel();
    ctx = canceled;
  }
  ConnWriter w(socket_, unsent_, *this, shared_.config.write_timeout, shared_.config.reply_stall,
               req.version, codec_->keep_alive(), req.method == "HEAD", &ctx);
  const Handler& unserved = shared_.config.unserved ? shared_.config.unserved : PlainUnavailable;
  const bool go_on = CallHandler(unserved, ctx, w, req, remote_) && w.Finish();
  EndRequest(go_on, now());
}

void Connection::EndRequest(bool go_on, Clock::time_point now) {
  running_now_ = nullptr;
  // Answered by the stop in its place: the connection ends. A reply that
  // waits for room has not begun.
  if (!held_ && reply_start_.exchange(ReplyStart::kBegun) == ReplyStart::kAnswered) go_on = false;
  // Once answered, the request's memory goes back to the budget.
  codec_.reset();
  unserved_ = false;
  if (buf_.capacity() > kFreeBytes) buf_.shrink_to_fit();
  (void)Charge();
  head_deadline_ = {};
  served_ = true;
  if (!go_on) {
    MoveTo(ConnState::kClosing);
  } else {
    MoveTo(unsent_.empty() && !held_ ? ConnState::kParked : ConnState::kWriting);
    // Its head went before the stop without "Connection: close": a next
    // request its client sends now is answered.
    if (state_ == ConnState::kParked && shared_.stopping.load()) {
      grace_end_ = now + shared_.config.stop_grace;
    }
  }
}

}  // namespace mallsvc::platform::httpd
