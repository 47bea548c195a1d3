/*
 * Pins down how limited-purchase offers are keyed, counted and timed, first through the free
 * functions and then through the service on a fake Redis and database. An offer's area picks a
 * clock, the clock gives the cycle parts, the parts name a Redis counter, and the counter's value
 * is taken off the quota to give the number left. Keys and refresh times are spelled out
 * literally, so a change of format fails here. The state tests share a fixture whose clock starts
 * at kNow and whose database finds nothing, so counting its calls tells a cache hit from a miss.
 */
#include "mall/business/service/limited_purchase_svc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/timezone/time_zone.h"
#include "orm/quelm/fake_executor.h"
#include "orm/table/json.h"
#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/redis_util/fake_client.h"
#include "util/redis_util/memo_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using testenv::IsOk;

namespace lp = limited_purchase;
using util::time_util::FakeClock;
using util::time_util::Now;
using util::time_util::Time;

// Monday 30 December 2024, 02:00:00 UTC: 10:00 on the "en" clock (UTC+8,
// ISO week 1 of 2025) and Sunday 29 December 23:00 on the "pt" clock (-11 h,
// ISO week 52 of 2024).
constexpr int64_t kNow = 1735524000;

// Both cycles default to 1, which is daily, and an end of 0 leaves the offer open-ended. The fixed
// values recur in expected texts below, such as cid 300 in the counter keys and weight -2 in the
// JSON, so changing one here means changing those too.
lp::Activity MakeActivity(std::string area, int64_t start, int64_t end, int64_t sales,
                          int64_t sales_per, int8_t cycle = 1, int8_t cycle_per = 1) {
  lp::Activity a;
  a.ID = 9;
  a.ActivityName = "spring";
  a.Cid = 300;
  a.CycleType = cycle;
  a.SalesNum = sales;
  a.CyclePerType = cycle_per;
  a.SalesPerNum = sales_per;
  a.BigareaID = std::move(area);
  a.Weight = -2;
  a.ActivityStartTime = start;
  a.ActivityEndTime = end;
  // The two times differ so that swapped columns would show up in the expected JSON.
  a.CreateTime = 11;
  a.UpdateTime = 12;
  return a;
}

// The year and week follow ISO 8601, where a week belongs to the year that holds its Thursday,
// while month and day stay those of the calendar. Monday 30 December 2024 therefore gives year
// 2025 and week 1 but still month 12, day 30, and 1 January 2021, a Friday, falls in week 53 of
// 2020.
TEST(LimitedPurchaseKeys, CyclePartsUseTheIsoWeekYear) {
  struct Case {
    Time clock;
    lp::CycleParts want;
  };
  const util::time_util::Zone& z = common::timezone::UTC8();
  const std::vector<Case> cases = {
      {Time::Date(2024, 12, 30, 10, 0, 0, 0, z), {2025, 1, 12, 30}},
      {Time::Date(2024, 12, 29, 23, 0, 0, 0, z), {2024, 52, 12, 29}},
      {Time::Date(2021, 1, 1, 0, 0, 0, 0, z), {2020, 53, 1, 1}},
      {Time::Date(2021, 1, 4, 0, 0, 0, 0, z), {2021, 1, 1, 4}},
      {Time::Date(2026, 6, 15, 12, 0, 0, 0, z), {2026, 25, 6, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock.String());
    lp::CycleParts got = lp::CyclePartsOf(c.clock);
    EXPECT_EQ(got.iso_year, c.want.iso_year);
    EXPECT_EQ(got.iso_week, c.want.iso_week);
    EXPECT_EQ(got.month, c.want.month);
    EXPECT_EQ(got.day, c.want.day);
  }
}

TEST(LimitedPurchaseKeys, CounterKeysOnTheAreaClock) {
  // GetCurTime takes only an area, so the fake clock has to exist before the loop asks for the
  // time.
  FakeClock clock(Time::FromUnix(kNow));
  struct Case {
    std::string area;
    LimitType cycle;
    std::string stock;
    std::string person;
  };
  // The number 1700 is the offer's start time, so offers of one commodity with different starts
  // count apart. The stock keys carry the ISO year, which is why the monthly "en" key reads
  // 2025_12 in December 2024. The personal keys put user 77 before the commodity and carry the
  // year only in the daily form.
  const std::vector<Case> cases = {
      {"en", Daily, "string_commodity_limit_en_1700_300_2025_December_30",
       "string_commodity_limit_per_en_1700_77_300_2025_December_30"},
      {"en", Weekly, "string_commodity_limit_en_1700_300_2025_week_1",
       "string_commodity_limit_per_en_1700_77_300_week_1"},
      {"en", Monthly, "string_commodity_limit_en_1700_300_2025_12",
       "string_commodity_limit_per_en_1700_77_300_December"},
      {"en", Never, "string_commodity_limit_en_1700_300",
       "string_commodity_limit_per_en_1700_77_300"},
      {"pt", Daily, "string_commodity_limit_pt_1700_300_2024_December_29",
       "string_commodity_limit_per_pt_1700_77_300_2024_December_29"},
      {"pt", Weekly, "string_commodity_limit_pt_1700_300_2024_week_52",
       "string_commodity_limit_per_pt_1700_77_300_week_52"},
      {"pt", Monthly, "string_commodity_limit_pt_1700_300_2024_12",
       "string_commodity_limit_per_pt_1700_77_300_December"},
      {"pt", Never, "string_commodity_limit_pt_1700_300",
       "string_commodity_limit_per_pt_1700_77_300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area + " " + LimitType_Name(c.cycle));
    // One instant gives different parts per area: "en" is already at 30 December in week 1, "pt"
    // still at 29 December in week 52.
    lp::CycleParts parts = lp::CyclePartsOf(common::timezone::GetCurTime(c.area));
    EXPECT_EQ(lp::getPurchaseRedisKey(c.area, 1700, 300, c.cycle, parts), c.stock);
    EXPECT_EQ(lp::getPurchasePersonRedisKey(c.area, 1700, 77, 300, c.cycle, parts), c.person);
  }
}

// 31 December 2024 and 1 January 2026 both lie in an ISO week 1, of 2025 and 2026. The personal
// key holds just the week number, so the two dates share it, while the stock key holds the year
// too and differs.
TEST(LimitedPurchaseKeys, PerUserWeeklyKeyRepeatsAcrossYears) {
  const util::time_util::Zone& z = common::timezone::UTC8();
  lp::CycleParts week1_2025 = lp::CyclePartsOf(Time::Date(2024, 12, 31, 0, 0, 0, 0, z));
  lp::CycleParts week1_2026 = lp::CyclePartsOf(Time::Date(2026, 1, 1, 0, 0, 0, 0, z));
  EXPECT_EQ(lp::getPurchasePersonRedisKey("en", 5, 6, 7, Weekly, week1_2025),
            lp::getPurchasePersonRedisKey("en", 5, 6, 7, Weekly, week1_2026));
  EXPECT_NE(lp::getPurchaseRedisKey("en", 5, 7, Weekly, week1_2025),
            lp::getPurchaseRedisKey("en", 5, 7, Weekly, week1_2026));
}

// The area list and the single commodity entry share a prefix, and the entry adds the commodity
// number, sign included.
TEST(LimitedPurchaseKeys, CacheKeysAndCycleMap) {
  EXPECT_EQ(lp::getLimitDataRedisKey("id"), "string_commodity_limit_activity_id");
  EXPECT_EQ(lp::getLimitDataInfoRedisKey("id", -4), "string_commodity_limit_activity_id_-4");
  // Just 1, 2 and 3 name a repeating cycle. Zero, negative and larger values fall back to Never,
  // so an unknown stored value gives one counter for the whole offer.
  const std::vector<std::pair<int64_t, LimitType>> cycles = {
      {1, Daily}, {2, Weekly}, {3, Monthly}, {0, Never}, {4, Never}, {-1, Never}, {127, Never}};
  for (const auto& [cycle, want] : cycles) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(lp::transferLimitType(cycle), want);
  }
}

// A refresh time is the last second of the cycle, and a cycle that does not repeat gives -1. The
// daily value ends the area's calendar date at 23:59:59 UTC, whereas the weekly and monthly ones
// end at 23:59:59 UTC+8. For "pt", on 29 December, that is 1735516799 for the day and 1735487999,
// eight hours earlier, for the week ending that same Sunday.
TEST(LimitedPurchaseTimeEnd, RefreshTimeOfEachCycle) {
  FakeClock clock(Time::FromUnix(kNow));
  struct Case {
    std::string area;
    LimitType cycle;
    int64_t want;
  };
  const std::vector<Case> cases = {
      // 30 Dec 23:59:59 UTC: 07:59:59 of 31 Dec on the area's UTC+8 clock.
      {"en", Daily, 1735603199},
      {"en", Weekly, 1736092799},   // Sunday 5 Jan 2025 23:59:59 +08:00
      {"en", Monthly, 1735660799},  // 31 Dec 2024 23:59:59 +08:00
      {"en", Never, -1},
      // The "pt" clock still reads 29 Dec: its refresh times lie in the past.
      {"pt", Daily, 1735516799},
      {"pt", Weekly, 1735487999},
      {"pt", Monthly, 1735660799},
      {"pt", None, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area + " " + LimitType_Name(c.cycle));
    EXPECT_EQ(lp::getTimeEnd(c.cycle, common::timezone::GetCurTime(c.area)), c.want);
  }
  EXPECT_EQ(Time::FromUnix(1735603199, 0, common::timezone::UTC8()).String(),
            "2024-12-31 07:59:59 +0800 UTC");
}

// More sold than the quota gives a negative count, not zero: 3 - 5 is -2. Only the final
// difference is clamped to 32 bits, so 5000000000 - 3000000000 still gives 2000000000 although the
// quota alone would not fit.
TEST(LimitedPurchaseLeft, SignedArithmeticClampedToTheField) {
  struct Case {
    int64_t quota;
    uint32_t sold;
    int32_t want;
  };
  // The INT64_MIN row would overflow even a 64-bit subtraction, which is undefined for signed
  // integers, so the clamp has to cope with it before or without wrapping. A quota of -1 is
  // subtracted from like any other number.
  const std::vector<Case> cases = {
      {10, 3, 7},
      {-1, 5, -6},
      {3, 5, -2},
      {100, 3000000000u, INT32_MIN},
      {-1, 4294967295u, INT32_MIN},
      {5000000000, 0, INT32_MAX},
      {5000000000, 3000000000u, 2000000000},
      {INT64_MIN, 4294967295u, INT32_MIN},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quota) + " - " + std::to_string(c.sold));
    EXPECT_EQ(lp::LeftCount(c.quota, c.sold), c.want);
  }
}

TEST(LimitedPurchaseRunning, StartInclusiveEndExclusive) {
  struct Case {
    int64_t start, end;
    bool want;
  };
  // Every row is judged at time 100. An end of zero or below means no end, so 100 to -1 runs, but
  // the start still counts: 200 to -5 has not begun. An end equal to the current time is already
  // over, as 50 to 100 shows.
  const std::vector<Case> cases = {
      {100, 0, true},   {100, 200, true}, {100, 101, true}, {101, 200, false},
      {50, 100, false}, {100, -1, true},  {200, -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(lp::IsRunning(MakeActivity("en", c.start, c.end, 0, 0), 100), c.want);
  }
}

// The cached text is compared byte for byte, so member order, the absence of blanks and the
// escaping of quotes are all part of the format. The is_disabled column, which MakeActivity leaves
// unset, is written as 0 and not left out.
TEST(LimitedPurchaseJson, CacheFormIsTheColumnsInOrderWithoutBlanks) {
  lp::Activity a = MakeActivity("id", 1700000000, 0, -1, 2, 2, 3);
  a.ActivityName = "a \"quoted\" name";
  const std::string want =
      R"({"id":9,"activity_name":"a \"quoted\" name","cid":300,"cycle_type":2,"sales_num":-1,)"
      R"("cycle_per_type":3,"sales_per_num":2,"bigarea_id":"id","weight":-2,"is_disabled":0,)"
      R"("activity_start_time":1700000000,"activity_end_time":0,"create_time":11,"update_time":12})";
  EXPECT_EQ(orm::table::ToJson(a), want);
  lp::ActivityList list;
  list.push_back(std::make_unique<lp::Activity>(a));
  list.push_back(std::make_unique<lp::Activity>(a));
  EXPECT_EQ(orm::table::ToJson(list), "[" + want + "," + want + "]");
  // An empty list must be written as "[]" and not null, because the area cache takes "[]" as a hit
  // and "null" as a miss.
  EXPECT_EQ(orm::table::ToJson(lp::ActivityList{}), "[]");
}

class LimitedPurchaseStateTest : public ::testing::Test {
 protected:
  // The service gets plain addresses of the fixture's own members, so a test can swap in another
  // client by assigning the pointer again.
  void SetUp() override {
    svc_.RedisCache = &redis_;
    svc_.DBReadOnlyZorvan = &db_;  // an empty result for every query
  }
  // A zero duration here stores the key without expiry. A failed assertion returns from this
  // helper only, so the calling test would carry on.
  void SetKey(const std::string& key, const std::string& value) {
    ASSERT_THAT(redis_.Set(ctx_, key, value, std::chrono::seconds(0)), IsOk());
  }

  // Members are destroyed in reverse order, so the service, declared last, goes before the clock,
  // Redis and database it uses.
  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  util::redis_util::FakeClient redis_;
  orm::quelm::FakeExecutor db_;
  LimitedPurchaseSvc svc_;
};

// Members are matched by name, in any order and with some left out. The first row says "pt"
// although it sits under the "en" key, and it is returned as stored: a cached list is not filtered
// by area again.
TEST_F(LimitedPurchaseStateTest, CachedAreaListDecodesInAnyMemberOrder) {
  SetKey("string_commodity_limit_activity_en",
         R"([{"update_time":5,"cid":8,"bigarea_id":"pt","cycle_type":1,"sales_num":4},)"
         R"({"id":2,"cid":9}])");
  Result<lp::ActivityList> list = svc_.ListAllLimitData(ctx_, "en");
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->Cid, 8);
  EXPECT_EQ((*list)[0]->BigareaID, "pt");
  EXPECT_EQ((*list)[0]->CycleType, 1);
  EXPECT_EQ((*list)[0]->SalesNum, 4);
  EXPECT_EQ((*list)[0]->UpdateTime, 5);
  EXPECT_EQ((*list)[1]->ID, 2);
  EXPECT_EQ((*list)[1]->Cid, 9);
  EXPECT_TRUE(db_.calls().empty());

  SetKey("string_commodity_limit_activity_en", "[]");
  ASSERT_THAT(svc_.ListAllLimitData(ctx_, "en"), IsOk());
  EXPECT_TRUE(db_.calls().empty());  // "[]" is a hit for an area
}

// Within one call scope the decoded list is kept beside the memoised Redis text, so repeated
// lookups cost neither a GET nor a decode. Writing the key through the same call drops both.
TEST_F(LimitedPurchaseStateTest, ACallDecodesAnAreaListOnceUntilItsKeyIsWritten) {
  const std::string key = "string_commodity_limit_activity_en";
  SetKey(key, R"([{"id":1,"cid":8,"activity_name":"a name longer than a short text"}])");
  // The aliasing constructor with an empty owner makes a shared_ptr that points at the fixture's
  // client without owning it, so destroying the memo client does not delete a member.
  util::redis_util::MemoClient memo(std::shared_ptr<util::redis_util::IClient>(
      std::shared_ptr<util::redis_util::IClient>(), &redis_));
  svc_.RedisCache = &memo;
  const Context call = util::WithCallScope(ctx_);
  // Gives -1 unless the list holds exactly one activity. It uses EXPECT because the fatal ASSERT
  // macros need a function returning void.
  auto cid_of = [&](const Context& c) {
    Result<lp::ActivityList> list = svc_.ListAllLimitData(c, "en");
    EXPECT_THAT(list, IsOk());
    return list.ok() && list->size() == 1 ? (*list)[0]->Cid : -1;
  };

  Result<lp::ActivityList> first = svc_.ListAllLimitData(call, "en");
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first->size(), 1u);
  // Finding the entry here also gives meaning to the later check for nullptr, which a mismatched
  // name would pass for the wrong reason.
  EXPECT_NE(util::CallMemoOf(call)->Find<lp::ActivityList>(util::redis_util::MemoSpaceOf(key),
                                                           "decoded activities"),
            nullptr);
  (*first)[0]->Cid = 77;  // the caller's own copy
  // The commodity is still 8 after the caller wrote 77 into its list, so what is handed out must
  // be a copy of the kept one.
  EXPECT_EQ(cid_of(call), 8);
  EXPECT_EQ(redis_.calls().size(), 2u);  // the SET above and one GET

  // Written through the call: read and decoded anew.
  ASSERT_THAT(memo.Set(call, key, R"([{"id":2,"cid":9}])", std::chrono::seconds(0)), IsOk());
  EXPECT_EQ(cid_of(call), 9);
  EXPECT_EQ(cid_of(call), 9);
  // The two new commands are the SET and a single GET, as the second lookup was answered from the
  // memo.
  EXPECT_EQ(redis_.calls().size(), 4u);

  // A miss fills the entry from the database: nothing decoded is kept.
  ASSERT_THAT(memo.Set(call, key, "x", std::chrono::seconds(0)), IsOk());
  Result<lp::ActivityList> filled = svc_.ListAllLimitData(call, "en");
  ASSERT_THAT(filled, IsOk());
  EXPECT_TRUE(filled->empty());
  EXPECT_EQ(util::CallMemoOf(call)->Find<lp::ActivityList>(util::redis_util::MemoSpaceOf(key),
                                                           "decoded activities"),
            nullptr);
  EXPECT_EQ(db_.calls().size(), 1u);

  // Another call decodes it for itself.
  EXPECT_EQ(cid_of(util::WithCallScope(ctx_)), -1);  // "[]": no activity
  EXPECT_EQ(db_.calls().size(), 1u);
}

// A cached text counts only if the whole of it decodes. A wrong type, a null element, a cycle type
// of 300, a cut-off array or an empty text sends the lookup to the database without an error to
// the caller.
TEST_F(LimitedPurchaseStateTest, OtherCachedAreaTextsAreMisses) {
  const std::string key = "string_commodity_limit_activity_en";
  const std::vector<std::string> misses = {
      "", "{}", "null", "[1]", "[null]", R"([{"cid":"8"}])", R"([{"cycle_type":300}])", "[{", "x"};
  size_t reads = 0;
  for (const std::string& text : misses) {
    SCOPED_TRACE(text);
    // The key is set again each round because the round before left "[]" in it, which would be a
    // hit.
    SetKey(key, text);
    Result<lp::ActivityList> list = svc_.ListAllLimitData(ctx_, "en");
    ASSERT_THAT(list, IsOk());
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(db_.calls().size(), ++reads);
    EXPECT_EQ(*redis_.Get(ctx_, key), "[]");  // rewritten from the database
  }
}

// The per-commodity entry is an object, so "[]", a hit for an area list, is a miss here. When the
// database has no row either, the result is a success holding no activity.
TEST_F(LimitedPurchaseStateTest, CachedCommodityEntryMustBeOneObject) {
  const std::string key = "string_commodity_limit_activity_en_300";
  SetKey(key, R"({"cid":300,"id":4,"bigarea_id":"en"})");
  Result<std::optional<lp::Activity>> hit = svc_.GetLimitInfoData(ctx_, "en", 300);
  ASSERT_THAT(hit, IsOk());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->ID, 4);
  EXPECT_TRUE(db_.calls().empty());

  const std::vector<std::string> misses = {
      "[]", "", "null", R"([{"cid":300}])", R"({"cid":1.5})", R"({"bigarea_id":5})"};
  size_t reads = 0;
  for (const std::string& text : misses) {
    SCOPED_TRACE(text);
    SetKey(key, text);
    Result<std::optional<lp::Activity>> none = svc_.GetLimitInfoData(ctx_, "en", 300);
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(db_.calls().size(), ++reads);
  }
}

// The stock counter is read for a positive quota and for -1, and what was sold is subtracted in
// both cases. Zero and other negative quotas are passed through with no read. A missing or
// unreadable counter counts as nothing sold.
TEST_F(LimitedPurchaseStateTest, LeftCountFromTheStockCounter) {
  const std::string key = "string_commodity_limit_en_1700_300_2025_December_30";
  struct Case {
    std::string name;
    int64_t sales;
    std::optional<std::string> counter;  // none: no key
    int32_t want;
    bool reads;
  };
  // Counter texts are parsed with the base taken from their prefix: "010" is 8, leaving 10 - 8 =
  // 2, and "0x10" is 16, leaving 84. The counter 3000000000 fits the unsigned 32-bit count, but
  // 100 minus it does not fit the signed result and is clamped.
  const std::vector<Case> cases = {
      {"no stock, no read", 0, "5", 0, false},
      {"unlimited minus sold", -1, "5", -6, true},
      {"stock minus sold", 10, "4", 6, true},
      {"bad text", 10, "many", 10, true},
      {"empty text", 10, "", 10, true},
      {"missing key", 10, std::nullopt, 10, true},
      {"octal", 10, "010", 2, true},
      {"hexadecimal", 100, "0x10", 84, true},
      {"huge counter", 100, "3000000000", INT32_MIN, true},
      {"other negative, no read", -2, "5", -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redis_.ClearCalls();
    (void)redis_.Expire(ctx_, key, std::chrono::seconds(0));  // delete
    if (c.counter) SetKey(key, *c.counter);
    // The log is cleared again after the set-up, so the number of calls checked below covers the
    // state's own read alone.
    redis_.ClearCalls();
    lp::Activity a = MakeActivity("en", 1700, 0, c.sales, 0);
    std::optional<LimitPurchaseInfo> info = svc_.BuildLimitedInfo(ctx_, 1, &a);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->leftnum(), c.want);
    EXPECT_EQ(info->timeend(), -1);
    // An offer without an end is of the LimitNumList kind with an end time of -1. One with an end
    // is a LimitTimeList, as the failed-read test shows.
    EXPECT_EQ(info->datatype(), LimitNumList);
    EXPECT_EQ(redis_.calls().size(), c.reads ? 1u : 0u);
    if (c.reads) {
      EXPECT_EQ(redis_.calls()[0], (std::vector<std::string>{"GET", key}));
    }
    // Read with a list's other counters, the counter gives the same state.
    std::optional<std::string> gathered = LimitedPurchaseSvc::StockCounterKey(a, Now());
    ASSERT_EQ(gathered.has_value(), c.reads);
    const uint32_t sold = gathered ? svc_.ReadCounters(ctx_, {*gathered})[0] : 0;
    // Comparing the serialized messages covers each field, so the list path and the single path
    // cannot drift apart in one that is not checked by name.
    EXPECT_EQ(LimitedPurchaseSvc::LimitedInfoOf(&a, sold, Now())->SerializeAsString(),
              info->SerializeAsString());
  }
}

// Lists gather the keys first and read them with one MGET. The answers come back in the order of
// the keys, and a caller pairs them up by position.
TEST_F(LimitedPurchaseStateTest, TheCountersOfAListAreReadInOneCommand) {
  lp::Activity daily = MakeActivity("en", 1700, 0, 10, 0);
  lp::Activity weekly = MakeActivity("en", 1700, 0, 10, 0, 2);
  weekly.Cid = 301;
  lp::Activity other = MakeActivity("pt", 1700, 0, 10, 0);
  SetKey(*LimitedPurchaseSvc::StockCounterKey(daily, Now()), "4");
  SetKey(*LimitedPurchaseSvc::StockCounterKey(weekly, Now()), "many");
  // A key of another kind counts nothing sold, as its own read does.
  ASSERT_THAT(redis_.HMSet(ctx_, *LimitedPurchaseSvc::StockCounterKey(other, Now()), {{"f", "3"}}),
              IsOk());
  EXPECT_EQ(svc_.BuildLimitedInfo(ctx_, 1, &other)->leftnum(), 10);
  std::vector<std::string> keys;
  for (const lp::Activity* a : {&daily, &weekly, &other}) {
    keys.push_back(*LimitedPurchaseSvc::StockCounterKey(*a, Now()));
  }
  redis_.ClearCalls();
  EXPECT_EQ(svc_.ReadCounters(ctx_, keys), (std::vector<uint32_t>{4, 0, 0}));
  EXPECT_EQ(redis_.round_trips(), 1u);
  std::vector<std::string> mget = {"MGET"};
  mget.insert(mget.end(), keys.begin(), keys.end());
  EXPECT_EQ(redis_.calls(), (std::vector<util::redis_util::FakeClient::Command>{mget}));

  // A failed read counts nothing sold; no keys read nothing.
  redis_.FailNext(Error::New("redis: i/o timeout"));
  // Even on failure the result has one entry per key, so indexing by position stays valid.
  EXPECT_EQ(svc_.ReadCounters(ctx_, keys), (std::vector<uint32_t>{0, 0, 0}));
  redis_.ClearCalls();
  // Redis rejects an MGET without keys, so an empty request has to return before sending one.
  EXPECT_TRUE(svc_.ReadCounters(ctx_, {}).empty());
  EXPECT_EQ(redis_.round_trips(), 0u);
}

// A Redis error does not hide the offer or reach the caller: the full quota of 7 is shown.
TEST_F(LimitedPurchaseStateTest, FailedCounterReadCountsAsNothingSold) {
  lp::Activity a = MakeActivity("en", 1700, kNow + 60, 7, 0);
  redis_.FailNext(Error::New("redis: i/o timeout"));
  std::optional<LimitPurchaseInfo> info = svc_.BuildLimitedInfo(ctx_, 1, &a);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->leftnum(), 7);
  EXPECT_EQ(info->timeend(), kNow + 60);
  EXPECT_EQ(info->datatype(), LimitTimeList);
}

// Both builders accept a null activity and check that the offer runs before they touch Redis. An
// offer ending exactly at kNow is over, while one starting exactly at kNow is running.
TEST_F(LimitedPurchaseStateTest, NoStateWithoutARunningActivity) {
  EXPECT_FALSE(svc_.BuildLimitedInfo(ctx_, 1, nullptr).has_value());
  EXPECT_FALSE(svc_.BuildLimitedBuyInfo(ctx_, 1, nullptr).has_value());
  lp::Activity ends_now = MakeActivity("en", 1, kNow, 5, 5);
  EXPECT_FALSE(svc_.BuildLimitedInfo(ctx_, 1, &ends_now).has_value());
  EXPECT_FALSE(svc_.BuildLimitedBuyInfo(ctx_, 1, &ends_now).has_value());
  lp::Activity starts_later = MakeActivity("en", kNow + 1, 0, 5, 5);
  EXPECT_FALSE(svc_.BuildLimitedInfo(ctx_, 1, &starts_later).has_value());
  lp::Activity starts_now = MakeActivity("en", kNow, 0, 5, 5);
  EXPECT_TRUE(svc_.BuildLimitedInfo(ctx_, 1, &starts_now).has_value());
  EXPECT_TRUE(redis_.calls().size() == 1u);  // only the running one read its counter
}

// Whether an offer runs and which of its counters is read are decided at one
// reading of the clock, also when the clock crosses a boundary between two
// readings (a fake clock that moves on after each).
TEST_F(LimitedPurchaseStateTest, EachStateIsDecidedAtOneReadingOfTheClock) {
  // An offer that starts at the next second, 4 of its 10 sold ("Never":
  // one counter for the whole offer).
  const int64_t start = kNow + 1;
  lp::Activity starting = MakeActivity("en", start, 0, 10, 0, 4);
  SetKey("string_commodity_limit_en_" + std::to_string(start) + "_300", "4");
  for (int before : {0, 1, 2}) {  // nanoseconds from the first reading to the start
    SCOPED_TRACE(before);
    clock_.Set(Time::FromUnix(start, -before));
    // Each reading moves the clock by one nanosecond. With before at 1, the first reading is just
    // short of the start and a second would reach it, so code that read the clock twice could give
    // a state here.
    clock_.TickEachReading(std::chrono::nanoseconds(1));
    std::optional<LimitPurchaseInfo> info = svc_.BuildLimitedInfo(ctx_, 1, &starting);
    ASSERT_EQ(info.has_value(), before == 0);  // not running yet, or counted
    if (info) {
      EXPECT_EQ(info->leftnum(), 6);
    }
  }

  // A daily offer that ends at midnight on the "en" clock (16:00 UTC), 4 of
  // its 10 sold on 30 December: up to its end it shows that day's counter.
  const int64_t midnight = Time::Date(2024, 12, 30, 16, 0, 0, 0, util::time_util::UTC()).Unix();
  lp::Activity ending = MakeActivity("en", 1700, midnight, 10, 0, 1);
  SetKey("string_commodity_limit_en_1700_300_2025_December_30", "4");
  SetKey("string_commodity_limit_en_1700_300_2025_December_31", "0");
  // A nanosecond of -1 steps back into the previous second. The first reading is still 30 December
  // on the "en" clock, and a second would be midnight, when the offer is over and the day's
  // counter is another.
  clock_.Set(Time::FromUnix(midnight, -1));
  clock_.TickEachReading(std::chrono::nanoseconds(1));
  std::optional<LimitPurchaseBuyInfo> buy = svc_.BuildLimitedBuyInfo(ctx_, 77, &ending);
  ASSERT_TRUE(buy.has_value());
  // The two counters hold different values on purpose: 10 - 4 = 6 proves that the counter of 30
  // December was used, while that of 31 December would give 10.
  EXPECT_EQ(buy->stockleftnum(), 6);
  EXPECT_EQ(buy->refreshtime(),
            Time::Date(2024, 12, 30, 23, 59, 59, 0, util::time_util::UTC()).Unix());
}

// Stock and personal quota each follow their own cycle: 50 - 20 leaves 30 in stock, and 3 - 1
// leaves 2 for user 77. User 78 has bought 9 against a quota of 3 and gets -6, unclamped. The
// reported limit type and refresh time are those of the stock cycle, here weekly, not of the
// monthly personal one.
TEST_F(LimitedPurchaseStateTest, BuyInfoReadsStockAndPersonalCounters) {
  // Weekly stock, monthly personal quota on the "pt" clock.
  lp::Activity a = MakeActivity("pt", 1700, 0, 50, 3, 2, 3);
  SetKey("string_commodity_limit_pt_1700_300_2024_week_52", "20");
  SetKey("string_commodity_limit_per_pt_1700_77_300_December", "1");
  SetKey("string_commodity_limit_per_pt_1700_78_300_December", "9");
  std::optional<LimitPurchaseBuyInfo> info = svc_.BuildLimitedBuyInfo(ctx_, 77, &a);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->purchaselimittype(), Weekly);
  EXPECT_EQ(info->stockleftnum(), 30);
  EXPECT_EQ(info->purchaseleftnum(), 2);
  EXPECT_EQ(info->timeend(), -1);
  EXPECT_EQ(info->refreshtime(), 1735487999);

  std::optional<LimitPurchaseBuyInfo> other = svc_.BuildLimitedBuyInfo(ctx_, 78, &a);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->purchaseleftnum(), -6);

  // Neither counted: no counter read, the raw values; a "Never" cycle.
  lp::Activity open = MakeActivity("en", 1700, kNow + 10, 0, -3, 9, 9);
  redis_.ClearCalls();
  std::optional<LimitPurchaseBuyInfo> plain = svc_.BuildLimitedBuyInfo(ctx_, 77, &open);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->purchaselimittype(), Never);
  EXPECT_EQ(plain->stockleftnum(), 0);
  EXPECT_EQ(plain->purchaseleftnum(), -3);
  EXPECT_EQ(plain->timeend(), kNow + 10);
  EXPECT_EQ(plain->refreshtime(), -1);
  EXPECT_TRUE(redis_.calls().empty());
}

}  // namespace
}  // namespace mallsvc::business::service
