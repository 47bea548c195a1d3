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

// A socket tells when it last sent its peer bytes: once they are sent, not
// before (give or take the kernel's tick, far below the second allowed); a
// socket that is not TCP does not tell.
TEST(SystemSocketIo, LastSentIsWhenTheSocketSentItsPeerBytes) {
  TcpPair pair;
  SocketIo& io = SystemSocketIo();
  ASSERT_GE(pair.server, 0);
  const Clock::time_point before = Clock::now();
  const std::string bytes(5000, 'x');
  ASSERT_EQ(::send(pair.server, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const std::optional<Clock::time_point> at = io.LastSent(pair.server);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before - std::chrono::seconds(1));
  EXPECT_LE(*at, Clock::now());

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_EQ(io.LastSent(fds[0]), std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
