/*
 * Implements RC4: the key shuffles a 256-byte table, which then yields one keystream byte per text
 * byte to XOR in.
 */
#include "common/user/auth/rc4.h"

#include <array>
#include <cstdint>
#include <utility>

namespace mallsvc::common::user::auth {

std::string RC4(std::string_view key, std::string_view text) {
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key must not be empty, since its length is the divisor. Sums wrap modulo 256, which
    // keeps indexes inside the table.
    j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
    std::swap(s[i], s[j]);
  }
  std::string out(text);
  uint8_t a = 0;
  j = 0;
  for (char& c : out) {
    a = static_cast<uint8_t>(a + 1);
    j = static_cast<uint8_t>(j + s[a]);
    std::swap(s[a], s[j]);
    c = static_cast<char>(static_cast<uint8_t>(c) ^ s[static_cast<uint8_t>(s[a] + s[j])]);
  }
  return out;
}

}  // namespace mallsvc::common::user::auth
