// Setters of the values that an RPC server puts into each request's context.
//
// The keys are private to the RPC runtime; read the values back with the
// readers in rpc/context_values.h. Each setter gives a new context; the given
// one is unchanged.
//
//   ctx = ctxsetters::WithServiceName(ctx, "Mall");
//   ctx = ctxsetters::WithStatusCode(ctx, 404);  // StatusCode(ctx) gives "404"
#pragma once

#include <string>

#include "util/context.h"

namespace mallsvc::platform::httpd {
class ResponseWriter;
}

namespace mallsvc::rpc::ctxsetters {

// Context keys of the RPC runtime.
inline constexpr char kMethodNameKey[] = "rpc.contextKey:methodName";
inline constexpr char kServiceNameKey[] = "rpc.contextKey:serviceName";
inline constexpr char kPackageNameKey[] = "rpc.contextKey:packageName";
inline constexpr char kStatusCodeKey[] = "rpc.contextKey:statusCode";
inline constexpr char kResponseWriterKey[] = "rpc.contextKey:responseWriter";

Context WithMethodName(const Context& ctx, std::string name);
Context WithServiceName(const Context& ctx, std::string name);
Context WithPackageName(const Context& ctx, std::string name);
// Stores the status as decimal text ("200").
Context WithStatusCode(const Context& ctx, int status);
// Stores a non-owning pointer; the writer must outlive the request.
Context WithResponseWriter(const Context& ctx, platform::httpd::ResponseWriter* w);

}  // namespace mallsvc::rpc::ctxsetters
