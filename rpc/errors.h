// RPC errors: a code from a fixed set, a message and text metadata.
//
// An RPC error is an ordinary `Error` whose text is the message alone. It is
// immutable: `WithMeta` returns a new error. A wrapped RPC error keeps a cause
// that only `Cause()` reaches; code, message and metadata come from the wrapper.
//
//   Error err = rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
//   rpc::ErrorCodeOf(err);                            // "unauthenticated"
//   if (const rpc::RpcError* re = err.As<rpc::RpcError>()) meta = re->GetMeta("argument");
//
// Which builder to use:
// - Handlers and services build the errors a caller sees with the builders of
//   util/error_util, which also log where the error was made:
//   `error_util::InvalidParam` for bad input and refusals meant for the user
//   (code "invalid_argument"), `error_util::InternalError` for failures of the
//   service itself (code "internal"). A cause from below (database, cache) is
//   passed to them as a value for the log, never shown to the caller.
// - `NewError` with a fixed code is for the RPC layer and its interceptors
//   (e.g. "unauthenticated" from the authenticator) and for a handler's answer
//   that is not a failure of its own ("unimplemented").
// - `InternalError(msg)`, `InternalErrorWith`, `WrapError` and `WithMeta` are
//   the RPC runtime's own: they turn a plain error into the reply's error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::rpc {

using ErrorCode = std::string;

inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kMalformed = "malformed";
inline constexpr std::string_view kDeadlineExceeded = "deadline_exceeded";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kBadRoute = "bad_route";
inline constexpr std::string_view kAlreadyExists = "already_exists";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kUnauthenticated = "unauthenticated";
inline constexpr std::string_view kResourceExhausted = "resource_exhausted";
inline constexpr std::string_view kFailedPrecondition = "failed_precondition";
inline constexpr std::string_view kAborted = "aborted";
inline constexpr std::string_view kOutOfRange = "out_of_range";
inline constexpr std::string_view kUnimplemented = "unimplemented";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kDataLoss = "data_loss";
inline constexpr std::string_view kNoError = "";

using Meta = std::map<std::string, std::string>;

// The RPC error interface, implemented by the plain and the wrapped error.
class RpcError : public ErrorBase {
 public:
  virtual const std::string& Code() const = 0;
  virtual const std::string& Msg() const = 0;
  // Value under `key`, or "" when absent.
  std::string GetMeta(std::string_view key) const;
  // The whole metadata map; null when none was ever added.
  virtual const std::shared_ptr<const Meta>& MetaMap() const = 0;
  // A new error equal to this one with `key` set to `value`.
  virtual Error WithMeta(std::string key, std::string value) const = 0;
  std::string Text() const override { return Msg(); }
};

// HTTP status of `code`, 0 for an invalid code ("" maps to 200).
int ServerHTTPStatusFromErrorCode(std::string_view code);
bool IsValidErrorCode(std::string_view code);

// A plain RPC error. An invalid code gives code "internal" and the message
// "invalid error type <code>".
Error NewError(std::string_view code, std::string msg);
// NewError(kInternal, msg).
Error InternalError(std::string msg);
// An RPC error `wrapper` that keeps `cause` reachable through Cause(). Throws
// Panic when `wrapper` holds no RPC error.
Error WrapError(const Error& wrapper, Error cause);
// Code "internal", message = cause text, meta "cause" = the cause's type name,
// cause kept. `cause` must be set.
Error InternalErrorWith(Error cause);

// `err` with one more metadata entry; `err` must hold an RPC error at its top.
Error WithMeta(const Error& err, std::string key, std::string value);

// The code of the first RPC error in `err` and its causes; "" when there is
// none (a null error included).
ErrorCode ErrorCodeOf(const Error& err);

}  // namespace mallsvc::rpc
