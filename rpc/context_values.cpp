/*
 * Reads back the request values that the ctxsetters functions store, using the same key constants
 * and the same value types, so a key or type changed on one side alone makes the value look
 * absent.
 */
#include "rpc/context_values.h"

#include "rpc/ctxsetters/ctxsetters.h"

namespace mallsvc::rpc {
namespace {

std::optional<std::string> Text(const Context& ctx, const char* key) {
  if (const std::string* v = ctx.Value<std::string>(key)) return *v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MethodName(const Context& ctx) {
  return Text(ctx, ctxsetters::kMethodNameKey);
}
std::optional<std::string> ServiceName(const Context& ctx) {
  return Text(ctx, ctxsetters::kServiceNameKey);
}
std::optional<std::string> PackageName(const Context& ctx) {
  return Text(ctx, ctxsetters::kPackageNameKey);
}
std::optional<std::string> StatusCode(const Context& ctx) {
  return Text(ctx, ctxsetters::kStatusCodeKey);
}

platform::httpd::ResponseWriter* GetResponseWriter(const Context& ctx) {
  // The stored value is itself a pointer, so the lookup yields a pointer to that pointer.
  auto* const* w = ctx.Value<platform::httpd::ResponseWriter*>(ctxsetters::kResponseWriterKey);
  return w ? *w : nullptr;
}

}  // namespace mallsvc::rpc
