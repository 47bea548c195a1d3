// IPv4 address texts as numbers.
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

}  // namespace mallsvc::util
