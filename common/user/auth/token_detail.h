// The content of a user token and its text form.
//
// The form text is the five fields as URL query text, keys sorted
// ("c=&p=app&s=abc&t=1700000000&u=42"); the payload is the form text and the
// first five hexadecimal characters of MD5(form text + verify salt); the
// token is the payload sealed by authCode (auth_code.h) under the token key:
//
//   TokenDetail d{.UserID = 42, .Salt = salt, .Platform = "app", .Timestamp = now};
//   Result<std::string> token = d.Encode(secrets);
//   TokenDetail back;
//   if (Error err = back.Decode(*token, secrets); err) ...  // back == d
#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/user/auth/secrets.h"
#include "util/error.h"

namespace mallsvc::common::user::auth {

// The largest user id a token may carry; a token of this id is a guest's.
inline constexpr int64_t MaxUserID = 1000000000;

struct TokenDetail {
  int64_t UserID = 0;     // "u"
  std::string Salt;       // "s": the account's login salt for the platform
  std::string Platform;   // "p": "app" or "web"
  int64_t Timestamp = 0;  // "t": issue time, Unix seconds
  std::string Channel;    // "c"

  // The form text (see above).
  std::string FormText() const;
  // The form text followed by its five-character verification code.
  std::string Payload(std::string_view verify_salt) const;

  // The token of this content, expiring kDefaultExpiry seconds from now.
  // Errors of AuthCodeSeal.
  Result<std::string> Encode(const AuthSecrets& secrets) const;

  // Reads `token` into this record; on any failure the record is unchanged.
  // Errors: "tokenPayload empty" (blank token), the errors of authCodeDecode,
  // "tokenPayload too short" (no room for the code), "Decode: salt doesn't
  // match" (wrong verification code), the query parser's error, "form: ..."
  // (a key that is none of the five, a number that is no 64-bit integer) and
  // the errors of check. Each failure is also logged at ERR level, without
  // the salt or anything derived from a secret. A thread remembers the last
  // token it read with success: the same token under the same secrets, while
  // its stamp is current, gives the same record without being opened again.
  Error Decode(std::string_view token, const AuthSecrets& secrets);

  // authCode("encode", input, key, expiry); the record is not used.
  Result<std::string> AuthCodeEncode(std::string_view input, std::string_view key,
                                     int64_t expiry) const;

  // Removes every backslash from Salt, Platform and Channel.
  // style: contract name
  void stripSlashes();

  // The record for log lines and error values: every field but the salt.
  std::string LogText() const;

  friend bool operator==(const TokenDetail&, const TokenDetail&) = default;
};

// The validity rules, in order; the first broken gives InvalidParam
// "TokenDetail" with the reason "is nil" (null), "UserID <= 0",
// "UserID > MaxUserID", "Salt == \"\"", "o.Timestamp == 0" or
// "Platform != \"app\" && Platform != \"web\"" (exact comparison).
Error check(const TokenDetail* o);

// JSON form of the record for error values (the salt left out).
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TokenDetail& d);

}  // namespace mallsvc::common::user::auth
