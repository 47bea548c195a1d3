// The `auth` section of the configuration: the two secrets of the user token
// format (secrets.h checks them), read once at start-up.
//
//   AuthSettings auth = AuthSettings::Read(util::Config());
//   auth.token_key;  // "auth.token_key"
#pragma once

#include <string>

#include "util/config.h"

namespace mallsvc::common::user::auth {

struct AuthSettings {
  std::string token_key;    // auth.token_key: secret key of the user token cipher
  std::string verify_salt;  // auth.verify_salt: secret salt of the token's verification code

  // The section's keys from `store` (environment overrides applied);
  // missing = "".
  static AuthSettings Read(const util::ConfigStore& store);
};

}  // namespace mallsvc::common::user::auth
