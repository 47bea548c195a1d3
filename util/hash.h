// Digests.
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::util {

// The MD5 digest of the bytes of `text` as 32 lower-case hexadecimal characters.
std::string GetMD5(std::string_view text);

}  // namespace mallsvc::util
