/*
 * Builds the two interceptors that authenticate a call before its method runs. Each makes a fresh
 * AuthResult, has Authenticate fill it from the call's context, and then either returns an error
 * without running the method or passes on a context that holds the result. One lets listed methods
 * run without a valid token; the other makes no exceptions.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/user/auth/user_req_auth.h"
#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/strings/ascii.h"

namespace mallsvc::common::user::auth {
namespace {

Error AuthFailed() { return rpc::NewError(rpc::kUnauthenticated, "Auth Failed"); }

// A caller whose account could not be read is not refused: the failure is ours.
Error AccountReadFailed(const Context& ctx, const Error& cause) {
  return util::error_util::InternalError(ctx, "UserReqAuth", "account read failed", cause);
}

}  // namespace

rpc::Interceptor UserReqAuth::GetAuthenticateInterceptor(
    const std::vector<std::string>& excluded_methods) const {
  // Names are compared and stored trimmed, so "GetData" and "GetData " count as duplicates.
  std::vector<std::string> exempt;
  for (const std::string& name : excluded_methods) {
    const std::string trimmed(util::strings::TrimAsciiSpace(name));
    if (trimmed.empty()) {
      throw Panic("UserReqAuth: GetAuthenticateInterceptor: excludedMethods: empty method name");
    }
    if (std::find(exempt.begin(), exempt.end(), trimmed) != exempt.end()) {
      throw Panic(
          "UserReqAuth: GetAuthenticateInterceptor: excludedMethods: duplicate method registered");
    }
    exempt.push_back(trimmed);
  }
  // The lambdas hold this UserReqAuth by pointer, so it must outlive the interceptor and the
  // methods wrapped by it.
  return [this, exempt](rpc::Method next) -> rpc::Method {
    return [this, exempt, next](const Context& ctx, const std::any& req, std::any& reply) -> Error {
      auto result = std::make_shared<AuthResult>();
      // Comes before the exemption, so a failed account read stops exempt methods too.
      if (Error err = Authenticate(ctx, *result); err) return AccountReadFailed(ctx, err);
      if (!result->isLogined()) {
        // The method name is looked up only for callers without a valid token; for the others a
        // missing name has no effect.
        const std::optional<std::string> method = rpc::MethodName(ctx);
        if (!method) {
          throw Panic("UserReqAuth: GetAuthenticateInterceptor: interceptor: method name missing");
        }
        if (std::find(exempt.begin(), exempt.end(), *method) == exempt.end()) {
          constexpr std::string_view kAuthFailed =
              "UserReqAuth: GetAuthenticateInterceptor: Auth Failed";
          util::LogBounded(log::Level::kErr, kAuthFailed);
          return AuthFailed();
        }
      }
      return next(WithAuthResult(ctx, std::move(result)), req, reply);
    };
  };
}

// Needs no method name, and adds no log line of its own when it refuses a caller.
rpc::Interceptor UserReqAuth::GetMustAuthenticateInterceptor() const {
  return [this](rpc::Method next) -> rpc::Method {
    return [this, next](const Context& ctx, const std::any& req, std::any& reply) -> Error {
      auto result = std::make_shared<AuthResult>();
      if (Error err = Authenticate(ctx, *result); err) return AccountReadFailed(ctx, err);
      if (!result->isLogined()) return AuthFailed();
      return next(WithAuthResult(ctx, std::move(result)), req, reply);
    };
  };
}

}  // namespace mallsvc::common::user::auth
