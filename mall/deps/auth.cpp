#include "mall/deps/auth.h"

#include <utility>

#include "common/user/auth/secrets.h"
#include "util/error.h"

namespace mallsvc::deps {

std::shared_ptr<common::user::auth::UserReqAuth> GetUserReqAuth(const util::Settings& settings) {
  Result<common::user::auth::AuthSecrets> secrets =
      common::user::auth::AuthSecretsFrom(settings.auth);
  if (!secrets.ok()) throw Panic(secrets.error());
  auto auth = std::make_shared<common::user::auth::UserReqAuth>();
  auth->Secrets = std::move(secrets).value();
  return auth;
}

}  // namespace mallsvc::deps
