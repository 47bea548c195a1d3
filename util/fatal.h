// Fatal start-up errors (and, through util/stack_trace.h, stack traces).
#pragma once

#include <string>
#include <string_view>

#include "util/stack_trace.h"

namespace mallsvc::util {

// Writes `text`, a line feed and the stack trace to standard error, after the
// lines logged before it (log::WriteLast, whose wait is bounded), and ends
// the process with status 2. Used for every fatal start-up error.
[[noreturn]] void FatalStartup(std::string_view text);

}  // namespace mallsvc::util
