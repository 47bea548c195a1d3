#include "util/time_util/time_util.h"

#include <algorithm>

namespace mallsvc::util::time_util {

std::pair<Time, Time> WeekIntervalTime(const Time& now, int64_t week) {
  const int weekday = static_cast<int>(now.WeekdayOf());
  int64_t offset = static_cast<int>(Weekday::kMonday) - weekday;
  if (offset > 0) offset = -6;  // Sunday
  // Far beyond any calendar a caller can mean; keeps the day count in range.
  week = std::clamp<int64_t>(week, -1'000'000, 1'000'000);
  const int64_t first = now.Day() + offset + 7 * week;
  return {Time::Date(now.Year(), now.Month(), first, 0, 0, 0, 0, now.zone()),
          Time::Date(now.Year(), now.Month(), first + 6, 23, 59, 59, 0, now.zone())};
}

Time GetCurMonthLastDayTime(const Time& now) {
  return Time::Date(now.Year(), now.Month() + 1, 0, 23, 59, 59, 0, now.zone());
}

}  // namespace mallsvc::util::time_util
