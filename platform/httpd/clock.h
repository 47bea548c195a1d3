// The HTTP server's clock: the steady clock that every deadline of the
// server is on, the time point that stands for "never" (no deadline, no
// wake-up), and what gives the time to a step that runs a handler.
#pragma once

#include <chrono>
#include <functional>

namespace mallsvc::platform::httpd {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// The current time, asked by a step each time it decides (a handler runs
// between two of them): Clock::now in the server, given times in tests.
using NowFn = std::function<Clock::time_point()>;

}  // namespace mallsvc::platform::httpd
