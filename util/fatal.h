// Fatal start-up errors and stack traces.
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::util {

// The current thread's stack as text, one frame per line, skipping `skip`
// frames above the caller.
std::string StackTrace(int skip = 0);

// Writes `text`, a line feed and the stack trace to standard error and ends
// the process with status 2. Used for every fatal start-up error.
[[noreturn]] void FatalStartup(std::string_view text);

}  // namespace mallsvc::util
