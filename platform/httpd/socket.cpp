/*
 * Passes each socket operation straight to one system call, so a failure reaches the caller as the
 * system reports it, mostly -1 with errno. The object holds no state, and one instance serves all
 * callers of SystemSocketIo. ErrnoText turns an errno value into message text.
 */
#include "platform/httpd/socket.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>

#include "util/strings/ascii.h"

namespace mallsvc::platform::httpd {

namespace {

class SystemIo final : public SocketIo {
 public:
  ssize_t Recv(int fd, void* data, size_t size, int flags) override {
    return ::recv(fd, data, size, flags);
  }
  ssize_t Send(int fd, const iovec* parts, size_t count, int flags) override {
    msghdr msg{};
    // msghdr wants a non-const pointer, though sendmsg only reads the parts.
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = count;
    return ::sendmsg(fd, &msg, flags);
  }
  int Poll(int fd, short events, int timeout_ms) override {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    // The ready count gives way to the events themselves; 0 and -1 pass through.
    return ready > 0 ? p.revents : ready;
  }
  int Pending(int fd) override {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 ? pending : -1;
  }
  std::optional<SendProgress> Progress(int fd) override {
    tcp_info info{};
    socklen_t size = sizeof info;
    // A kernel with a shorter tcp_info lowers size; without this check its missing tcpi_bytes_sent
    // would pass for a real 0.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent) {
      return std::nullopt;
    }
    // tcpi_last_data_sent is an age in milliseconds, hence the subtraction.
    return SendProgress{info.tcpi_bytes_acked,
                        Clock::now() - std::chrono::milliseconds(info.tcpi_last_data_sent),
                        info.tcpi_bytes_sent};
  }
  int Shutdown(int fd, int how) override { return ::shutdown(fd, how); }
  int Close(int fd) override { return ::close(fd); }
};

}  // namespace

SocketIo& SystemSocketIo() {
  static SystemIo& io = *new SystemIo;  // used by threads until the process ends
  return io;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = util::strings::AsciiLower(text[0]);
  return text;
}

}  // namespace mallsvc::platform::httpd
