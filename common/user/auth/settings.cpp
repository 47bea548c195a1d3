#include "common/user/auth/settings.h"

namespace mallsvc::common::user::auth {

AuthSettings AuthSettings::Read(const util::ConfigStore& store) {
  AuthSettings s;
  s.token_key = store.GetString("auth.token_key");
  s.verify_salt = store.GetString("auth.verify_salt");
  return s;
}

}  // namespace mallsvc::common::user::auth
