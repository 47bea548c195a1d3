// UTF-8 checks for texts that come from outside or go into JSON.
//
//   if (!util::IsValidUtf8(text)) return Error::New("not UTF-8");
//   std::string head(text.substr(0, util::Utf8Boundary(text, 1000)));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mallsvc::util {

// Length of the well-formed UTF-8 sequence starting at text[0] (1 to 4), or 0
// when the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF are not well-formed). `text` must not be empty.
size_t Utf8SequenceLength(std::string_view text);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The largest n <= max_bytes such that text[0, n) does not end inside a
// multi-byte sequence.
size_t Utf8Boundary(std::string_view text, size_t max_bytes);

// `text` with every byte that is not part of a well-formed sequence replaced
// by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace mallsvc::util
