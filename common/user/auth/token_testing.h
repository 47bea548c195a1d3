// Tokens for tests: the secrets that test configurations carry
// (testing/mall_process.h) and tokens minted under them.
//
//   std::string token = MintTestToken({.UserID = 42, .Salt = "abc", .Platform = "app",
//                                      .Timestamp = 1700000000});
//   request.header.Set("User-Token", token);  // with a zv_user_index row (42, salt "abc")
#pragma once

#include <string>
#include <utility>

#include "common/user/auth/auth_code.h"
#include "common/user/auth/secrets.h"
#include "common/user/auth/token_detail.h"
#include "util/error.h"

namespace mallsvc::common::user::auth {

// "test-key-123" and "test-salt-12".
inline AuthSecrets TestSecrets() { return {"test-key-123", "test-salt-12"}; }

// A never-expiring token of `d` under `secrets`. `d` need not pass check.
inline std::string MintTestToken(const TokenDetail& d, const AuthSecrets& secrets = TestSecrets()) {
  Result<std::string> token = AuthCodeSeal(d.Payload(secrets.verify_salt), secrets.token_key, 0);
  if (!token.ok()) throw Panic(token.error());
  return std::move(token).value();
}

}  // namespace mallsvc::common::user::auth
