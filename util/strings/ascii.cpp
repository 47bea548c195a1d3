/*
 * Maps, compares, trims and splits text byte by byte; the case mappers return copies, while Trim
 * and Split return views that last only as long as the caller's text.
 */
#include "util/strings/ascii.h"

#include <algorithm>

namespace mallsvc::util::strings {

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // With equal sizes the prefix test covers the whole text.
  return a.size() == b.size() && StartsWithIgnoreCase(a, b);
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s, std::string_view cut) {
  const size_t begin = s.find_first_not_of(cut);
  if (begin == std::string_view::npos) return s.substr(s.size());
  // For "::a: " cut by ": " both searches stop at 2, so the length is 2 - 2 + 1 = 1.
  return s.substr(begin, s.find_last_not_of(cut) - begin + 1);
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t pos = s.find(sep);
    // With no separator left `pos` is npos and this takes the rest, which is empty after a
    // trailing separator.
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace mallsvc::util::strings
