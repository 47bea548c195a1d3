/*
 * Turns URL escapes into bytes and back; PercentDecode runs PercentDecodeTo and makes an error of
 * a bad escape's offset, dropping the text decoded so far.
 */
#include "util/strings/percent.h"

#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::util::strings {

size_t PercentDecodeTo(std::string_view in, Plus plus, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // A digit past the end counts as a bad one, so a final "%4" is refused.
      const int hi = i + 1 < in.size() ? HexDigitValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? HexDigitValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return i;
      out->push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step passes the "%". "%41" gives 4 * 16 + 1 = 65,
      // "A".
      i += 2;
    } else if (c == '+' && plus == Plus::kBlank) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return std::string_view::npos;
}

Result<std::string> PercentDecode(std::string_view in, Plus plus) {
  std::string out;
  if (size_t bad = PercentDecodeTo(in, plus, &out); bad != std::string_view::npos) {
    return Error::New("invalid URL escape " + Quote(in.substr(bad, 3)));
  }
  return out;
}

std::string PercentEncode(std::string_view s, std::string_view keep, Plus plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // `keep` is asked first, so a blank in it stays a blank even with Plus::kBlank.
    if (IsAsciiAlnum(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ' && plus == Plus::kBlank) {
      out.push_back('+');
    } else {
      // Where char is signed, a byte above 0x7F would give a negative index; 0xC3 gives 12 and 3,
      // "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace mallsvc::util::strings
