// The error builder for failures of the service itself.
//
//   return error_util::InternalError("APIGetList", "get user lang err", uid, err);
//
// gives an RPC error with code "internal" and the message "<module>: <reason>"
// with colons and blanks trimmed from both ends, and logs at ERR level where
// it was made, the context record of the message and values, and the stack,
// unless the call that the thread serves has lost its client
// (rpc::ServedCallCancelled: nothing is logged then).
// With `env.env` = "dev" the error also carries the metadata entry
// "New Error: <call site>" = <record>.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/error_util/log_error.h"

namespace mallsvc::util::error_util {

namespace internal {
Error InternalErrorWithExtra(Where module_prefix, std::string_view reason,
                             const boost::json::array& params);
}  // namespace internal

// An RPC error with code "internal" (see above). `values` are troubleshooting
// values for the log (see log_error.h). Never fails.
template <typename... Args>
Error InternalError(Where module_prefix, std::string_view reason, const Args&... values) {
  return internal::InternalErrorWithExtra(module_prefix, reason, ToParams(values...));
}

}  // namespace mallsvc::util::error_util
