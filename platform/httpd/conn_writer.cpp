#include "platform/httpd/conn_writer.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "util/strings/ascii.h"

namespace mallsvc::platform::httpd {
namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second, cached per thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[64];
  thread_local size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text, len};
}

std::string_view ReasonPhrase(int status) {
  std::string_view reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return reason == "<unknown-status>" ? std::string_view() : reason;
}

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  const size_t from = out.size();
  out += value;
  for (size_t i = value.find_first_of("\r\n"); i != std::string_view::npos;
       i = value.find_first_of("\r\n", i + 1)) {
    out[from + i] = ' ';
  }
  out += "\r\n";
}

// A decimal Content-Length value, or nullopt.
std::optional<uint64_t> ParseLength(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Error Unsent::Send(Socket s, std::initializer_list<std::string_view> parts) {
  if (!empty()) {
    Keep(parts, 0);
    return Error();
  }
  iovec iov[8];
  size_t n = 0, total = 0;
  for (std::string_view p : parts) {
    if (!p.empty() && n < 8) {
      iov[n++] = {const_cast<char*>(p.data()), p.size()};
      total += p.size();
    }
  }
  if (total == 0) return Error();
  ssize_t sent;
  do {
    sent = s.Send(iov, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
    sent = 0;
  }
  if (static_cast<size_t>(sent) < total) Keep(parts, static_cast<size_t>(sent));
  return Error();
}

Error Unsent::Flush(Socket s) {
  while (!empty()) {
    const iovec rest{bytes_.data() + sent_, size()};
    const ssize_t n = s.Send(&rest, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Error();
      return Fail();
    }
    Took(static_cast<size_t>(n));
  }
  return Error();
}

Error Unsent::Drain(Socket s, std::chrono::milliseconds idle) {
  for (;;) {
    if (Error err = Flush(s); err || empty()) return err;
    const int ready = s.Poll(POLLOUT, static_cast<int>(idle.count()));
    if (ready == 0) {
      errno = EAGAIN;  // as a blocking send that timed out says
      return Fail();
    }
    if (ready < 0 && errno != EINTR) return Fail();
  }
}

void Unsent::Took(size_t n) {
  sent_ += n;
  if (empty()) {
    if (bytes_.capacity() > 0) bytes_ = std::string();
    sent_ = 0;
  }
}

Error Unsent::Fail() {
  Error err = Error::New(std::string("write: ") + std::strerror(errno));
  bytes_ = std::string();
  sent_ = 0;
  return err;
}

void Unsent::Keep(std::initializer_list<std::string_view> parts, size_t skip) {
  if (empty()) {
    bytes_.clear();
    sent_ = 0;
  }
  for (std::string_view p : parts) {
    const size_t drop = std::min(skip, p.size());
    skip -= drop;
    bytes_.append(p.substr(drop));
  }
}

std::string DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  size_t ws = data.find_first_not_of("\t\n\x0c\r ");
  std::string_view trimmed = ws == std::string_view::npos ? std::string_view() : data.substr(ws);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (util::strings::StartsWithIgnoreCase(trimmed, tag) && trimmed.size() > tag.size() &&
        (trimmed[tag.size()] == ' ' || trimmed[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("\x1f\x8b\x08")) return "application/x-gzip";
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

ConnWriter::ConnWriter(Socket socket, Unsent& unsent, std::chrono::milliseconds write_timeout,
                       int version, bool keep_alive, bool head_request, const Context* ctx)
    : socket_(socket),
      unsent_(unsent),
      write_timeout_(write_timeout),
      version_(version),
      keep_alive_(keep_alive),
      head_request_(head_request),
      ctx_(ctx) {}

void ConnWriter::WriteHeader(int status) {
  if (status < 100 || status > 999) throw Panic(fmt::format("invalid WriteHeader code {}", status));
  if (status < 200) return;  // informational replies are not supported; the final one counts
  if (status_ == 0) status_ = status;
}

bool ConnWriter::BodyAllowed() const {
  int s = status();
  return !(s == 204 || s == 304);
}

Error ConnWriter::Fail(Error err) {
  failed_ = true;
  return err;
}

bool ConnWriter::Canceled() {
  if (ctx_ == nullptr || !ctx_->Done()) return false;
  failed_ = true;
  return true;
}

Error ConnWriter::SendPart(std::initializer_list<std::string_view> parts) {
  if (!unsent_.empty()) {
    if (Error err = unsent_.Drain(socket_, write_timeout_); err) return err;
  }
  return unsent_.Send(socket_, parts);
}

Error ConnWriter::Write(std::string_view data, size_t* written) {
  if (written) *written = 0;
  if (status_ == 0) status_ = 200;
  if (failed_) return Error::New("write: connection failed");
  if (aborted_) return Error::New("http: response aborted");
  if (!BodyAllowed()) {
    return Error::New("http: request method or response status code does not allow body");
  }
  if (!head_sent_) {
    body_.append(data);
  } else if (!head_request_ && !data.empty()) {
    if (Canceled()) return Error::New("write: request canceled");
    if (declared_length_ && streamed_ + data.size() > *declared_length_) {
      return Error::New("http: wrote more than the declared Content-Length");
    }
    Error err;
    if (chunked_) {
      std::string size = fmt::format("{:x}\r\n", data.size());
      err = SendPart({size, data, "\r\n"});
    } else {
      err = SendPart({data});
    }
    if (err) return Fail(err);
    streamed_ += data.size();
  }
  if (written) *written = data.size();
  return Error();
}

Error ConnWriter::SendHead(bool final, std::string_view body) {
  if (Canceled()) return Error::New("write: request canceled");
  int s = status();
  bool body_allowed = BodyAllowed();
  if (!keep_alive_ || util::strings::EqualsIgnoreCase(header_.Get("Connection"), "close"))
    keep_alive_ = false;

  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(s);
  head += ' ';
  std::string_view reason = ReasonPhrase(s);
  head += reason.empty() ? fmt::format("status code {}", s) : std::string(reason);
  head += "\r\n";

  for (const auto& [name, value] : header_.entries()) {
    if (!ValidHeaderName(name)) continue;
    if (util::strings::EqualsIgnoreCase(name, "Content-Length") ||
        util::strings::EqualsIgnoreCase(name, "Connection") ||
        util::strings::EqualsIgnoreCase(name, "Transfer-Encoding")) {
      continue;  // framing headers are written below
    }
    AppendHeader(head, name, value);
  }
  if (!header_.Has("Date")) AppendHeader(head, "Date", HttpDate());
  if (!header_.Has("Content-Type") && body_allowed && !body_.empty()) {
    AppendHeader(head, "Content-Type", DetectContentType(body_));
  }
  if (final) {
    if (body_allowed && (!head_request_ || !body_.empty())) {
      AppendHeader(head, "Content-Length", std::to_string(body_.size()));
    }
  } else if (body_allowed) {
    std::string_view cl = header_.Get("Content-Length");
    if (std::optional<uint64_t> declared = ParseLength(cl)) {
      declared_length_ = declared;
      AppendHeader(head, "Content-Length", cl);
    } else if (version_ >= 11) {
      chunked_ = true;
      AppendHeader(head, "Transfer-Encoding", "chunked");
    } else {
      keep_alive_ = false;  // the end of the body is the end of the connection
    }
  }
  if (!keep_alive_) {
    if (version_ >= 11) AppendHeader(head, "Connection", "close");
  } else if (version_ < 11) {
    AppendHeader(head, "Connection", "keep-alive");
  }
  head += "\r\n";
  head_sent_ = true;

  if (head_request_ || !body_allowed) body = {};
  Error err;
  if (chunked_ && !body.empty()) {
    std::string size = fmt::format("{:x}\r\n", body.size());
    err = SendPart({head, size, body, "\r\n"});
  } else if (final) {
    err = unsent_.Send(socket_, {head, body});  // the last bytes of the reply
  } else {
    err = SendPart({head, body});
  }
  if (err) return Fail(err);
  streamed_ += body.size();
  return Error();
}

Error ConnWriter::Flush() {
  if (failed_) return Error::New("write: connection failed");
  if (aborted_) return Error();
  if (status_ == 0) status_ = 200;
  if (head_sent_) return Error();
  std::string buffered = std::move(body_);
  body_.clear();
  return SendHead(false, buffered);
}

bool ConnWriter::Finish(bool closing) {
  if (failed_ || aborted_ || Canceled()) return false;
  if (closing) keep_alive_ = false;
  if (!head_sent_) {
    if (SendHead(true, body_)) return false;
    return keep_alive_;
  }
  if (chunked_ && !head_request_) {
    if (unsent_.Send(socket_, {"0\r\n\r\n"})) return false;
  }
  if (declared_length_ && streamed_ != *declared_length_ && !head_request_) return false;
  return keep_alive_;
}

}  // namespace mallsvc::platform::httpd
