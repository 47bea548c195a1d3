/*
 * Cuts a catalogue text into lines and decodes the quoted literals on them. LineReader moves a
 * position through one view and hands out views into the same text, so that text must outlive the
 * lines. Unquote checks the quotes and lets DecodeChar eat the body from the front, one character
 * at a time. The two errors are shared values, made on first use.
 */
#include "common/localization/po/scanner.h"

#include "util/strings/ascii.h"
#include "util/utf8.h"

namespace mallsvc::common::localization::po {

const Error& ErrSyntax() {
  // The object is never freed, so the reference stays valid while static objects are destroyed at
  // exit.
  static const Error* err = new Error(Error::New("invalid syntax"));
  return *err;
}

const Error& ErrTooLong() {
  static const Error* err = new Error(Error::New("bufio.Scanner: token too long"));
  return *err;
}

bool LineReader::Next(std::string_view& line) {
  // An error is final: the position stays at the long line, and later calls keep giving false.
  if (err_ || pos_ >= data_.size()) return false;
  std::string_view rest = data_.substr(pos_);
  size_t lf = rest.find('\n');
  std::string_view raw = lf == std::string_view::npos ? rest : rest.substr(0, lf);
  // The line and its line end must fit the reader's buffer; an unterminated
  // last line must leave room for the end of input to be seen.
  if (raw.size() + 1 > kMaxLineBytes) {
    err_ = ErrTooLong();
    return false;
  }
  // The position moves past the line feed: for "a\r\nb" it goes from 0 to 3 and the line is "a".
  pos_ += lf == std::string_view::npos ? rest.size() : lf + 1;
  // The "\r" is dropped after the length check, so it counts towards the limit.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  line = raw;
  return true;
}

namespace {

// Decodes the character at the start of `s` inside a literal closed by
// `quote`, appends it to `out` and drops it from `s`. False on a bad escape.
bool DecodeChar(std::string_view& s, char quote, std::string& out) {
  // `s` must not be empty; the loop in Unquote checks that before each call.
  const char c = s[0];
  if (static_cast<unsigned char>(c) >= 0x80) {
    util::DecodedRune d = util::DecodeRune(s);
    util::AppendRune(out, d.rune);  // invalid bytes become U+FFFD
    s.remove_prefix(d.size);
    return true;
  }
  if (c != '\\') {
    out.push_back(c);
    s.remove_prefix(1);
    return true;
  }
  if (s.size() < 2) return false;
  const char e = s[1];
  // Backslash and letter are gone from here on, so the cases below drop just the digits they read.
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      out.push_back('\a');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'v':
      out.push_back('\v');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '\'':
    case '"':
      // Only the quote that closes this literal may be escaped: "\'" is an error between double
      // quotes.
      if (e != quote) return false;
      out.push_back(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        int h = util::strings::HexDigitValue(s[i]);
        if (h < 0) return false;
        // For "\x41" this gives 4, then 4 * 16 + 1 = 65, the letter A. Eight digits fill the 32
        // bits exactly, so nothing overflows.
        v = v << 4 | static_cast<uint32_t>(h);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        out.push_back(static_cast<char>(v));  // one raw byte, possibly not UTF-8
        return true;
      }
      // Surrogate halves and values beyond the Unicode range are not characters.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      util::AppendRune(out, v);
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // The first digit was already taken as `e`, so two more follow: "\101" gives 1, 8, 65.
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() < 2) return false;
      for (size_t i = 0; i < 2; ++i) {
        if (s[i] < '0' || s[i] > '7') return false;
        v = v << 3 | static_cast<uint32_t>(s[i] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      out.push_back(static_cast<char>(v));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Result<std::string> Unquote(std::string_view in) {
  // A lone quote would otherwise count as both ends, and the length minus 2 below would wrap
  // around.
  if (in.size() < 2) return ErrSyntax();
  const char quote = in[0];
  if (quote == '`') {
    if (in.back() != '`') return ErrSyntax();
    std::string_view body = in.substr(1, in.size() - 2);
    if (body.find('`') != std::string_view::npos) return ErrSyntax();
    std::string out;
    for (char c : body) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return ErrSyntax();
  std::string out;
  std::string_view s = in.substr(1);
  while (!s.empty() && s[0] != quote) {
    if (s[0] == '\n') return ErrSyntax();
    if (!DecodeChar(s, quote, out)) return ErrSyntax();
    // For 'ab' the check below then finds "b" where the closing quote should be.
    if (quote == '\'') break;  // exactly one character
  }
  if (s.empty() || s[0] != quote) return ErrSyntax();
  s.remove_prefix(1);
  if (!s.empty()) return ErrSyntax();
  if (quote == '\'' && out.empty()) return ErrSyntax();
  return out;
}

}  // namespace mallsvc::common::localization::po
