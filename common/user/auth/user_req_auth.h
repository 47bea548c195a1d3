// The request authenticator.
//
// Registered under its key with the token secrets; the object graph sets its
// base context and the master handle of the main database before serving
// starts. `Authenticate` builds the caller's AuthResult from the raw HTTP
// request in the context: the "User-Token" header (token_detail.h) checked
// against the account's row of `zv_user_index`, and the client's device and
// version headers. The interceptor refuses every call without a valid token:
//
//   rpc::Interceptor auth = user_req_auth->GetAuthenticateInterceptor({});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/user/auth/auth_result.h"
#include "common/user/auth/secrets.h"
#include "common/user/models/zorvan/zv_user_safe_salt.h"
#include "orm/quelm/executor.h"
#include "rpc/interceptors.h"
#include "util/context.h"
#include "util/obj_graph/object.h"

namespace mallsvc::common::user::auth {

struct UserReqAuth {
  static constexpr std::string_view kName = "UserReqAuth";

  Context Ctx;
  orm::quelm::ContextExecutor* DBMasterZorvan = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("Ctx", &UserReqAuth::Ctx),
      util::obj_graph::Inject("DBMasterZorvan", &UserReqAuth::DBMasterZorvan)};

  // The token key and verification salt; set when the authenticator is made.
  AuthSecrets Secrets;

  // The caller's identity from the raw request in `ctx` (empty without one).
  // Never fails: a missing, undecodable, expired or mismatched token, a
  // deleted account and a failed account read all leave `TokenDetail` absent
  // (and are logged at ERR level); the overload below tells a failed account
  // read apart. A guest's token (UserID MaxUserID) is
  // accepted without an account read: GuestUserID takes the id, UserID is 0.
  // The account is read on `Ctx` over `DBMasterZorvan`, a second time after
  // a salt mismatch.
  AuthResult Authenticate(const Context& ctx) const;

  // The same into `out`, and the error of an account read that failed for
  // another reason than a missing row (server down, time-out, connection
  // lost): the caller's login could not be decided. `out` then holds no
  // `TokenDetail`, as for every other refusal.
  Error Authenticate(const Context& ctx, AuthResult& out) const;

  // The interceptor that stores the caller's AuthResult in the context and
  // calls on when the caller is logged in or the method is named in
  // `excluded_methods`; otherwise it logs "UserReqAuth:
  // GetAuthenticateInterceptor: Auth Failed" at ERR level and answers
  // "unauthenticated" / "Auth Failed". A failed account read answers
  // InternalError "UserReqAuth: account read failed" instead, whatever the
  // method: a database outage logs nobody out. Throws Panic when a name is empty after
  // trimming blanks or given twice; the interceptor throws Panic when the
  // context of a call without a valid token holds no method name.
  rpc::Interceptor GetAuthenticateInterceptor(
      const std::vector<std::string>& excluded_methods) const;

  // The same without exemptions and without the "Auth Failed" log line.
  rpc::Interceptor GetMustAuthenticateInterceptor() const;

  // An app token for user `uid` with a fresh salt, which is recorded in
  // `zv_user_safe_salt` with `device_name` and `mac` (a failure to record it
  // does not change the result). Errors of TokenDetail::Encode.
  Result<std::string> CreateDToken(int64_t uid, const std::string& device_name,
                                   const std::string& mac) const;
};

// Stores a `zv_user_safe_salt` row for a salt issued to a device: `salt`,
// `device` and `mac` (both present, never NULL) and `dateline` now, inserted
// with the inferred column set on `db`. `row` is the record as inserted (its
// `ID` from the database); the error is the insert's, unchanged (a salt the
// table already holds fails on its unique column).
Error ZVUserSafeSaltAddSafeSalt(const Context& ctx, orm::quelm::ContextExecutor& db,
                                const std::string& salt, const std::string& device,
                                const std::string& mac, models::zorvan::ZVUserSafeSalt& row);

// Compiles the client expressions once, at start-up. Throws Panic when one
// does not compile.
void Init();

}  // namespace mallsvc::common::user::auth
