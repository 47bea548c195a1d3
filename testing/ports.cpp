#include "testing/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace mallsvc::testenv {
namespace {

// How far past the last source port the kernel takes the next one, at most.
constexpr int kMaxStep = 16;

// True when a socket could bind 127.0.0.1:`port` (nothing is bound to it).
bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in sa = LoopbackAddr(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return bound;
}

std::mt19937& Random() {
  static std::mt19937 random{std::random_device{}()};
  return random;
}

// The source port that the kernel gave a connect to 127.0.0.1:`port` (which
// nothing answers: the connect is refused, or meets itself); 0 when unknown.
int ProbeSourcePort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in to = LoopbackAddr(port);
  const bool met_itself = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  sockaddr_in own{};
  socklen_t len = sizeof own;
  const int source =
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 ? ntohs(own.sin_port) : 0;
  if (met_itself) {  // freed at once
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(fd);
  return source;
}

}  // namespace

sockaddr_in LoopbackAddr(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

PortRange EphemeralPorts() {
  PortRange range{32768, 60999};  // Linux's default
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (in >> low >> high && low > 0 && low <= high) range = {low, high};
  return range;
}

int FreePort() {
  // Above the range, away from the ports the scripts' servers take below it
  // (from 18500 to about 31000), unless the range leaves too few there.
  const PortRange range = EphemeralPorts();
  int from = range.high + 1;
  int to = 65535;
  if (to - from < 1000) {
    from = 1024;
    to = range.low - 1;
  }
  std::uniform_int_distribution<int> pick(from, to);
  for (int i = 0; i < 1000; ++i) {
    const int port = pick(Random());
    if (Bindable(port)) return port;
  }
  ADD_FAILURE() << "no free port from " << from << " to " << to;
  return 0;
}

SelfConnectTarget::SelfConnectTarget() : range_(EphemeralPorts()) {
  // An even port in the middle half of the range.
  const int quarter = (range_.high - range_.low) / 4;
  std::uniform_int_distribution<int> pick(range_.low + quarter, range_.high - quarter);
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    const int port = pick(Random()) & ~1;
    if (Bindable(port)) port_ = port;
  }
  EXPECT_NE(port_, 0) << "no free even port in the range of source ports";
}

bool SelfConnectTarget::Approach(int max_probes) {
  const int span = range_.high - range_.low + 1;
  for (int i = 0; i < max_probes; ++i) {
    const int source = ProbeSourcePort(port_);
    if (source < range_.low || source > range_.high) continue;
    const int ahead = ((port_ - source) % span + span) % span;
    if (ahead > 0 && ahead <= kMaxStep) return true;
  }
  return false;
}

int SelfConnectTarget::Connects(int wanted, const std::function<bool()>& connect) {
  int met = 0;
  for (int run = 0; run < 400 && met < wanted; ++run) {
    if (!Approach()) {
      ADD_FAILURE() << "the kernel's source ports for port " << port_ << " never came near it";
      break;
    }
    if (connect()) ++met;
    EXPECT_EQ(SocketsOnItself(), 0) << "a connect left a socket connected to itself on port "
                                     << port_;
    if (::testing::Test::HasFailure()) break;
  }
  return met;
}

int SelfConnectTarget::SocketsOnItself() const {
  // The port of an address "0100007F:A826" of /proc/net/tcp (hex).
  auto port_of = [](const std::string& address) {
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
  };
  int sockets = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st ...".
      std::istringstream fields(line);
      std::string slot;
      std::string local;
      std::string remote;
      if (!(fields >> slot >> local >> remote)) continue;
      if (port_of(local) == port_ && port_of(remote) == port_) ++sockets;
    }
  }
  return sockets;
}

}  // namespace mallsvc::testenv
