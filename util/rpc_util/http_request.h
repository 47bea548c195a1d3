// The raw HTTP request in the request context.
//
// `WithHTTPRequest` wraps a handler so that every context it sees holds the
// request as the HTTP server received it; `GetHTTPRequest` reads it back, for
// example to look at headers deep inside an RPC call:
//
//   router.Handle("/go/Mall/", WithHTTPRequest(rpc_server));
//   if (const platform::httpd::Request* r = GetHTTPRequest(ctx)) token =
//   r->header.Get("User-Token");
#pragma once

#include "platform/httpd/response_writer.h"
#include "util/context.h"

namespace mallsvc::util::rpc_util {

// The handler that calls `base` with the request's context extended by the
// request itself.
platform::httpd::Handler WithHTTPRequest(platform::httpd::Handler base);

// `ctx` with `r` stored as the raw request (non-owning: `r` must outlive every
// use of the context, as it does while the request is served).
Context SetHTTPRequest(const Context& ctx, const platform::httpd::Request* r);

// The raw request stored in `ctx`, or null; when there is none, logs
// "rpc_util.GetHTTPRequest: <nil>" at DEBG level.
const platform::httpd::Request* GetHTTPRequest(const Context& ctx);

}  // namespace mallsvc::util::rpc_util
