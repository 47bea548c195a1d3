// The error builder for bad input and refusals meant for the user.
//
//   return error_util::InvalidParam("tab_id", "must be positive", req_tab_id);
//
// gives an RPC error with code "invalid_argument", the message "<field>
// <reason>" with white space trimmed from both ends and the metadata
// "argument" = <field>, and logs at ERR level where it was made (and the
// cause's kind, util/repeat_log.h) and the context record (no stack); the repeats of a call site and cause kind (the
// first `Error` among the values) are counted (util/repeat_log.h). With `env.env` = "dev" the error also carries
// "New Error: <call site>" = <record>.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/error_util/log_error.h"

namespace mallsvc::util::error_util {

namespace internal {
Error InvalidParamWithExtra(Where field, std::string_view reason, const boost::json::array& params,
                            const Error& cause);
}  // namespace internal

// An RPC error with code "invalid_argument" (see above). `values` are
// troubleshooting values for the log (see log_error.h). Never fails.
template <typename... Args>
Error InvalidParam(Where field, std::string_view reason, const Args&... values) {
  return internal::InvalidParamWithExtra(field, reason, ToParams(values...), FirstError(values...));
}

}  // namespace mallsvc::util::error_util
