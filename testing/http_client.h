// A blocking HTTP/1.1 client over one TCP connection, for tests that talk to
// a real server: send raw request text, read whole responses.
//
//   testenv::Client c("127.0.0.1:8080");
//   c.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n");
//   std::optional<testenv::Response> r = c.Read();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/strings/ascii.h"

namespace mallsvc::testenv {

struct Response {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool keep_alive = true;

  // First value of a header (name in lower case), or "".
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  // Connects to "host:port" (IPv4 literal host); check connected().
  // `receive_buffer`: the socket's receive buffer size in bytes (0: the
  // system's, which grows as the client reads).
  explicit Client(const std::string& host_port, int receive_buffer = 0) {
    size_t colon = host_port.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(host_port.substr(colon + 1))));
    std::string host = host_port.substr(0, colon);
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one response (a 1xx one counts); nullopt when the connection
  // closed or broke first. `head_request`: the response has no body.
  std::optional<Response> Read(bool head_request = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.skip(head_request);
    parser.body_limit(1ull << 32);
    parser.eager(true);
    boost::beast::error_code ec;
    for (;;) {
      if (buf_.size() > 0) {
        size_t used = parser.put(buf_.data(), ec);
        buf_.consume(used);
        if (ec == http::error::need_more) ec = {};
        if (ec) return std::nullopt;
        if (parser.is_done()) break;
        if (used > 0 && buf_.size() > 0) continue;
      }
      auto space = buf_.prepare(16384);
      ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n <= 0) {
        if (n == 0 && parser.is_header_done() && parser.need_eof()) {
          parser.put_eof(ec);
          if (!ec) break;
        }
        return std::nullopt;
      }
      buf_.commit(static_cast<size_t>(n));
    }
    Response r;
    auto& m = parser.get();
    r.status = static_cast<int>(m.result_int());
    for (const auto& f : m) {
      r.headers.emplace(util::strings::ToLower(f.name_string()), std::string(f.value()));
    }
    r.body = std::move(m.body());
    r.keep_alive = m.keep_alive();
    return r;
  }

  // True when the peer closed the connection (reads up to `timeout_ms`).
  bool PeerClosed(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  boost::beast::flat_buffer buf_;
};

// Sends one GET and reads its response on a new connection.
inline std::optional<Response> Get(const std::string& host_port, const std::string& target) {
  Client c(host_port);
  if (!c.connected()) return std::nullopt;
  if (!c.Send("GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n")) return std::nullopt;
  return c.Read();
}

}  // namespace mallsvc::testenv
