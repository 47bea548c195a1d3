// Base64 with the standard alphabet.
//
//   RawBase64Encode("hi")        // "aGk" (no padding)
//   RawBase64Decode("aGk")       // "hi"
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::util {

// The Base64 form of `data`, without "=" padding.
std::string RawBase64Encode(std::string_view data);

// The bytes of unpadded Base64 text. Line feeds and carriage returns are
// skipped; the spare low bits of the last character need not be zero.
// Error "illegal base64 data at input byte <offset>" for the first bad byte
// ("=" included) or a single character left over after groups of four.
Result<std::string> RawBase64Decode(std::string_view text);

// The same for padded Base64 ("=" completing the last group of four).
std::string StdBase64Encode(std::string_view data);
Result<std::string> StdBase64Decode(std::string_view text);

}  // namespace mallsvc::util
