// Week and month boundaries on the calendar of a time's own zone.
//
//   auto [monday, sunday] = WeekIntervalTime(GetCurTime("id"), 0);
//   Time month_end = GetCurMonthLastDayTime(GetCurTime("id"));
#pragma once

#include <cstdint>
#include <utility>

#include "util/time_util/clock.h"

namespace mallsvc::util::time_util {

// Monday 00:00:00 and Sunday 23:59:59 (nanoseconds 0) of the week that lies
// `week` weeks from the week of `now` (0 its own, 1 the next, -1 the one
// before); weeks run Monday to Sunday, so a Sunday belongs to the week that
// began six days before. Both results are in the zone of `now`.
std::pair<Time, Time> WeekIntervalTime(const Time& now, int64_t week);

// The last day of the month of `now` at 23:59:59 (nanoseconds 0), in its zone.
Time GetCurMonthLastDayTime(const Time& now);

}  // namespace mallsvc::util::time_util
