/*
 * Turns bytes from OpenSSL's generator into uniform picks: a raw 64-bit draw is reduced to a
 * range, and strings take one such pick per byte. A failed draw throws Panic, so no partly random
 * value is returned.
 */
#include "util/random.h"

#include <openssl/rand.h>

#include <limits>

#include "util/error.h"

namespace mallsvc::util {

namespace {

uint64_t RandomUint64() {
  uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v)) != 1) {
    throw Panic("random generator failed");
  }
  return v;
}

}  // namespace

uint64_t RandomBelow(uint64_t n) {
  if (n == 0) throw Panic("RandomBelow: n must be positive");
  // Reject the top partial range so that every result is equally likely.
  const uint64_t limit =
      std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % n;
  // The limit is a multiple of n: for n = 10 it is 18446744073709551610, and the six values from
  // there up are drawn again.
  uint64_t v;
  do {
    v = RandomUint64();
  } while (v >= limit);
  return v % n;
}

std::string GetRandomString(size_t n, std::string_view char_set) {
  if (char_set.empty()) throw Panic("GetRandomString: charSet shouldn't be empty");
  std::string out(n, '\0');
  for (char& c : out) c = char_set[RandomBelow(char_set.size())];
  return out;
}

void InitRandom() {
  if (RAND_status() != 1) throw Panic("random generator is not seeded");
  // A trial draw, its value dropped, so that a generator that reports itself seeded but cannot
  // deliver throws here too.
  RandomUint64();
}

}  // namespace mallsvc::util
