// Readers of the values that an RPC server puts into each request's context
// (see rpc/ctxsetters/ctxsetters.h for the setters).
//
//   if (std::optional<std::string> method = rpc::MethodName(ctx)) ...
#pragma once

#include <optional>
#include <string>

#include "util/context.h"

namespace mallsvc::platform::httpd {
class ResponseWriter;
}

namespace mallsvc::rpc {

// The method name, or nullopt when the context holds none (or a value of
// another type under its key). Likewise for the others.
std::optional<std::string> MethodName(const Context& ctx);
std::optional<std::string> ServiceName(const Context& ctx);
std::optional<std::string> PackageName(const Context& ctx);
// The HTTP status as decimal text ("200").
std::optional<std::string> StatusCode(const Context& ctx);
// The response writer of the request, or null.
platform::httpd::ResponseWriter* GetResponseWriter(const Context& ctx);

}  // namespace mallsvc::rpc
