/*
 * Carries a request's AuthResult through its context and compares a token's salt with the account
 * row. WithAuthResult puts the result in; MustGetAuthResult throws Panic unless it finds one that
 * has a token detail.
 */
#include "common/user/auth/auth_result.h"

#include <utility>

#include "common/user/auth/auth_code.h"

namespace mallsvc::common::user::auth {

// style: contract name
bool AuthResult::checkSaltFailed(const models::zorvan::ZVUserIndex& account) const {
  // TokenDetail must be present, so call this only once isLogined() is true.
  const std::string& platform = TokenDetail->Platform;
  const std::optional<std::string>* stored = nullptr;
  if (platform == "app") stored = &account.Salt;
  if (platform == "web") stored = &account.SaltWeb;
  if (stored == nullptr) return false;
  return !ConstantTimeEquals(TokenDetail->Salt, stored->value_or(""));
}

Context WithAuthResult(const Context& ctx, std::shared_ptr<const AuthResult> result) {
  return ctx.WithValue(std::string(kAuthResultContextKey), std::move(result));
}

const AuthResult& MustGetAuthResult(const Context& ctx) {
  const std::any* v = ctx.Find(kAuthResultContextKey);
  if (v == nullptr) throw Panic("MustGetAuthResult: AuthResultContextKey is missing in ctx");
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* result = std::any_cast<std::shared_ptr<const AuthResult>>(v);
  if (result == nullptr || *result == nullptr) {
    throw Panic("MustGetAuthResult: AuthResult type wrong");
  }
  if (!(*result)->TokenDetail) throw Panic("MustGetAcduthResult: TokenDetail validation failed");
  // The reference stays valid only while something, such as the context, holds the shared_ptr.
  return **result;
}

}  // namespace mallsvc::common::user::auth
