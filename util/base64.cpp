/*
 * Turns bytes into Base64 text and back, padded or not, with one encoder and one decoder behind
 * the four public functions. Both work from the same alphabet, which is inverted into a lookup
 * table at compile time. The decoder takes whole groups in a fast loop and falls back to reading
 * single characters at line ends, padding, bad input or the end of the text.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace mallsvc::util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" and line ends included, map to -1, so the sign alone tells them
// from data.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

Error Illegal(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

std::string Encode(std::string_view data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                       static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t left = data.size() - i;
  if (left > 0) {
    // The missing bytes count as zero bits: "hi" is 0x686900, whose first three six-bit values 26,
    // 6 and 36 give "aGk", and "aGk=" when padded.
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    if (left == 2) out.push_back(kAlphabet[v >> 6 & 63]);
    if (pad) out.append(left == 2 ? 1 : 2, '=');
  }
  return out;
}

// Decodes groups of four characters, skipping "\r" and "\n". With `padded`,
// a short last group must be completed by "=" and only line ends may follow.
Result<std::string> Decode(std::string_view text, bool padded) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  size_t i = 0;
  auto skip_line_ends = [&] {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  while (true) {
    // Whole groups of four data characters, the common case.
    while (text.size() - i >= 4) {
      const int8_t a = kDecode[static_cast<unsigned char>(text[i])];
      const int8_t b = kDecode[static_cast<unsigned char>(text[i + 1])];
      const int8_t c = kDecode[static_cast<unsigned char>(text[i + 2])];
      const int8_t d = kDecode[static_cast<unsigned char>(text[i + 3])];
      // A single -1 makes the OR negative. `i` still stands at the group's start, so the slow loop
      // below reads the same characters again.
      if ((a | b | c | d) < 0) break;
      const uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                         static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
      const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                             static_cast<char>(v)};
      out.append(bytes, 3);
      i += 4;
    }
    uint32_t acc = 0;
    size_t got = 0;
    size_t first = text.size();  // offset of the group's first character
    while (got < 4) {
      skip_line_ends();
      if (i == text.size()) break;
      if (got == 0) first = i;
      const char c = text[i];
      const int8_t d = kDecode[static_cast<unsigned char>(c)];
      if (d >= 0) {
        acc = acc << 6 | static_cast<uint32_t>(d);
        ++got;
        ++i;
        continue;
      }
      // Two characters are the least that hold a byte, so "a=" fails at offset 1.
      if (c != '=' || !padded || got < 2) return Illegal(i);
      // Padding: "xx==" or "xxx=", then nothing but line ends.
      ++i;
      // After two characters a second "=" is due: "aG=k" fails at offset 3, and "aG=" at its
      // length, 3.
      if (got == 2) {
        skip_line_ends();
        if (i == text.size()) return Illegal(text.size());
        if (text[i] != '=') return Illegal(i);
        ++i;
      }
      skip_line_ends();
      if (i != text.size()) return Illegal(i);
      // Moves the group up to its full 24 bits: the 18 bits of "aGk" shift by 6 to 0x686900, whose
      // upper two bytes are "hi". Spare low bits are dropped unchecked.
      acc <<= 6 * (4 - got);
      out.push_back(static_cast<char>(acc >> 16));
      if (got == 3) out.push_back(static_cast<char>(acc >> 8));
      return out;
    }
    // The text ended between groups, or was empty or held only line ends.
    if (got == 0) return out;
    // One character carries six bits, too few for a byte.
    if (got == 1) return Illegal(first);
    if (got < 4) {
      // Padding was due but the text ended: "aGk" fails at offset 3.
      if (padded) return Illegal(text.size());
      acc <<= 6 * (4 - got);
      out.push_back(static_cast<char>(acc >> 16));
      if (got == 3) out.push_back(static_cast<char>(acc >> 8));
      return out;
    }
    // A full group that the fast loop could not take, such as one split by a line end; the outer
    // loop then tries whole groups again.
    out.push_back(static_cast<char>(acc >> 16));
    out.push_back(static_cast<char>(acc >> 8));
    out.push_back(static_cast<char>(acc));
  }
}

}  // namespace

std::string RawBase64Encode(std::string_view data) { return Encode(data, false); }
std::string StdBase64Encode(std::string_view data) { return Encode(data, true); }

Result<std::string> RawBase64Decode(std::string_view text) { return Decode(text, false); }
Result<std::string> StdBase64Decode(std::string_view text) { return Decode(text, true); }

}  // namespace mallsvc::util
