// Percent-encoding of URL parts ("%41" for "A"), as paths, queries and form
// bodies use it.
//
//   strings::PercentDecode("a%20b+c", strings::Plus::kBlank)  // "a b c"
//   strings::QueryEscape("a b&c")                            // "a+b%26c"
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::util::strings {

// What a "+" stands for: itself (paths) or a blank (queries and forms).
enum class Plus { kKeep, kBlank };

// Decodes the %XX escapes of `in` into `out` (replacing what it held). Gives
// the offset of the first "%" that is not followed by two hexadecimal digits,
// or npos when the whole text decoded; `out` then holds the text decoded
// before that "%".
size_t PercentDecodeTo(std::string_view in, Plus plus, std::string* out);

// `in` decoded as above. Error: a bad escape, as `invalid URL escape "%zz"`
// (the "%" and the at most two bytes after it, quoted as by Quote).
Result<std::string> PercentDecode(std::string_view in, Plus plus);

// `s` with every byte escaped as "%XX" (upper-case hexadecimal) except ASCII
// letters and digits and the bytes in `keep`; with Plus::kBlank a blank is
// written as "+".
std::string PercentEncode(std::string_view s, std::string_view keep, Plus plus = Plus::kKeep);

// `s` escaped as a URL query component: letters, digits and "-._~" stay, a
// blank becomes "+", every other byte "%XX".
inline std::string QueryEscape(std::string_view s) {
  return PercentEncode(s, "-._~", Plus::kBlank);
}

}  // namespace mallsvc::util::strings
