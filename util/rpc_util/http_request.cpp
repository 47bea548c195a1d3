/*
 * Carries the raw HTTP request through a Context under one private key: the wrapper stores a
 * pointer before it calls the base handler, and the getter looks up the same key.
 */
#include "util/rpc_util/http_request.h"

#include <utility>

#include "util/log.h"
#include "util/repeat_log.h"

namespace mallsvc::util::rpc_util {
namespace {

constexpr char kRpcHTTPRequestKey[] = "rpc_util:rpcHTTPRequestKey";

}  // namespace

platform::httpd::Handler WithHTTPRequest(platform::httpd::Handler base) {
  return [base = std::move(base)](const Context& ctx, platform::httpd::ResponseWriter& w,
                                  const platform::httpd::Request& r) {
    base(SetHTTPRequest(ctx, &r), w, r);
  };
}

Context SetHTTPRequest(const Context& ctx, const platform::httpd::Request* r) {
  return ctx.WithValue(kRpcHTTPRequestKey, r);
}

const platform::httpd::Request* GetHTTPRequest(const Context& ctx) {
  const std::any* v = ctx.Find(kRpcHTTPRequestKey);
  if (v != nullptr) {
    // The cast must name exactly the stored pointer type, const included, or it yields null.
    if (auto* const* r = std::any_cast<const platform::httpd::Request*>(v); r && *r) return *r;
  }
  util::LogBounded(log::Level::kDebug, "rpc_util.GetHTTPRequest: <nil>");
  return nullptr;
}

}  // namespace mallsvc::util::rpc_util
