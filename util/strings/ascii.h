// ASCII text helpers: letter case, case-insensitive comparison, hexadecimal
// digits, trimming and splitting. Only the 26 ASCII letters change case;
// every other byte (UTF-8 included) is compared and kept as it is.
//
//   strings::EqualsIgnoreCase("Content-Type", "content-type")  // true
//   strings::Trim("::a: ", ": ")                               // "a"
//   strings::Split("a,,b", ',')                                // {"a", "", "b"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::util::strings {

// The bytes of ASCII white space: blank, tab, line feed, vertical tab, form
// feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Blank and tab, the white space inside header lines.
inline constexpr std::string_view kBlankTab = " \t";

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of hexadecimal digit `c` (0-9, a-f, A-F), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// `s` with ASCII letters lower-cased / upper-cased.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// True when `s` begins with `prefix`, ignoring ASCII letter case.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);

// `s` without any run of the bytes in `cut` at either end.
std::string_view Trim(std::string_view s, std::string_view cut);
// `s` without ASCII white space at either end.
inline std::string_view TrimAsciiSpace(std::string_view s) { return Trim(s, kAsciiSpace); }

// The parts of `s` between the separators, empty parts included: "" gives
// {""}, "a," gives {"a", ""}. The parts point into `s`.
std::vector<std::string_view> Split(std::string_view s, char sep);

}  // namespace mallsvc::util::strings
