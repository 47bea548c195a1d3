// Ports for the tests: the kernel's range of source ports, free ports for
// test servers outside it, and connects timed so that the kernel gives them
// their destination's own port as source.
//
// Outgoing connections take their source ports from the ephemeral range
// (net.ipv4.ip_local_port_range). A connect to a port of this host on which
// nothing listens may be given that very port: the socket then connects to
// itself and holds the port. Test servers therefore listen outside the range.
//
//   testenv::SelfConnectTarget target;  // a closed port inside the range
//   int met = target.Connects(1, [&] { return ConnectOnce(target.port()); });
#pragma once

#include <netinet/in.h>

#include <functional>

namespace mallsvc::testenv {

// 127.0.0.1:`port` (0: any port).
sockaddr_in LoopbackAddr(int port);

struct PortRange {
  int low = 0;
  int high = 0;
};

// The kernel's range of source ports (/proc/sys/net/ipv4/ip_local_port_range).
PortRange EphemeralPorts();

// A loopback port outside the range of source ports that was free a moment ago.
int FreePort();

// An even port of 127.0.0.1 inside the range of source ports on which nothing
// listens, and connects to it timed so that the kernel may give them that
// port as their source. For each destination the kernel takes source ports in
// turn, each 2 to 16 ports past the one before (even ones first), wrapping at
// the range's end; a refused connect shows the port it was given.
class SelfConnectTarget {
 public:
  SelfConnectTarget();
  SelfConnectTarget(const SelfConnectTarget&) = delete;
  SelfConnectTarget& operator=(const SelfConnectTarget&) = delete;

  int port() const { return port_; }

  // Refused connects of its own to port() until the next connect's source
  // port is at most 16 ports short of port(): that connect then gets port()
  // about once in eight. False when they did not come near in `max_probes`.
  bool Approach(int max_probes = 200000);

  // Runs `connect` (one connect to port() through the code under test) after
  // each Approach until `wanted` runs have met themselves (`connect` returns
  // true for those), at most 400 runs; after each, expects that no socket is
  // left connected to itself on port(). Stops at the first failure of the
  // test. How many met themselves.
  int Connects(int wanted, const std::function<bool()>& connect);

  // The TCP sockets of this host, in any state, connected from port() to
  // port() (to themselves): those that hold the port against its server.
  // Other sockets may take port() as their source (the host's other
  // connections), and are none of the test's.
  int SocketsOnItself() const;

 private:
  PortRange range_;
  int port_ = 0;
};

}  // namespace mallsvc::testenv
