// The two secrets of the user token format, read once from the configuration.
//
// `auth.token_key` keys the token cipher; `auth.verify_salt` salts the
// verification code of a token's content. Both must equal those of the
// services that issue tokens, and neither may be empty: with an empty key
// anyone could mint tokens. Neither is ever logged or put into an error.
#pragma once

#include <string>

#include "common/user/auth/settings.h"
#include "util/error.h"

namespace mallsvc::common::user::auth {

struct AuthSecrets {
  std::string token_key;    // auth.token_key
  std::string verify_salt;  // auth.verify_salt
};

// The secrets of the `auth` settings. Error naming the key, never a value,
// when either is empty or absent:
// "configuration key auth.token_key is empty or absent".
Result<AuthSecrets> AuthSecretsFrom(const AuthSettings& auth);

}  // namespace mallsvc::common::user::auth
