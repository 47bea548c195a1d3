#include "util/rpc_util/http_request.h"

#include <utility>

#include "util/log.h"

namespace mallsvc::util::rpc_util {
namespace {

constexpr char kRpcHTTPRequestKey[] = "rpc_util:rpcHTTPRequestKey";

}  // namespace

httpd::Handler WithHTTPRequest(httpd::Handler base) {
  return [base = std::move(base)](const Context& ctx, httpd::ResponseWriter& w,
                                  const httpd::Request& r) { base(SetHTTPRequest(ctx, &r), w, r); };
}

Context SetHTTPRequest(const Context& ctx, const httpd::Request* r) {
  return ctx.WithValue(kRpcHTTPRequestKey, r);
}

const httpd::Request* GetHTTPRequest(const Context& ctx) {
  const std::any* v = ctx.Find(kRpcHTTPRequestKey);
  if (v != nullptr) {
    if (auto* const* r = std::any_cast<const httpd::Request*>(v); r && *r) return *r;
  }
  log::Debug("rpc_util.GetHTTPRequest:", "<nil>");
  return nullptr;
}

}  // namespace mallsvc::util::rpc_util
