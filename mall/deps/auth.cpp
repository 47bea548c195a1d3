/*
 * Builds the request authenticator from settings whose secrets must read without error. A failure
 * is thrown instead of returned, so a caller never receives an authenticator without its secrets.
 */
#include "mall/deps/auth.h"

#include <utility>

#include "common/user/auth/secrets.h"
#include "util/error.h"

namespace mallsvc::deps {

std::shared_ptr<common::user::auth::UserReqAuth> GetUserReqAuth(
    const common::user::auth::AuthSettings& settings) {
  Result<common::user::auth::AuthSecrets> secrets = common::user::auth::AuthSecretsFrom(settings);
  if (!secrets.ok()) throw Panic(secrets.error());
  auto auth = std::make_shared<common::user::auth::UserReqAuth>();
  auth->Secrets = std::move(secrets).value();
  return auth;
}

}  // namespace mallsvc::deps
