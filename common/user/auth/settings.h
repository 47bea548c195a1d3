// The `auth` section of the configuration: the two secrets of the user token
// format (secrets.h checks them), read once at start-up.
//
//   util::SettingsReader in(util::Config());
//   AuthSettings auth = AuthSettings::Read(in);
//   auth.token_key;  // "auth.token_key"
#pragma once

#include <string>

#include "util/settings_reader.h"

namespace mallsvc::common::user::auth {

struct AuthSettings {
  std::string token_key;    // auth.token_key: secret key of the user token cipher
  std::string verify_salt;  // auth.verify_salt: secret salt of the token's verification code

  // The section's keys from `in` (environment overrides applied), secret
  // texts: missing or empty = "".
  static AuthSettings Read(util::SettingsReader& in);
};

}  // namespace mallsvc::common::user::auth
