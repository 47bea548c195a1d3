// The identity of one request, as the authenticator built it from the
// request's headers, and its place in the request context.
//
// The authentication interceptor stores the result under
// "auth:AuthResultContextKey"; handlers read it back:
//
//   const AuthResult& auth = MustGetAuthResult(ctx);
//   int64_t uid = auth.TokenDetail->UserID;  // 0 for a guest
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/user/auth/token_detail.h"
#include "common/user/models/zorvan/zv_user_index.h"
#include "util/context.h"

namespace mallsvc::common::user::auth {

// The context key of the AuthResult (the value is a shared_ptr<const AuthResult>).
inline constexpr std::string_view kAuthResultContextKey = "auth:AuthResultContextKey";

struct AuthResult {
  std::string Agent;  // "ios", "android", "pc", "win32" as the client wrote it; "" unknown
  uint32_t NativeVersion = 0;
  uint32_t JsVersion = 0;
  uint32_t NativeMainVersion = 0;  // NativeVersion with its last part 0
  std::string MAC;                 // "User-Tag"
  std::string DeviceName;          // "User-Model"
  std::string Language;            // "Accept-Language", lower case; "en" when empty
  std::string DID;                 // "User-Did"
  std::string Channel;             // "User-Channel", lower case
  int64_t GuestUserID = 0;         // a guest's id (MaxUserID); 0 otherwise
  // The caller's token content; absent without a valid token. A guest's has UserID 0.
  std::optional<auth::TokenDetail> TokenDetail;
  bool IsSimulator = false;
  bool IsRoot = false;
  bool IsSigned = false;  // never set

  // True when the request carries a valid token.
  // style: contract name
  bool isLogined() const { return TokenDetail.has_value(); }
  // True when the token's salt differs from the account's salt of its
  // platform ("app": `salt`, "web": `salt_web`; NULL counts as empty).
  // style: contract name
  bool checkSaltFailed(const models::zorvan::ZVUserIndex& account) const;
};

// `ctx` with `result` stored under kAuthResultContextKey.
Context WithAuthResult(const Context& ctx, std::shared_ptr<const AuthResult> result);

// The AuthResult of `ctx`, for handlers behind the authentication
// interceptor. Throws Panic "MustGetAuthResult: AuthResultContextKey is
// missing in ctx" (no value), "MustGetAuthResult: AuthResult type wrong"
// (a value of another type) or "MustGetAcduthResult: TokenDetail validation
// failed" (no token detail).
const AuthResult& MustGetAuthResult(const Context& ctx);

}  // namespace mallsvc::common::user::auth
