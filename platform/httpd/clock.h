// The HTTP server's clock: the steady clock that every deadline of the
// server is on, and the time point that stands for "never" (no deadline, no
// wake-up).
#pragma once

#include <chrono>

namespace mallsvc::platform::httpd {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

}  // namespace mallsvc::platform::httpd
