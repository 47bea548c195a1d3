// Random values for tokens and the like.
//
// Drawn from the operating system's entropy through OpenSSL's generator, so
// that device tokens cannot be predicted; safe from any thread.
//
//   std::string token = GetRandomString(32, "abcdefghijklmnopqrstuvwxyz0123456789");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mallsvc::util {

// A uniform number below `n` (n > 0). Throws Panic when the generator fails.
uint64_t RandomBelow(uint64_t n);

// `n` bytes, each a uniform pick from the bytes of `char_set` (a set with
// multi-byte characters yields their separate bytes). Throws Panic with
// "GetRandomString: charSet shouldn't be empty" for an empty set, also when n is 0.
std::string GetRandomString(size_t n, std::string_view char_set);

// Checks once at start-up that the generator is seeded. Throws Panic when not.
void InitRandom();

}  // namespace mallsvc::util
