// The troubleshooting metadata that the "dev" environment adds to built errors.
#pragma once

#include <string>

#include "util/error.h"

namespace mallsvc::util::error_util::internal {

// `err` with "New Error: <site>" = `record` when `env.env` is exactly "dev",
// else `err` unchanged. `err` is an RPC error.
Error AddDevMeta(const Error& err, const std::string& site, std::string record);

}  // namespace mallsvc::util::error_util::internal
