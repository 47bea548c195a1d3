/*
 * Checks calendar reading, field carrying, the fake clock, and the week and month bounds built on
 * them. Expected times are mostly written as the output of String, so one comparison covers the
 * fields, the offset and the zone's name. The fake clock is process-wide, so its tests use inner
 * scopes to end one clock before the next reading or the next clock.
 */
#include "util/time_util/time_util.h"

#include <gtest/gtest.h>

#include <string>

namespace mallsvc::util::time_util {
namespace {

// The name is only a label: this zone prints as "+0800 UTC", and the offset alone moves the
// calendar fields.
const Zone kPlus8{"UTC", 8 * 3600};
const Zone kMinus3{"BRT", -3 * 3600};

Time Utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0) {
  return Time::Date(y, mo, d, h, mi, s, 0, UTC());
}

TEST(Time, CalendarFieldsReadInTheOwnZone) {
  Time t = Time::FromUnix(1705262400, 123000000);  // 2024-01-14 20:00:00.123 UTC, a Sunday
  EXPECT_EQ(t.String(), "2024-01-14 20:00:00.123 +0000 UTC");
  EXPECT_EQ(t.WeekdayOf(), Weekday::kSunday);
  Time local = t.In(kPlus8);
  // Equal compares the instants, whereas == would also compare the zones and fail here.
  EXPECT_TRUE(local.Equal(t));
  EXPECT_EQ(local.String(), "2024-01-15 04:00:00.123 +0800 UTC");
  // Eight hours after 20:00 on Sunday is 04:00 on Monday, so the weekday has to come from the
  // zone's clock and not from UTC.
  EXPECT_EQ(local.WeekdayOf(), Weekday::kMonday);
  EXPECT_EQ(t.In(kMinus3).String(), "2024-01-14 17:00:00.123 -0300 BRT");
  // One second before the epoch, where division that rounds toward zero would give the wrong day.
  EXPECT_EQ(Time::FromUnix(-1).String(), "1969-12-31 23:59:59 +0000 UTC");
}

TEST(Time, DateCarriesFieldsOutOfRange) {
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0, UTC()), Utc(2024, 2, 29));
  EXPECT_EQ(Time::Date(2023, 13, 1, 0, 0, 0, 0, UTC()), Utc(2024, 1, 1));
  EXPECT_EQ(Time::Date(2024, 1, 0, 0, 0, 0, 0, UTC()), Utc(2023, 12, 31));
  EXPECT_EQ(Time::Date(2024, 0, 1, 0, 0, 0, 0, UTC()), Utc(2023, 12, 1));
  // Hour 24 carries into the next day and second 60 into the next minute, giving 00:01:00 on 2
  // January.
  EXPECT_EQ(Time::Date(2024, 1, 1, 24, 0, 60, 0, UTC()), Utc(2024, 1, 2, 0, 1, 0));
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 0, 0, 0, kPlus8).Unix(), Utc(2023, 12, 31, 16).Unix());
}

TEST(Time, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  // The zero time is an instant, so showing it in another zone does not change the answer.
  EXPECT_TRUE(zero.In(kPlus8).IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(Time, FakeClockReplacesNow) {
  {
    FakeClock clock(Utc(2024, 2, 29, 12));
    EXPECT_EQ(Now().Unix(), 1709208000);
    clock.Advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(Now().Unix(), 1709208001);
    EXPECT_EQ(Now().Nanosecond(), 500000000);
  }
  // The scope has ended, so this reads the system clock again; it holds on a machine whose date is
  // past February 2024.
  EXPECT_GT(Now().Unix(), 1709208001);
}

TEST(Time, ATickingFakeClockMovesOnAfterEachReading) {
  {
    // Starts one nanosecond before a full second, so a single tick crosses the boundary.
    FakeClock clock(Time::FromUnix(1709208000, 999'999'999));
    clock.TickEachReading(std::chrono::nanoseconds(1));
    EXPECT_EQ(Now().Unix(), 1709208000);
    EXPECT_EQ(Now().Unix(), 1709208001);  // the second boundary between two readings
    // The third reading: the first gave 999999999 and the second 0 of the next second.
    EXPECT_EQ(Now().Nanosecond(), 1);
    clock.TickEachReading(std::chrono::nanoseconds(0));
    // The reading before had already moved the clock to 2, and with the step at 0 it stays there.
    EXPECT_EQ(Now().Nanosecond(), 2);
    EXPECT_EQ(Now().Nanosecond(), 2);
    // Left ticking on purpose when the scope ends, so that the clock below shows the step was
    // cleared.
    clock.TickEachReading(std::chrono::seconds(1));
  }
  // A new fake clock does not tick.
  FakeClock clock(Time::FromUnix(5));
  EXPECT_EQ(Now().Unix(), 5);
  EXPECT_EQ(Now().Unix(), 5);
}

struct WeekCase {
  std::string name;
  Time now;
  int64_t week;
  std::string start;
  std::string end;
};

TEST(WeekIntervalTime, Cases) {
  // The start is the day of the month, less the days since Monday, plus 7 for each week. Sunday 14
  // January goes back six days to the 8th. Saturday 30 December with week 1 gives 30 - 5 + 7 = 32,
  // which carries to 1 January. In the negative zone, 01:00 UTC on Monday the 8th is still 22:00
  // on Sunday the 7th, so the week starts on the 1st.
  const WeekCase cases[] = {
      {"wednesday afternoon", Utc(2024, 1, 10, 15, 30), 0, "2024-01-08 00:00:00 +0000 UTC",
       "2024-01-14 23:59:59 +0000 UTC"},
      {"sunday belongs to the week before", Utc(2024, 1, 14, 23, 59, 59), 0,
       "2024-01-08 00:00:00 +0000 UTC", "2024-01-14 23:59:59 +0000 UTC"},
      {"monday midnight", Utc(2024, 1, 8), 0, "2024-01-08 00:00:00 +0000 UTC",
       "2024-01-14 23:59:59 +0000 UTC"},
      {"next week across the year", Utc(2023, 12, 30, 10), 1, "2024-01-01 00:00:00 +0000 UTC",
       "2024-01-07 23:59:59 +0000 UTC"},
      {"week before", Utc(2023, 12, 30, 10), -1, "2023-12-18 00:00:00 +0000 UTC",
       "2023-12-24 23:59:59 +0000 UTC"},
      {"leap day", Utc(2024, 2, 29, 8), 0, "2024-02-26 00:00:00 +0000 UTC",
       "2024-03-03 23:59:59 +0000 UTC"},
      {"local monday, utc sunday", Utc(2024, 1, 14, 20).In(kPlus8), 0,
       "2024-01-15 00:00:00 +0800 UTC", "2024-01-21 23:59:59 +0800 UTC"},
      {"negative zone", Utc(2024, 1, 8, 1).In(kMinus3), 0, "2024-01-01 00:00:00 -0300 BRT",
       "2024-01-07 23:59:59 -0300 BRT"},
      {"nanoseconds dropped", Time::FromUnix(1704931200, 999).In(kPlus8), 2,
       "2024-01-22 00:00:00 +0800 UTC", "2024-01-28 23:59:59 +0800 UTC"},
  };
  for (const WeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [start, end] = WeekIntervalTime(c.now, c.week);
    EXPECT_EQ(start.String(), c.start);
    EXPECT_EQ(end.String(), c.end);
    // The bounds must keep the caller's zone, or their midnight would be that of another place.
    EXPECT_EQ(start.zone(), c.now.zone());
    EXPECT_EQ(start.WeekdayOf(), Weekday::kMonday);
    EXPECT_EQ(end.WeekdayOf(), Weekday::kSunday);
  }
}

TEST(GetCurMonthLastDayTime, Cases) {
  struct Case {
    Time now;
    std::string want;
  };
  // The last day is found as day 0 of the next month, so December asks for month 13. The year 2000
  // is a leap year and 1900 is not, as centuries must divide by 400. In the last row, midnight UTC
  // on 1 January is still 21:00 on 31 December at -3.
  const Case cases[] = {
      {Utc(2024, 1, 31, 23, 59, 59), "2024-01-31 23:59:59 +0000 UTC"},
      {Utc(2024, 2, 10, 5), "2024-02-29 23:59:59 +0000 UTC"},
      {Utc(2023, 2, 10, 5), "2023-02-28 23:59:59 +0000 UTC"},
      {Utc(2000, 2, 1), "2000-02-29 23:59:59 +0000 UTC"},
      {Utc(1900, 2, 1), "1900-02-28 23:59:59 +0000 UTC"},
      {Utc(2023, 12, 5), "2023-12-31 23:59:59 +0000 UTC"},
      {Utc(2023, 4, 30, 12), "2023-04-30 23:59:59 +0000 UTC"},
      // 2024-01-31 20:00 UTC is 1 February on the +8 clock.
      {Utc(2024, 1, 31, 20).In(kPlus8), "2024-02-29 23:59:59 +0800 UTC"},
      {Time::FromUnix(1704067200, 5).In(kMinus3), "2023-12-31 23:59:59 -0300 BRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(GetCurMonthLastDayTime(c.now).String(), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::util::time_util
