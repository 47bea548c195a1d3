/*
 * Reads both auth secrets from the settings reader; emptiness is not checked here.
 */
#include "common/user/auth/settings.h"

namespace mallsvc::common::user::auth {

AuthSettings AuthSettings::Read(util::SettingsReader& in) {
  AuthSettings s;
  s.token_key = in.Secret("auth.token_key");
  s.verify_salt = in.Secret("auth.verify_salt");
  return s;
}

}  // namespace mallsvc::common::user::auth
