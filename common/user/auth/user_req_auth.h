// The request authenticator.
//
// Registered empty under its key; the object graph sets its base context and
// the master handle of the main database before serving starts.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

  // The interceptor that lets a call through only for an authenticated
  // caller, or for a method named in `excluded_methods`. Until callers can
  // be authenticated, every other call is refused with "unauthenticated" /
  // "Auth Failed" (logged at ERR level) without calling on. Throws `Panic`
  // when a name is empty after trimming blanks or given twice; the returned
  // interceptor throws `Panic` when the context holds no method name.
  rpc::Interceptor GetAuthenticateInterceptor(
      const std::vector<std::string>& excluded_methods) const;
};

}  // namespace mallsvc::common::user::auth
