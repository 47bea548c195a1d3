// The system's socket calls on loopback TCP: when a socket last sent bytes.
#include "platform/httpd/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace mallsvc::platform::httpd {
namespace {

// A connected pair of loopback TCP sockets, closed with it.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~TcpPair() {
    ::close(client);
    ::close(server);
  }
  int client = -1;
  int server = -1;
};

// A socket tells what its peer's side has acknowledged and when it last
// sent it bytes: once they are sent, not before (give or take the kernel's
// tick, far below the second allowed); a socket that is not TCP does not
// tell.
TEST(SystemSocketIo, ProgressIsWhatThePeerAcknowledgedAndWhenBytesWentOut) {
  TcpPair pair;
  SocketIo& io = SystemSocketIo();
  ASSERT_GE(pair.server, 0);
  const std::optional<SendProgress> start = io.Progress(pair.server);
  ASSERT_TRUE(start);
  const Clock::time_point before = Clock::now();
  const std::string bytes(5000, 'x');
  ASSERT_EQ(::send(pair.server, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  std::optional<SendProgress> now = io.Progress(pair.server);
  // The peer's side acknowledges them soon after; many tries, however slow.
  for (int i = 0; i < 10000 && now && now->acked < start->acked + bytes.size(); ++i) {
    ::usleep(1000);
    now = io.Progress(pair.server);
  }
  ASSERT_TRUE(now);
  EXPECT_EQ(now->acked, start->acked + bytes.size());
  EXPECT_GE(now->last_sent, before - std::chrono::seconds(1));
  EXPECT_LE(now->last_sent, Clock::now());

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_FALSE(io.Progress(fds[0]).has_value());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
