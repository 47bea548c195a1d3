/*
 * Relays TCP connections between a loopback port and a target server: one thread accepts, and one
 * thread per connection copies bytes both ways. The accept thread registers each connection's two
 * sockets and its relay thread under one lock; cutting takes both lists out under that lock, shuts
 * the sockets down and joins the threads. Shutdown only wakes a blocked thread; the descriptors
 * are closed later, by the relay itself or, for the listener, after the join.
 */
#include "testing/tcp_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace mallsvc::testenv {
namespace {

// Port 0 lets the kernel choose. SO_REUSEADDR is set on every socket made here, so the listening
// socket can bind the port that the reserving one already holds.
int BoundSocket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
  }
  return fd;
}

// Takes a numeric IPv4 address, since names are not resolved; gives -1 when the connect fails.
int ConnectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// `closed` is guarded by `mu`: once the relay has closed the descriptors, their numbers may belong
// to other sockets, which Cut must not shut down.
struct TcpForwarder::Pair {
  std::mutex mu;
  int client = -1;
  int server = -1;
  bool closed = false;

  void Cut() {
    std::lock_guard lk(mu);
    if (closed) return;
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

TcpForwarder::TcpForwarder(std::string target_host, int target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  reserve_fd_ = BoundSocket(0);
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(reserve_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

TcpForwarder::~TcpForwarder() {
  Stop();
  ::close(reserve_fd_);
}

void TcpForwarder::Start() {
  if (listen_fd_ >= 0) return;
  listen_fd_ = BoundSocket(port_);
  if (::listen(listen_fd_, 128) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this, fd = listen_fd_] { AcceptLoop(fd); });
}

void TcpForwarder::Stop() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
    // Joined before the close, so that accept4 cannot run on a reused descriptor, and before
    // CutAll, so that no connection is registered after the lists are taken.
    acceptor_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  CutAll();
}

void TcpForwarder::CutAll() {
  std::vector<std::shared_ptr<Pair>> pairs;
  std::vector<std::thread> relays;
  {
    std::lock_guard lk(mu_);
    // With the lists taken out, the joins run without `mu_`, and the accept loop can go on
    // registering new connections.
    pairs.swap(pairs_);
    relays.swap(relays_);
  }
  for (auto& p : pairs) p->Cut();
  for (auto& t : relays) t.join();
}

bool TcpForwarder::Holding() {
  std::lock_guard lk(mu_);
  for (const auto& p : pairs_) {
    int pending = 0;
    if (::ioctl(p->client, FIONREAD, &pending) == 0 && pending > 0) return true;
  }
  return false;
}

void TcpForwarder::AcceptLoop(int listen_fd) {
  for (;;) {
    int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Stop's shutdown of the listener ends the loop here.
      return;
    }
    int server = ConnectTo(target_host_, target_port_);
    // With the target down, the client sees its connection open and then close; it is not counted
    // as accepted.
    if (server < 0) {
      ::close(client);
      continue;
    }
    accepted_.fetch_add(1);
    auto pair = std::make_shared<Pair>();
    pair->client = client;
    pair->server = server;
    std::lock_guard lk(mu_);
    pairs_.push_back(pair);
    relays_.emplace_back(
        [pair, frozen = frozen_, counted = from_clients_] { Relay(pair, frozen, counted); });
  }
}

void TcpForwarder::Relay(std::shared_ptr<Pair> pair, std::shared_ptr<std::atomic<bool>> frozen,
                         std::shared_ptr<std::atomic<long long>> from_clients) {
  pollfd fds[2] = {{pair->client, POLLIN, 0}, {pair->server, POLLIN, 0}};
  char buf[16384];
  for (bool open = true; open;) {
    if (::poll(fds, 2, frozen->load() ? 5 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const short kGone = POLLHUP | POLLERR | POLLNVAL;
    // Checked again after poll, because a Freeze may come while it waits without a time-out.
    // Unread bytes stay in the kernel's buffers until Thaw, and the sleep keeps poll from spinning
    // on them. A hang-up or error passes, so a cut still ends the thread.
    if (frozen->load() && ((fds[0].revents | fds[1].revents) & kGone) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (i == 0 && n > 0) *from_clients += n;
      // Bytes from the client (0) go to the server (1) and the reverse. End of input or an error
      // on either side ends the whole connection.
      open = n > 0 && WriteAll(fds[1 - i].fd, buf, static_cast<size_t>(n));
    }
  }
  std::lock_guard lk(pair->mu);
  ::shutdown(pair->client, SHUT_RDWR);
  ::shutdown(pair->server, SHUT_RDWR);
  ::close(pair->client);
  ::close(pair->server);
  pair->closed = true;
}

}  // namespace mallsvc::testenv
