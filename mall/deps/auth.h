// The request authenticator of the service, made with the token secrets of
// the configuration.
#pragma once

#include <memory>

#include "common/user/auth/settings.h"
#include "common/user/auth/user_req_auth.h"

namespace mallsvc::deps {

// An authenticator holding `auth.token_key` and `auth.verify_salt` of
// `settings`; the object graph fills its links. Throws Panic
// naming the key (never its value) when either is empty or absent, which
// stops the start-up with exit status 2.
std::shared_ptr<common::user::auth::UserReqAuth> GetUserReqAuth(
    const common::user::auth::AuthSettings& settings);

}  // namespace mallsvc::deps
