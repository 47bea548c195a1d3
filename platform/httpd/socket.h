// The system calls that the HTTP server makes on a connection's socket,
// behind a small interface: SystemSocketIo() makes them, and a test's own
// stands in for the network (a write that the socket refuses once, a peer
// that has left, a socket shut by the stop) without TCP. Also the text of an
// errno value for the server's messages.
//
//   Socket s(SystemSocketIo(), fd);
//   ssize_t n = s.Recv(buf, sizeof buf, MSG_DONTWAIT);
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/httpd/clock.h"

namespace mallsvc::platform::httpd {

// What a socket has sent its peer: the bytes its peer's side has
// acknowledged, when it last sent data (to a clock tick), and the bytes it
// has sent (retransmissions included).
struct SendProgress {
  uint64_t acked = 0;
  Clock::time_point last_sent{};
  uint64_t sent = 0;
};

class SocketIo {
 public:
  virtual ~SocketIo() = default;
  // recv(2): bytes read, 0 once the peer has closed, -1 with errno.
  virtual ssize_t Recv(int fd, void* data, size_t size, int flags) = 0;
  // sendmsg(2) of `count` parts: bytes sent, -1 with errno.
  virtual ssize_t Send(int fd, const iovec* parts, size_t count, int flags) = 0;
  // poll(2) of `fd` for `events` for `timeout_ms` at most: the events that
  // came, 0 when none did, -1 with errno.
  virtual int Poll(int fd, short events, int timeout_ms) = 0;
  // ioctl(2) FIONREAD: bytes received and not read yet, -1 with errno.
  virtual int Pending(int fd) = 0;
  // What `fd` has sent its peer (TCP_INFO): the bytes the peer's side has
  // acknowledged, when it last sent data, and the bytes sent. None when
  // unknown.
  virtual std::optional<SendProgress> Progress(int fd) = 0;
  // shutdown(2) of the side(s) `how` (SHUT_RD, SHUT_WR): 0, -1 with errno.
  virtual int Shutdown(int fd, int how) = 0;
  // close(2): 0, -1 with errno.
  virtual int Close(int fd) = 0;
};

// The system's calls; lives until the process ends. Thread-safe.
SocketIo& SystemSocketIo();

// A connected socket: its descriptor and what makes the calls on it. Cheap
// to copy; closes nothing.
class Socket {
 public:
  Socket(SocketIo& io, int fd) : io_(&io), fd_(fd) {}
  int fd() const { return fd_; }
  ssize_t Recv(void* data, size_t size, int flags) const {
    return io_->Recv(fd_, data, size, flags);
  }
  ssize_t Send(const iovec* parts, size_t count, int flags) const {
    return io_->Send(fd_, parts, count, flags);
  }
  int Poll(short events, int timeout_ms) const { return io_->Poll(fd_, events, timeout_ms); }
  int Pending() const { return io_->Pending(fd_); }
  std::optional<SendProgress> Progress() const { return io_->Progress(fd_); }
  int Shutdown(int how) const { return io_->Shutdown(fd_, how); }
  int Close() const { return io_->Close(fd_); }

 private:
  SocketIo* io_;
  int fd_;
};

// strerror text with a lower-case first letter ("address already in use").
std::string ErrnoText(int err);

}  // namespace mallsvc::platform::httpd
