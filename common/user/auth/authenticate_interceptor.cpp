#include <algorithm>
#include <string>
#include <vector>

#include "common/user/auth/user_req_auth.h"
#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "util/log.h"
#include "util/strings/ascii.h"

namespace mallsvc::common::user::auth {

rpc::Interceptor UserReqAuth::GetAuthenticateInterceptor(
    const std::vector<std::string>& excluded_methods) const {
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
  return [exempt](rpc::Method next) -> rpc::Method {
    return [exempt, next](const Context& ctx, const std::any& req, std::any& reply) -> Error {
      // No caller is authenticated yet: every call lacks a token detail.
      const std::optional<std::string> method = rpc::MethodName(ctx);
      if (!method) {
        throw Panic("UserReqAuth: GetAuthenticateInterceptor: interceptor: method name missing");
      }
      if (std::find(exempt.begin(), exempt.end(), *method) != exempt.end()) {
        return next(ctx, req, reply);
      }
      log::Err("UserReqAuth: GetAuthenticateInterceptor: Auth Failed");
      return rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
    };
  };
}

}  // namespace mallsvc::common::user::auth
