#include "util/net.h"

#include <arpa/inet.h>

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
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || v > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(v);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 4>> ParseMappedV6(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  in6_addr addr{};
  if (inet_pton(AF_INET6, std::string(s).c_str(), &addr) != 1) return std::nullopt;
  const uint8_t* b = addr.s6_addr;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
  return std::array<uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

}  // namespace

const Error& ErrNoIPv4() {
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
