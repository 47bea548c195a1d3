// The answer of a call whose handler has no behaviour yet.
#pragma once

#include <string_view>

#include "util/error.h"

namespace mallsvc::business::api {

// RPC error "unimplemented" (HTTP 501) with the message
// "<method> is not implemented".
Error Unimplemented(std::string_view method);

}  // namespace mallsvc::business::api
