// Request reading: parses a connection's buffered bytes into its request,
// charges what it holds to the request memory budget, reads the rest in a
// connection thread or in the reactor, and answers requests that cannot be
// served (bad syntax, limits, versions, Expect) before closing.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/httpd/server.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"
#include "util/strings/ascii.h"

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

// True when the request line in `buf` ends in a well-formed "HTTP/d.d".
bool HasHttpVersion(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.size());
  std::string_view line = data.substr(0, data.find("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

}  // namespace

bool ServerImpl::Charge(Conn& c) {
  size_t held = c.buf.capacity();
  if (c.parser) {
    // A declared length is held in full once the body begins: count it now.
    uint64_t body = c.parser->get().body().capacity();
    if (c.parser->is_header_done()) body = std::max(body, c.parser->content_length().value_or(0));
    held += c.head_bytes + body;
  }
  const size_t want = held > kFreeBytes ? held - kFreeBytes : 0;
  if (want == c.charged) return true;
  if (want < c.charged) {
    request_memory_.fetch_sub(c.charged - want);
    c.charged = want;
    return true;
  }
  const uint64_t more = want - c.charged;
  uint64_t used = request_memory_.load();
  do {
    if (used + more > config_.max_request_memory) return false;
  } while (!request_memory_.compare_exchange_weak(used, used + more));
  c.charged = want;
  return true;
}

ServerImpl::Progress ServerImpl::Parse(Conn& c) {
  if (!c.parser) {
    if (c.buf.size() == 0) return Progress::kMore;
    c.parser.emplace();
    c.parser->header_limit(config_.max_header_bytes);
    c.parser->body_limit(config_.max_body_bytes);
    c.parser->eager(true);
    c.expect_checked = false;
    c.head_bytes = 0;
    MoveTo(c, ConnState::kReadingHead);
  }
  RequestParser& parser = *c.parser;
  while (c.buf.size() > 0 && !parser.is_done()) {
    boost::beast::error_code ec;
    const bool had_head = parser.is_header_done();
    size_t used = 0;
    try {
      used = parser.put(c.buf.data(), ec);
    } catch (const std::length_error&) {
      // A field too large for the parser's storage.
      ReplyProtocolError(c.fd, c.unsent, 431);
      return Progress::kClose;
    } catch (const std::exception&) {
      ReplyProtocolError(c.fd, c.unsent, 400);
      return Progress::kClose;
    }
    c.buf.consume(used);
    if (!had_head && parser.is_header_done()) {
      c.head_bytes = used;
      c.body_deadline = Clock::now() + config_.read_body_timeout;
      MoveTo(c, ConnState::kReadingBody);
    }
    if (ec == http::error::need_more) ec = {};
    if (ec) {
      if (ec == http::error::header_limit) {
        ReplyProtocolError(c.fd, c.unsent, 431);
      } else if (ec == http::error::body_limit) {
        ReplyProtocolError(c.fd, c.unsent, 413);
      } else if (ec == http::error::bad_version && HasHttpVersion(c.buf)) {
        ReplyProtocolError(c.fd, c.unsent, 505, ": unsupported protocol version");
      } else {
        ReplyProtocolError(c.fd, c.unsent, 400);
      }
      return Progress::kClose;
    }
    if (parser.is_done()) break;
    if (parser.is_header_done() && !c.expect_checked) {
      c.expect_checked = true;
      const auto& m = parser.get();
      std::string_view expect = m[http::field::expect];
      if (!expect.empty() && m.version() >= 11) {
        if (!util::strings::EqualsIgnoreCase(expect, "100-continue")) {
          ReplyProtocolError(c.fd, c.unsent, 417);
          return Progress::kClose;
        }
        if (c.buf.size() == 0) (void)c.unsent.Send(c.fd, {"HTTP/1.1 100 Continue\r\n\r\n"});
      }
    }
    if (used == 0) break;
  }
  if (!Charge(c)) {
    over_budget_.fetch_add(1);
    ReplyProtocolError(c.fd, c.unsent, 503);
    return Progress::kClose;
  }
  return parser.is_done() ? Progress::kComplete : Progress::kMore;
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
  if (c->unsent.empty() && c->parser && c->parser->is_header_done()) {
    ReplyProtocolError(c->fd, c->unsent, 408);
  }
  std::lock_guard<std::mutex> lock(mu_);
  DestroyLocked(c);  // what the socket did not take at once is dropped
}

void ServerImpl::EndRequest(Conn& c) {
  // Once answered, the request's memory goes back to the budget.
  c.parser.reset();
  if (c.buf.capacity() > kFreeBytes) c.buf.shrink_to_fit();
  (void)Charge(c);
  c.head_deadline = {};
  c.served = true;
  // Between requests, or a reply waits for its client.
  MoveTo(c, c.unsent.empty() ? ConnState::kParked : ConnState::kWriting);
}

bool ServerImpl::BuildRequest(Conn& c, Request& req) {
  auto& m = c.parser->get();
  if (m.version() != 10 && m.version() != 11) {
    ReplyProtocolError(c.fd, c.unsent, 505, ": unsupported protocol version");
    return false;
  }
  if (SetTarget(req, m.target())) {
    ReplyProtocolError(c.fd, c.unsent, 400);
    return false;
  }
  req.method = std::string(m.method_string());
  req.version = static_cast<int>(m.version());
  size_t hosts = 0;
  for (const auto& f : m) {
    if (f.name() == http::field::host) ++hosts;
    req.header.Add(std::string(f.name_string()), std::string(f.value()));
  }
  if (req.version == 11 && hosts != 1) {
    ReplyProtocolError(c.fd, c.unsent, 400,
                       hosts == 0 ? ": missing required Host header" : ": too many Host headers");
    return false;
  }
  req.body = std::move(m.body());
  req.remote_addr = c.remote;
  return true;
}

}  // namespace mallsvc::platform::httpd
