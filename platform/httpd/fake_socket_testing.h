// A fake of the sockets of connections, for tests of the HTTP server's
// steps without a network: what each peer sent, how much it takes, a write
// it refuses; a clock that stays where a test puts it; and the time-outs
// that the connection tests count with.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/httpd/clock.h"
#include "platform/httpd/server_config.h"
#include "platform/httpd/socket.h"

namespace mallsvc::platform::httpd {

// The other end of a fake connection: the peer has sent `in` (and then
// closed, when `peer_closed`); what is sent lands in `out`, as far as `room`
// lets it (the bytes the peer's side takes before a send would wait), and
// each time a thread waits for it the peer reads `drains` more bytes;
// `refuse` sends are refused with EAGAIN first; `broken` fails every send.
// `acked`, `sent_at` and `sent`: the bytes the peer's side has acknowledged,
// when the socket last sent it bytes (those its own buffer held free no room
// that a send sees), and the bytes it has sent; no `sent_at`: the socket
// does not tell.
struct Peer {
  std::string in{};
  bool peer_closed = false;
  std::string out{};
  uint64_t acked = 0;
  std::optional<Clock::time_point> sent_at{};
  uint64_t sent = 0;
  size_t room = std::numeric_limits<size_t>::max();
  size_t drains = 0;
  int refuse = 0;
  bool broken = false;
  bool shut_sending = false;
};

// Sockets without a network, one peer per descriptor.
struct FakeSocket final : SocketIo {
  std::map<int, Peer> peers;
  // Told when a thread waits up to `timeout_ms` for the socket `fd` to take
  // bytes and its peer has no room: a test may let time pass meanwhile.
  std::function<void(int fd, int timeout_ms)> on_write_wait;
  // Told when a thread waits up to `timeout_ms` for nothing but the peer of
  // `fd` leaving (a wait for room in the memory budget), and it has not:
  // a test may let time pass meanwhile.
  std::function<void(int fd, int timeout_ms)> on_sleep;

  ssize_t Recv(int fd, void* data, size_t size, int) override {
    Peer& peer = peers[fd];
    if (peer.in.empty()) {
      if (peer.peer_closed) return 0;
      errno = EAGAIN;
      return -1;
    }
    const size_t n = std::min(size, peer.in.size());
    std::memcpy(data, peer.in.data(), n);
    peer.in.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t Send(int fd, const iovec* parts, size_t count, int) override {
    Peer& peer = peers[fd];
    if (peer.broken || peer.shut_sending) {
      errno = EPIPE;
      return -1;
    }
    if (peer.refuse > 0 || peer.room == 0) {
      if (peer.refuse > 0) --peer.refuse;
      errno = EAGAIN;
      return -1;
    }
    size_t taken = 0;
    for (size_t i = 0; i < count && peer.room > 0; ++i) {
      const size_t n = std::min(parts[i].iov_len, peer.room);
      peer.out.append(static_cast<const char*>(parts[i].iov_base), n);
      taken += n;
      if (peer.room != std::numeric_limits<size_t>::max()) peer.room -= n;
    }
    return static_cast<ssize_t>(taken);
  }
  int Poll(int fd, short events, int timeout_ms) override {
    Peer& peer = peers[fd];
    short ready = 0;
    if ((events & POLLIN) && (!peer.in.empty() || peer.peer_closed)) ready |= POLLIN;
    if ((events & POLLRDHUP) && peer.peer_closed) ready |= POLLRDHUP;
    if (events == POLLRDHUP && ready == 0 && timeout_ms > 0 && on_sleep) on_sleep(fd, timeout_ms);
    if (events & POLLOUT) {
      ++write_waits;
      if (peer.room == 0) peer.room = peer.drains;
      if (peer.room == 0 && on_write_wait) on_write_wait(fd, timeout_ms);
      if (peer.room > 0 && peer.refuse == 0) ready |= POLLOUT;
    }
    return ready;
  }
  int Pending(int fd) override { return static_cast<int>(peers[fd].in.size()); }
  std::optional<SendProgress> Progress(int fd) override {
    const Peer& peer = peers[fd];
    if (!peer.sent_at) return std::nullopt;
    return SendProgress{peer.acked, *peer.sent_at, peer.sent};
  }
  int Shutdown(int fd, int how) override {
    if (how != SHUT_RD) peers[fd].shut_sending = true;
    return 0;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    return 0;
  }

  std::vector<int> closed;  // the descriptors closed, in order
  int write_waits = 0;      // waits for a socket to take bytes
};

// A clock that stays at `t`, for the steps that run a handler.
inline NowFn At(Clock::time_point t) {
  return [t] { return t; };
}

// Time-outs far apart, so that a test can tell which one passed.
inline ServerConfig TestConfig() {
  using namespace std::chrono_literals;
  ServerConfig config;
  config.read_header_timeout = 30s;
  config.read_body_timeout = 2s;
  config.write_timeout = 20s;
  config.idle_timeout = 120s;
  return config;
}

}  // namespace mallsvc::platform::httpd
