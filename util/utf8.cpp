/*
 * Checks, cuts, repairs, decodes and encodes UTF-8, and trims or splits text at Unicode white
 * space. Utf8SequenceLength decides what is well formed: it gives the length of the sequence at
 * the front of a text, or 0 for a bad one. Loops then pass over a bad byte singly, so they move
 * forward on any input. TrimSpace and Fields work rune by rune through DecodeRune and return views
 * into the caller's text, which must outlive them.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace mallsvc::util {

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time.
    if (text.size() - i >= 8) {
      uint64_t word;
      // Copied with memcpy because the text may start at any address, and reading it through a
      // uint64_t pointer would break alignment and aliasing rules.
      std::memcpy(&word, text.data() + i, sizeof word);
      // The mask picks the top bit of each of the eight bytes, so byte order does not matter. If
      // one is set, the code below takes a single character and the loop tries a full word again.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t Utf8Boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t n = max_bytes;
  // Step back over continuation bytes (at most three) to a sequence start.
  size_t back = 0;
  // text[n] is the first byte after the cut, and it exists because the text is longer than
  // max_bytes. For "a中" (61 E4 B8 AD) and a limit of 3, n goes from 3 back to 1; the sequence
  // there is 3 bytes long and 1 + 3 > 3, so the cut is at 1.
  while (n > 0 && back < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return max_bytes;  // stray run
  // Cut before a well-formed sequence that straddles the limit; anything
  // else (bytes that are not UTF-8 anyway) is cut where it is.
  const size_t len = Utf8SequenceLength(text.substr(n));
  if (len != 0 && n + len > max_bytes) return n;
  return max_bytes;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) {
      // Writes U+FFFD once for each bad byte, so a sequence cut to E4 B8 gives two of them. The
      // result can therefore be up to three times as long as the input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

DecodedRune DecodeRune(std::string_view s, size_t pos) {
  // Size 0 means the end of the text, while a bad byte has size 1, so a caller that adds the size
  // to its position gets past bad input.
  if (pos >= s.size()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t len = Utf8SequenceLength(s.substr(pos));
  switch (len) {
    case 1:
      return {p[0], 1};
    case 2:
      // The lead byte gives its low five bits and the next byte six: C3 A9 is 3 << 6 | 0x29 =
      // 0xE9, é.
      return {static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
    case 4:
      return {static_cast<char32_t>((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                    (p[3] & 0x3F)),
              4};
    default:
      return {kRuneError, 1};
  }
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are replaced before the
  // length is chosen.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // For U+4E2D the three parts are 4, 0x38 and 0x2D, giving E4 B8 AD.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B does not count as white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// Width of the white-space rune that ends `s`, or 0.
size_t TrailingSpaceWidth(std::string_view s) {
  // A rune is at most four bytes: step back over continuation bytes to its start.
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    if ((static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) continue;
    DecodedRune d = DecodeRune(s, s.size() - n);
    // The rune has to reach exactly to the end of `s`. In a blank followed by a stray 80, the
    // blank is found at n = 2 but has size 1, so nothing is trimmed.
    return d.size == n && IsSpace(d.rune) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s, 0);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (size_t n = TrailingSpaceWidth(s)) s.remove_suffix(n);
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means that no field is open.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    const bool space = IsSpace(d.rune);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  // A field that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace mallsvc::util
