/*
 * Builds the quoted text in one pass from left to right. A byte of 0x80 or more is measured as the
 * start of a UTF-8 sequence, which is then copied whole or escaped; a lower byte is tried against
 * the short escapes before the hex form.
 */
#include "util/strings/quote.h"

#include "util/utf8.h"

namespace mallsvc::util::strings {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The letter of the short backslash escape of control byte `c`, or 0.
char ShortEscape(unsigned char c) {
  // Indexed by the distance from \a, so the letters must stay in code order: '\n' is 10, and 10 -
  // 7 = 3 picks 'n'.
  static constexpr char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
  return c >= '\a' && c <= '\r' ? kLetters[c - '\a'] : 0;
}

void AppendHexEscape(std::string& out, std::string_view prefix, unsigned char c) {
  out.append(prefix);
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(s.substr(i));
      if (len == 0) {
        AppendHexEscape(out, "\\x", c);
        // A bad byte is skipped alone, so a valid sequence right after it is still found.
        ++i;
      } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
        AppendHexEscape(out, "\\u00", static_cast<unsigned char>(s[i + 1]));
        i += 2;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (const char letter = ShortEscape(c)) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(out, "\\x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace mallsvc::util::strings
