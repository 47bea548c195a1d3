/*
 * Checks address texts and asks the kernel about sockets, with no state kept between calls but one
 * shared error object. The address checks return null for a good text and otherwise a string
 * literal, which the caller need not free. SplitHostPort only cuts the text; its two parts then go
 * to HostProblem and PortProblem, in either order. IP4ToLong runs two parsers in turn, both of
 * which yield the four bytes with the most significant first.
 */
#include "util/net.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace mallsvc::util {

namespace {

std::optional<std::array<uint8_t, 4>> ParseDotted(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned v = 0;
    // Stopping after three digits keeps v at 999 or less. A fourth digit is left unread and fails
    // the next test for a dot or for the end: "1234.1.1.1" reads 123, then meets '4' where '.'
    // must stand.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    // A lone "0" is a valid part, but "01" is refused, so no part can be taken for octal.
    if (digits == 0 || v > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(v);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 4>> ParseMappedV6(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  in6_addr addr{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  if (inet_pton(AF_INET6, std::string(s).c_str(), &addr) != 1) return std::nullopt;
  const uint8_t* b = addr.s6_addr;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
  return std::array<uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A character of a host name, an IPv4 address or an IPv6 zone.
bool IsNameChar(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_';
}

}  // namespace

const char* SplitHostPort(std::string_view addr, HostPort& parts) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return "missing port in address";
  if (addr.starts_with('[')) {
    const size_t close = addr.find(']');
    if (close == std::string_view::npos) return "missing ']' in address";
    // The last colon must directly follow the bracket. In "[::1]:80" the bracket is at 4 and the
    // colon at 5; in "[::1]" the last colon is at 2, inside the brackets, and the text ends at 5,
    // so the port is missing.
    if (close + 1 != colon) {
      return close + 1 == addr.size() ? "missing port in address" : "too many colons in address";
    }
  } else if (addr.substr(0, colon).find(':') != std::string_view::npos) {
    return "too many colons in address";
  }
  parts.host = addr.substr(0, colon);
  parts.port = addr.substr(colon + 1);
  return nullptr;
}

const char* PortProblem(std::string_view port, bool service_names) {
  if (port.empty()) return "missing port in address";
  const char* const what = service_names
                               ? "the port is neither a number from 1 to 65535 nor a service name"
                               : "the port is not a number from 1 to 65535";
  // A text of digits alone is settled here, so "70000" is never tried as a service name. For
  // "00080" the first nonzero digit is at 3, which leaves two digits and the number 80.
  if (std::all_of(port.begin(), port.end(), IsDigit)) {
    const size_t digits = port.find_first_not_of('0');
    // Past its leading zeros at most five digits, their number 1 to 65535.
    if (digits == std::string_view::npos || port.size() - digits > 5) return what;
    // Five digits at most give 99999, so v cannot overflow before the range test.
    unsigned v = 0;
    for (char c : port.substr(digits)) v = v * 10 + static_cast<unsigned>(c - '0');
    return v <= 65535 ? nullptr : what;
  }
  const bool name = service_names && std::any_of(port.begin(), port.end(), IsAsciiLetter) &&
                    std::all_of(port.begin(), port.end(), [](char c) {
                      return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_';
                    });
  return name ? nullptr : what;
}

const char* HostProblem(std::string_view host) {
  const char* const what =
      "the host is neither a name, an IPv4 address nor an IPv6 one in brackets";
  if (!host.starts_with('[')) {
    return std::all_of(host.begin(), host.end(), IsNameChar) ? nullptr : what;
  }
  if (host.size() < 3 || !host.ends_with(']')) return what;
  std::string_view inside = host.substr(1, host.size() - 2);
  const size_t percent = inside.find('%');
  // The zone is cut off before the address is tested, since a name such as "eth0" has letters that
  // are not hex digits.
  if (percent != std::string_view::npos) {
    const std::string_view zone = inside.substr(percent + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), IsNameChar)) return what;
    inside = inside.substr(0, percent);
  }
  const bool v6 = inside.find(':') != std::string_view::npos &&
                  std::all_of(inside.begin(), inside.end(),
                              [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
  return v6 ? nullptr : what;
}

bool ConnectedToItself(int fd) {
  sockaddr_storage own{};
  sockaddr_storage peer{};
  socklen_t own_len = sizeof own;
  socklen_t peer_len = sizeof peer;
  // getpeername fails on a socket that is not connected, which gives the false answer for it.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    return false;
  }
  if (own.ss_family != peer.ss_family) return false;
  if (own.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(own);
    const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
    // Both sides are in network byte order, so they compare without conversion.
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (own.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(own);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
    return a.sin6_port == b.sin6_port &&
           std::equal(std::begin(a.sin6_addr.s6_addr), std::end(a.sin6_addr.s6_addr),
                      std::begin(b.sin6_addr.s6_addr));
  }
  return false;  // a Unix socket's ends are never one
}

void ResetOnClose(int fd) {
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset
  // instead of the usual FIN.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

const Error& ErrNoIPv4() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static const Error* err = new Error(Error::New("EOF"));
  return *err;
}

IP4Result IP4ToLong(std::string_view text) {
  auto bytes = ParseDotted(text);
  if (!bytes) bytes = ParseMappedV6(text);
  if (!bytes) return {0, ErrNoIPv4()};
  const auto& b = *bytes;
  return {static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
              static_cast<uint32_t>(b[2]) << 8 | b[3],
          Error()};
}

}  // namespace mallsvc::util
