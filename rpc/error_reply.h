// Error replies of the RPC server (rpc/server.h), and the errors it makes
// itself.
//
// Every failure of a request ends in `WriteError`: it finds the RPC error in
// the error's chain (or makes an "internal" one), writes it as JSON with the
// status of its code (or the legacy error body when the request asks for
// it, rpc/legacy_envelope.h) and calls the `Error` and `ResponseSent` hooks.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpd/request.h"
#include "platform/httpd/response_writer.h"
#include "rpc/errors.h"
#include "rpc/hooks.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::rpc {

// Longest message, in bytes, that an error body carries.
inline constexpr size_t kMaxErrorMessageBytes = 1'000'000;

// The body written when an error body cannot be built (90 bytes).
inline constexpr std::string_view kUnserializableErrorBody =
    R"({"type": "internal", "msg": "There was an error but it could not be serialized into JSON"})";

using Hooks = std::optional<ServerHooks>;

// The hooks' callbacks, each skipped when absent (the context then goes on
// unchanged).
Context CallResponsePrepared(const Context& ctx, const Hooks& hooks);
Context CallError(const Context& ctx, const Hooks& hooks, const Error& rpc_err);
void CallResponseSent(const Context& ctx, const Hooks& hooks);

// Writes the error reply for `err` (RPC error or not) to request `r` as
// described above.
void WriteError(const Context& ctx, const platform::httpd::Request& r,
                platform::httpd::ResponseWriter& w, const Error& err, const Hooks& hooks);

// The JSON error body of `err`: {"code":..,"msg":..,"meta":{..}} with the
// message cut to kMaxErrorMessageBytes at a UTF-8 boundary, the metadata in
// ascending key order and left out when empty.
std::string MarshalErrorToJSON(const RpcError& err);

// An "internal" error with the message "<prefix>: <failure text>" and the
// metadata "cause" naming the wrapping error's type; `failure` stays
// reachable as the cause of the cause.
Error WrapInternal(Error failure, std::string prefix);

// The error that reports an abort: code "internal", message `msg`, text
// "<msg>: <cause text>", never any metadata (WithMeta gives it back
// unchanged), `cause` reachable through Cause().
Error InternalWithCause(std::string msg, Error cause);

// The cause of an abort carried by `abort`: the error of a `Panic` built from
// an error; otherwise an error with the text "panic: <what>", which is also
// logged at ERR level.
Error ErrFromPanic(const std::exception_ptr& abort);

}  // namespace mallsvc::rpc
