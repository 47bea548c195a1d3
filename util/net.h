// Address texts: IPv4 addresses as numbers, the one split of a "host:port"
// address and the checks of its host and port; the check that a client's
// connect did not meet itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace mallsvc::util {

// The error IP4ToLong gives for a text that is no IPv4 address ("EOF").
const Error& ErrNoIPv4();

// The four bytes of an IPv4 address as a big-endian number: "1.2.3.4" gives
// 16909060. Accepts four decimal parts 0..255 without leading zeros, or an
// IPv4-mapped IPv6 text ("::ffff:1.2.3.4"). Anything else gives 0 and
// ErrNoIPv4(); callers use the 0.
struct IP4Result {
  uint32_t value = 0;
  Error err;
};
IP4Result IP4ToLong(std::string_view text);

// A "host:port" address in its parts, which are views of the address.
struct HostPort {
  // As written: "[::1]" keeps its brackets (HostProblem checks it so); ""
  // for ":80".
  std::string_view host;
  // As written: "" for "host:".
  std::string_view port;

  // The host to look up or connect to: `host` without the brackets of an
  // IPv6 address.
  std::string_view BareHost() const {
    return host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
  }
};

// Splits "host:port" ("[v6]:port" for IPv6) at the colon before the port
// into `parts`. Null when it splits; else why not, without the address:
// "missing port in address", "missing ']' in address" or "too many colons
// in address" (`parts` then unchanged). Neither part is checked further:
// each caller checks what it takes (HostProblem, PortProblem). The one split
// of the tree: the listener's, its setting's check and the Redis client's.
const char* SplitHostPort(std::string_view addr, HostPort& parts);

// Null when `port` is the port of an address: decimal digits whose number is
// from 1 to 65535 or, when `service_names`, a service name (ASCII letters,
// digits, '-' and '_', a letter among them: "http"). Else why not, without
// the port: "missing port in address" for "", else what a port is. A sign,
// blanks or 0 are no port (a listener would take "+80" as 80 and 0 as any).
const char* PortProblem(std::string_view port, bool service_names);

// Null when `host` is the host of an address: empty; a name or an IPv4
// address (ASCII letters, digits, '.', '-' and '_'); or an IPv6 address in
// brackets ("[::1]", "[fe80::1%eth0]"). Else why not, without the host. So a
// scheme ("redis://"), a user ("u:pw@") or a path ("/0") is never a host.
const char* HostProblem(std::string_view host);

// True when the TCP socket `fd` is connected to itself: its own address is
// its peer's. A connect to a port of this host on which nothing listens may
// be given that very port as its source (when the port lies in the kernel's
// range of source ports, net.ipv4.ip_local_port_range), and the two ends
// then meet (TCP's simultaneous open): the socket holds the port, and a
// server that starts on it fails with "Address already in use". Clients take
// such a connect as a failed one. False for a socket not (yet) connected.
bool ConnectedToItself(int fd);

// Makes the close of socket `fd` reset its connection: the port is free at
// once, with no TIME_WAIT left behind.
void ResetOnClose(int fd);

// The cause that clients give for a connect that met itself.
inline constexpr char kConnectedToItself[] =
    "connected to itself: nothing listens on that port, which lies in the range of source ports";

}  // namespace mallsvc::util
