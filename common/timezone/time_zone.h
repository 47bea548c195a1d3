// The area clock: the current time as a big area's wall clock reads it.
//
//   Time t = GetCurTime("id");   // calendar fields on the UTC+7 clock
//   auto [start, end] = util::time_util::WeekIntervalTime(t, 0);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/time_util/clock.h"

namespace mallsvc::common::timezone {

inline constexpr int64_t DefaultOffset = 0;
inline constexpr int64_t HoursPerDay = 24;

// The fixed zone 8 hours east of UTC, named "UTC".
const util::time_util::Zone& UTC8();

// Hours added to the UTC+8 clock per big-area code (12 rows).
const std::map<std::string, int64_t, std::less<>>& TimeZoneOffset();

// The instant `at` in UTC8, moved by the area's hours when `code` has a row
// in TimeZoneOffset (exact, case-sensitive match), else unshifted. The
// calendar fields of the result read as the area's local clock at `at`; the
// instant itself is not `at` and serves only for calendar boundaries.
util::time_util::Time AreaTime(std::string_view code, const util::time_util::Time& at);

// AreaTime of the current instant (util::time_util::Now()).
util::time_util::Time GetCurTime(std::string_view code);

}  // namespace mallsvc::common::timezone
