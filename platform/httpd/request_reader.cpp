// Request reading: feeds a connection's buffered bytes to its request codec,
// charges what the request holds to the memory budget, reads the rest in a
// connection thread or in the reactor, and answers the requests that the
// codec refuses before closing.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/httpd/request_codec.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"

namespace mallsvc::platform::httpd {

namespace http = boost::beast::http;

namespace {

// Answers a request that could not be read, and asks to close. What the
// socket does not take at once waits in `unsent`.
void ReplyProtocolError(int fd, Unsent& unsent, int status, std::string_view extra = {}) {
  std::string reason(
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  std::string body = std::to_string(status) + " " + reason + std::string(extra);
  (void)unsent.Send(fd, {"HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
}

}  // namespace

bool Conn::Hold(size_t bytes) {
  const size_t held = bytes + buf.capacity();
  return budget->Retake(charged, held > kFreeBytes ? held - kFreeBytes : 0);
}

bool SharedBudget::Retake(size_t& taken, size_t want) {
  if (want <= taken) {
    used_.fetch_sub(taken - want);
    taken = want;
    return true;
  }
  const uint64_t more = want - taken;
  uint64_t used = used_.load();
  do {
    if (used + more > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + more));
  taken = want;
  return true;
}

bool ServerImpl::Charge(Conn& c) { return c.Hold(c.codec ? c.codec->held() : 0); }

ServerImpl::Progress ServerImpl::Parse(Conn& c) {
  if (!c.codec) {
    if (c.buf.size() == 0) return Progress::kMore;
    c.codec.emplace(request_limits_, c);
    MoveTo(c, ConnState::kReadingHead);
  }
  RequestCodec& codec = *c.codec;
  const bool had_head = codec.head_done();
  const RequestCodec::Step step =
      codec.Feed({static_cast<const char*>(c.buf.data().data()), c.buf.size()});
  c.buf.consume(step.used);
  if (!had_head && codec.head_done()) {
    c.body_deadline = Clock::now() + config_.read_body_timeout;
    MoveTo(c, ConnState::kReadingBody);
  }
  switch (step.verdict) {
    case RequestCodec::kComplete:
      return Progress::kComplete;
    case RequestCodec::kRefused:
      if (step.status == 503) over_budget_.fetch_add(1);  // the budget refused it
      ReplyProtocolError(c.fd, c.unsent, step.status, step.detail);
      return Progress::kClose;
    case RequestCodec::kMore:
      break;
  }
  if (step.send_continue) (void)c.unsent.Send(c.fd, {"HTTP/1.1 100 Continue\r\n\r\n"});
  return Progress::kMore;
}

ServerImpl::Progress ServerImpl::ReadRequest(Conn& c) {
  bool waited = false;
  for (;;) {
    Progress progress = Parse(c);
    if (progress != Progress::kMore) return progress;
    auto space = c.buf.prepare(kReadChunk);
    ssize_t n = ::recv(c.fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      c.buf.commit(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // While shutting down an incomplete request is not waited for.
      if (waited || shutting_down_) return Progress::kMore;
      waited = true;
      pollfd rest{c.fd, POLLIN, 0};
      ::poll(&rest, 1, kPieceWaitMs);
      continue;
    }
    return Progress::kClose;  // closed or failed before the request was complete
  }
}

void ServerImpl::ReadParked(Conn* c) {
  size_t read = 0;
  for (;;) {
    switch (Parse(*c)) {
      case Progress::kComplete:
        Dispatch(c);
        return;
      case Progress::kClose:
        CloseConn(c);
        return;
      case Progress::kMore:
        break;
    }
    if (read >= kReactorReadLimit) break;
    auto space = c->buf.prepare(kReadChunk);
    ssize_t n = ::recv(c->fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      c->buf.commit(static_cast<size_t>(n));
      read += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseConn(c);  // closed, or failed before the request was complete
    return;
  }
  Park(c);
}

void ServerImpl::TimeOut(Conn* c) {
  // A late body is answered unless reply bytes wait before the answer.
  if (c->unsent.empty() && c->codec && c->codec->head_done()) {
    ReplyProtocolError(c->fd, c->unsent, 408);
  }
  std::lock_guard<std::mutex> lock(mu_);
  DestroyLocked(c);  // what the socket did not take at once is dropped
}

void ServerImpl::EndRequest(Conn& c) {
  // Once answered, the request's memory goes back to the budget.
  c.codec.reset();
  if (c.buf.capacity() > kFreeBytes) c.buf.shrink_to_fit();
  (void)Charge(c);
  c.head_deadline = {};
  c.served = true;
  // Between requests, or a reply waits for its client.
  MoveTo(c, c.unsent.empty() ? ConnState::kParked : ConnState::kWriting);
}

}  // namespace mallsvc::platform::httpd
