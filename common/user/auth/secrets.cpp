/*
 * Turns the auth settings into AuthSecrets, refusing an empty one.
 */
#include "common/user/auth/secrets.h"

#include <string_view>

namespace mallsvc::common::user::auth {

Result<AuthSecrets> AuthSecretsFrom(const AuthSettings& auth) {
  // The token key is checked first, so when both are empty the error names auth.token_key.
  for (const auto& [key, value] :
       {std::pair<std::string_view, const std::string&>{"auth.token_key", auth.token_key},
        {"auth.verify_salt", auth.verify_salt}}) {
    if (value.empty()) {
      return Error::New("configuration key " + std::string(key) + " is empty or absent");
    }
  }
  return AuthSecrets{auth.token_key, auth.verify_salt};
}

}  // namespace mallsvc::common::user::auth
