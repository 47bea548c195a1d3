#include "common/user/auth/secrets.h"

#include <string_view>

namespace mallsvc::common::user::auth {

Result<AuthSecrets> LoadAuthSecrets(const util::ConfigStore& store) {
  AuthSecrets s;
  s.token_key = store.GetString("auth.token_key");
  s.verify_salt = store.GetString("auth.verify_salt");
  for (std::string_view key : {"auth.token_key", "auth.verify_salt"}) {
    const std::string& value = key == "auth.token_key" ? s.token_key : s.verify_salt;
    if (value.empty()) {
      return Error::New("configuration key " + std::string(key) + " is empty or absent");
    }
  }
  return s;
}

}  // namespace mallsvc::common::user::auth
