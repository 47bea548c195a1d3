// UTF-8 checks for texts that come from outside or go into JSON; rune
// decoding and Unicode white space.
//
//   if (!util::IsValidUtf8(text)) return Error::New("not UTF-8");
//   std::string head(text.substr(0, util::Utf8Boundary(text, 1000)));
//   for (size_t i = 0; i < s.size();) { auto [r, n] = DecodeRune(s, i); i += n; }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::util {

// Length of the well-formed UTF-8 sequence starting at text[0] (1 to 4), or 0
// when the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF are not well-formed). `text` must not be empty.
inline size_t Utf8SequenceLength(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    // E0 needs A0..BF (no overlong), ED needs 80..9F (no surrogates).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (s[1] < lo || s[1] > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    // F0 needs 90..BF (no overlong), F4 needs 80..8F (at most U+10FFFF).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (s[1] < lo || s[1] > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The largest n <= max_bytes such that text[0, n) does not end inside a
// multi-byte sequence.
size_t Utf8Boundary(std::string_view text, size_t max_bytes);

// `text` with every byte that is not part of a well-formed sequence replaced
// by U+FFFD.
std::string ToValidUtf8(std::string_view text);

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes taken; 1 for a byte that is not UTF-8, 0 only at the end of `s`
};

// The rune that starts at byte `pos` of `s`; a byte that does not start a
// well-formed sequence gives {kRuneError, 1}, so every byte is visited once.
DecodedRune DecodeRune(std::string_view s, size_t pos = 0);

// Appends the UTF-8 form of `r`; surrogates and values above U+10FFFF append U+FFFD.
void AppendRune(std::string& out, char32_t r);

// True for the characters of the Unicode White_Space property.
bool IsSpace(char32_t r);

// `s` without Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

// The runs of `s` between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace mallsvc::util
