/*
 * Checks the area clock against a fake present time and the big-area tables against each other.
 * The two subjects meet where the shift table here has a row that the big-area package's own table
 * lacks.
 */
#include "common/timezone/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/big_area/zv_bigarea.h"
#include "common/bigarea.h"

namespace mallsvc::common {
namespace {

using util::time_util::FakeClock;
using util::time_util::Time;

TEST(GetCurTime, ShiftsTheUtc8ClockByTheAreaHours) {
  const Time noon = Time::Date(2024, 5, 6, 12, 0, 0, 0, util::time_util::UTC());
  // Fixes the present at noon UTC, which is 20:00 on the UTC+8 clock, so the results don't depend
  // on when the test runs.
  FakeClock clock(noon);
  struct Case {
    std::string code;
    std::string want;
  };
  // From 20:00, "es" moves by -14 hours to 06:00, "pt" by -11 to 09:00 and "id" by -1 to 19:00.
  // "ES", "xx" and the empty code have no row and stay at 20:00. All print +0800, since the zone
  // isn't changed.
  const Case cases[] = {
      {"es", "2024-05-06 06:00:00 +0800 UTC"}, {"pt", "2024-05-06 09:00:00 +0800 UTC"},
      {"id", "2024-05-06 19:00:00 +0800 UTC"}, {"th", "2024-05-06 19:00:00 +0800 UTC"},
      {"cn", "2024-05-06 20:00:00 +0800 UTC"}, {"ja", "2024-05-06 20:00:00 +0800 UTC"},
      {"ES", "2024-05-06 20:00:00 +0800 UTC"}, {"xx", "2024-05-06 20:00:00 +0800 UTC"},
      {"", "2024-05-06 20:00:00 +0800 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Time t = timezone::GetCurTime(c.code);
    EXPECT_EQ(t.String(), c.want);
    EXPECT_EQ(t.zone().name, "UTC");
    EXPECT_EQ(t.zone().offset_seconds, 8 * 3600);
    // The same clock at a given instant, whatever the time now.
    clock.Advance(std::chrono::hours(30));
    EXPECT_EQ(timezone::AreaTime(c.code, noon), t);
    // Without this reset the next area would start 30 hours late.
    clock.Set(noon);
  }
  // "es" is shifted although the big-area table has no row for it.
  EXPECT_FALSE(big_area::TimeZoneOffset().contains("es"));
  EXPECT_EQ(timezone::TimeZoneOffset().at("es"), -14);
}

TEST(BigArea, TablesAndText) {
  EXPECT_EQ(big_area::BigAreaMap().size(), 12u);
  EXPECT_EQ(big_area::BigAreaMap().at(BigArea{10}), "ja");
  EXPECT_EQ(big_area::BigAreaMap().at(big_area::ID), "id");
  EXPECT_FALSE(big_area::BigAreaMap().contains(BigArea{0}));
  EXPECT_FALSE(big_area::BigAreaMap().contains(BigArea{13}));
  // Walks the id-to-code table and looks each code up in the reverse one, so a row added to the
  // first alone fails in `at`.
  for (const auto& [id, code] : big_area::BigAreaMap()) {
    SCOPED_TRACE(code);
    EXPECT_EQ(big_area::BigAreaStrToIDMap().at(code), id);
  }
  EXPECT_EQ(big_area::BigAreaStrToIDMap().at("ja"), big_area::JP);
  EXPECT_EQ(String(big_area::ES), "12");
  EXPECT_EQ(String(big_area::ID), "5");
  EXPECT_EQ(String(big_area::INVALID), "0");
  // One row fewer than the 12 areas: "es" is the one checked as missing above.
  EXPECT_EQ(big_area::TimeZoneOffset().size(), 11u);
  EXPECT_EQ(big_area::useCoinIconAreaSet(), (std::set<BigArea>{big_area::PT, big_area::ES}));
}

}  // namespace
}  // namespace mallsvc::common
