// The reversible cipher that seals user tokens.
//
// Sealing puts a ten-digit expiry stamp and a 16-character digest before the
// input, runs RC4 over the whole under a key made from the token key and the
// input's first four characters, and writes those four characters and the
// Base64 cipher text escaped for a URL query, with every "%" written "__":
//
//   Result<std::string> token = authCode("encode", payload, token_key, kDefaultExpiry);
//   Result<std::string> back = authCodeDecode(*token, token_key, -1);  // == payload
//
// Errors are InvalidParam errors; none carries the key, a digest or the
// decrypted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::common::user::auth {

// Lifetime of a sealed text, in seconds (30 days).
inline constexpr int64_t kDefaultExpiry = 2592000;
// The longest cipher text the format carries, in bytes.
inline constexpr size_t kMaxCipherBytes = 65535;

// Decodes `input` when `operation` is "decode", else seals it to expire
// `expiry` seconds from now (util::time_util::Now()); an expiry below 1 means
// kDefaultExpiry. Errors as for AuthCodeSeal and authCodeDecode.
// style: contract name
Result<std::string> authCode(std::string_view operation, std::string_view input,
                             std::string_view key, int64_t expiry);

// Seals `input` with the expiry stamp `stamp` (Unix seconds, 0 = never
// expires, written as ten zeros). Errors: "input authCodeEncode:input too
// short" for fewer than four bytes, "input authCodeEncode:input too long"
// when the sealed text would exceed kMaxCipherBytes.
Result<std::string> AuthCodeSeal(std::string_view input, std::string_view key, int64_t stamp);

// The input that was sealed into `token` under `key`, when the token's stamp
// lies after now (or is ten zeros) and its digest matches. `expiry` only goes
// into error values (below 1: kDefaultExpiry). Errors, as field and reason:
//   "input" "authCodeDecode:url.QueryUnescape:error"  bad escape
//   "input" "authCodeDecode:token too short"          fewer than four characters
//   "input" "authCodeDecode:util.RawBase64Decode"     bad Base64
//   "input" "authCodeDecode:token too long"           cipher text over kMaxCipherBytes
//   "input" "authCodeDecode:sealed text too short"    no room for stamp and digest
//   "input" "authCodeDecode:strconv.Atoi"             stamp not a decimal number
//   "Token" "the token is outdated"                   expired, or digest mismatch
// style: contract name
Result<std::string> authCodeDecode(std::string_view token, std::string_view key, int64_t expiry);

// The expiry stamp of a sealed text.
struct SealStamp {
  int64_t stamp = 0;  // Unix seconds
  bool never_expires = false;
  // True while the text is current at Unix second `now`.
  bool CurrentAt(int64_t now) const { return never_expires || stamp > now; }
};
// The same, also giving the stamp of a text that opens.
// style: contract name
Result<std::string> authCodeDecode(std::string_view token, std::string_view key, int64_t expiry,
                                   SealStamp* stamp);

// Reads `text` as a signed decimal 64-bit integer with an optional sign and
// nothing else around it, as the format writes numbers; false otherwise.
bool ParseInt64(std::string_view text, int64_t& out);

// True when `a` and `b` are equal, compared in time independent of where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace mallsvc::common::user::auth
