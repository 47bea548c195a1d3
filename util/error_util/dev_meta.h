// The troubleshooting metadata that the "dev" environment adds to built errors.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::util::error_util {

// Sets the environment name (`env.env` of the settings) that the error
// builders look at; only "dev" changes what they build. Called once at
// start-up, before serving; empty until then.
void SetEnvironment(std::string_view env);

namespace internal {

// `err` with "New Error: <site>" = `record` when the environment is exactly
// "dev", else `err` unchanged. `err` is an RPC error.
Error AddDevMeta(const Error& err, const std::string& site, std::string record);

}  // namespace internal
}  // namespace mallsvc::util::error_util
