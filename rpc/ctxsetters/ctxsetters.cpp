/*
 * Derives a new context for each stored value, so a caller has to keep the returned one or the
 * value is lost.
 */
#include "rpc/ctxsetters/ctxsetters.h"

#include <utility>

namespace mallsvc::rpc::ctxsetters {

Context WithMethodName(const Context& ctx, std::string name) {
  return ctx.WithValue(kMethodNameKey, std::move(name));
}

Context WithServiceName(const Context& ctx, std::string name) {
  return ctx.WithValue(kServiceNameKey, std::move(name));
}

Context WithPackageName(const Context& ctx, std::string name) {
  return ctx.WithValue(kPackageNameKey, std::move(name));
}

Context WithStatusCode(const Context& ctx, int status) {
  // Stored as text because StatusCode() looks up a std::string; an int here would not be found.
  return ctx.WithValue(kStatusCodeKey, std::to_string(status));
}

Context WithResponseWriter(const Context& ctx, platform::httpd::ResponseWriter* w) {
  return ctx.WithValue(kResponseWriterKey, w);
}

}  // namespace mallsvc::rpc::ctxsetters
