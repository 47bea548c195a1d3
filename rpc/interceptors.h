// Service methods as values, and interceptors that wrap them.
//
// A `Method` takes the request (any type; the server passes a pointer to its
// request message) and fills `reply` (any type; empty = no reply at all).
// An `Interceptor` wraps a `Method` in another one. `ChainInterceptors` joins
// several so that the first one is the outermost:
//
//   Interceptor chain = ChainInterceptors({logging, auth});
//   Method wrapped = chain(call_service);  // logging runs first, then auth
//   Error err = wrapped(ctx, std::any(&request), reply);
#pragma once

#include <any>
#include <functional>
#include <vector>

#include "util/context.h"
#include "util/error.h"

namespace mallsvc::rpc {

using Method = std::function<Error(const Context& ctx, const std::any& req, std::any& reply)>;
using Interceptor = std::function<Method(Method next)>;

// One interceptor made of `interceptors` with the empty entries dropped: an
// empty one when none is left, the entry itself when one is left, else a chain
// in which the first entry is the outermost wrapper.
Interceptor ChainInterceptors(std::vector<Interceptor> interceptors);

}  // namespace mallsvc::rpc
