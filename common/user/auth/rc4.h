// The RC4 stream cipher, as the user token format uses it.
//
//   std::string cipher = RC4(key, plain);   // and RC4(key, cipher) == plain
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::common::user::auth {

// `text` combined with the RC4 keystream of `key` (1 to 256 bytes); the same
// call encrypts and decrypts.
std::string RC4(std::string_view key, std::string_view text);

}  // namespace mallsvc::common::user::auth
