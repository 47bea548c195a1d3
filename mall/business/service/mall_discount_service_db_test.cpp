/*
 * Checks the discount reads against real test databases, at a second that stands still until a
 * test moves it. Each test seeds activities into the config database and discount rows into the
 * main one, calls the service and compares ids or prices with what the windows, areas and states
 * allow. The fixture empties both tables before each test, so the tests don't depend on each
 * other's rows. For failures and statement counts a test copies the service and swaps one of its
 * two links, leaving the fixture's own service as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/shop_db_testing.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"
#include "util/time_util/clock.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::IsOk;
using util::time_util::FakeClock;
using util::time_util::Time;

// Windows are written as offsets from this second, so a test can put a bound exactly on the
// current time.
constexpr int64_t kNow = 1700000000;

class MallDiscountServiceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TRUNCATE also restarts the auto-increment ids at 1. The wave test below compares literal row
    // ids and would fail after other tests if the rows were merely deleted.
    MustExec(config_, "TRUNCATE TABLE `rqf_activity_discount`");
    MustExec(zorvan_, "TRUNCATE TABLE `zv_commodity_discount`");
    service_.DBReadOnlyConfig = &config_;
    service_.DBReadOnlyZorvan = &zorvan_;
  }

  // An activity with id `id`.
  void AddActivity(uint64_t id, const std::string& area, int status, int64_t begin, int64_t end) {
    MustExec(
        config_,
        "INSERT INTO `rqf_activity_discount` (`id`, `name`, `big_area`, `status`, "
        "`begin_time`, `end_time`, `create_time`, `update_time`) VALUES (?, ?, ?, ?, ?, ?, 0, 0)",
        {id, "activity " + std::to_string(id), area, int64_t{status}, begin, end});
  }
  // The row id is left to the database, so rows are numbered in the order of the calls. That order
  // decides which row of a commodity is read last.
  void AddDiscount(int64_t cid, int64_t active_id, int64_t price) {
    MustExec(zorvan_,
             "INSERT INTO `zv_commodity_discount` (`cid`, `active_id`, `weight`, "
             "`discount_price`, `created_at`, `updated_at`) VALUES (?, ?, 0, ?, 0, 0)",
             {cid, active_id, price});
  }
  // Keeps the order of the rows read, so a comparison with a literal list checks the order as well
  // as the set.
  static std::vector<uint64_t> Ids(const MallDiscountService::Activities& rows) {
    std::vector<uint64_t> ids;
    for (const auto& r : rows) ids.push_back(r->ID);
    return ids;
  }

  // The service takes no clock, so the second it compares windows with is moved through this
  // object.
  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& config_ = TestDb("config");
  orm::quelm::ContextExecutor& zorvan_ = TestDb("zorvan");
  MallDiscountService service_;
};

TEST_F(MallDiscountServiceDbTest, ActiveActivitiesOfAnArea) {
  // Both bounds are strict: activity 1 runs because kNow - 1 < kNow < kNow + 1, while 2 and 3 each
  // have one bound equal to kNow and are left out.
  AddActivity(1, "en", 1, kNow - 1, kNow + 1);      // active
  AddActivity(2, "en", 1, kNow, kNow + 100);        // begins now
  AddActivity(3, "en", 1, kNow - 100, kNow);        // ends now
  AddActivity(4, "en", 0, kNow - 100, kNow + 100);  // off
  AddActivity(5, "en", 2, kNow - 100, kNow + 100);  // not 1
  AddActivity(6, "ar", 1, kNow - 100, kNow + 100);
  AddActivity(7, "en,ar", 1, kNow - 100, kNow + 100);  // exact text: matches no single code
  AddActivity(8, "en", 1, kNow - 100, kNow + 100);

  struct Case {
    std::string area;
    std::vector<uint64_t> ids;
  };
  // The area "en" must not pick up activity 7, although its text contains "en"; that row answers
  // to the whole text "en,ar" alone.
  for (const Case& c :
       std::vector<Case>{{"en", {1, 8}}, {"ar", {6}}, {"en,ar", {7}}, {"tr", {}}, {"", {}}}) {
    SCOPED_TRACE(c.area);
    auto rows = service_.GetActiveDiscountIds(ctx_, c.area);
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ(Ids(*rows), c.ids);
    auto have = service_.HaveActiveDiscount(ctx_, c.area);
    ASSERT_THAT(have, IsOk());
    // The yes-or-no query is a statement of its own, so it is held to the same rows as the list
    // for each area.
    EXPECT_EQ(*have, !c.ids.empty());
  }

  // Of these ids 2 has not begun, 6 belongs to "ar" and 99 has no row. Activity 8 is asked for
  // twice and still comes back once.
  auto among = service_.CheckRqfDiscountIds(ctx_, {8, 2, 6, 8, 99}, "en");
  ASSERT_THAT(among, IsOk());
  EXPECT_EQ(Ids(*among), (std::vector<uint64_t>{8}));
  auto none = service_.CheckRqfDiscountIds(ctx_, {}, "en");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());

  // One second on, the activity that began now is active and the first has ended.
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Ids(*service_.GetActiveDiscountIds(ctx_, "en")), (std::vector<uint64_t>{2, 8}));
}

TEST_F(MallDiscountServiceDbTest, DiscountRowsByActivityAndByCommodity) {
  AddDiscount(10, 1, 100);
  AddDiscount(11, 1, 200);
  AddDiscount(10, 2, 300);
  // Naming activity 1 twice must not double its rows: commodities 10 and 11 come back once each,
  // two rows in all.
  auto by_activity = service_.GetCommodityDiscountByActiveIds(ctx_, {1, 1});
  ASSERT_THAT(by_activity, IsOk());
  EXPECT_EQ(by_activity->size(), 2u);
  auto by_cid = service_.GetDiscountInfoByCids(ctx_, {10});
  ASSERT_THAT(by_cid, IsOk());
  ASSERT_EQ(by_cid->size(), 2u);
  // The two rows of commodity 10 arrive in id order, the price 100 of activity 1 before the row of
  // activity 2.
  EXPECT_EQ((*by_cid)[0]->DiscountPrice, 100);
  EXPECT_EQ((*by_cid)[1]->ActiveID, 2);
  EXPECT_TRUE(service_.GetDiscountInfoByCids(ctx_, {})->empty());
  EXPECT_TRUE(service_.GetCommodityDiscountByActiveIds(ctx_, {})->empty());
}

TEST_F(MallDiscountServiceDbTest, DiscountPricesOfActiveActivitiesLastRowWins) {
  AddActivity(1, "en", 1, kNow - 100, kNow + 100);
  AddActivity(2, "en", 1, kNow - 100, kNow + 100);
  AddActivity(3, "en", 1, kNow - 100, kNow - 1);    // expired
  AddActivity(4, "ar", 1, kNow - 100, kNow + 100);  // other area
  AddActivity(5, "en", 0, kNow - 100, kNow + 100);  // off
  AddDiscount(10, 1, 100);
  AddDiscount(10, 2, 90);  // read last: wins
  AddDiscount(11, 3, 50);
  AddDiscount(12, 4, 50);
  AddDiscount(13, 5, 50);
  AddDiscount(14, 2, 70);
  AddDiscount(14, 3, 10);  // inactive row after an active one: ignored

  // Commodity 10 goes from 100 to 90, as both of its activities run. Commodity 14 keeps 70,
  // because the later price 10 belongs to expired activity 3. The others have no running activity
  // or no row, so they are absent from the map instead of having a price of 0.
  auto prices = service_.GetDiscountPrice(ctx_, {10, 11, 12, 13, 14, 15}, "en");
  ASSERT_THAT(prices, IsOk());
  EXPECT_EQ(*prices, (std::map<int64_t, int64_t>{{10, 90}, {14, 70}}));

  // Three ways to an empty map without an error: rows whose activities don't run in "en", a
  // commodity without rows, and no commodities.
  for (const std::vector<int64_t>& cids :
       std::vector<std::vector<int64_t>>{{11, 12, 13}, {15}, {}}) {
    auto empty = service_.GetDiscountPrice(ctx_, cids, "en");
    ASSERT_THAT(empty, IsOk());
    EXPECT_TRUE(empty->empty());
  }
  EXPECT_EQ(*service_.GetDiscountPrice(ctx_, {12}, "ar"), (std::map<int64_t, int64_t>{{12, 50}}));
}

// Branches of a wave reading discount rows by commodity share one statement;
// each gets the rows it would have read alone, a commodity's in id order
// (the last running one wins), also when the rows' ids and cids disagree.
// A failing shared read fails each branch as its own would.
TEST_F(MallDiscountServiceDbTest, BranchesOfAWaveReadDiscountRowsInOneStatement) {
  // The insertion order separates id order from cid order: ids 1 and 5 belong to commodity 14, ids
  // 2 and 3 to 10, and id 4 to 12.
  AddDiscount(14, 1, 70);
  AddDiscount(10, 1, 100);
  AddDiscount(10, 2, 90);
  AddDiscount(12, 2, 5);
  AddDiscount(14, 2, 60);
  // The lists overlap in commodity 10, repeat it within one list, and include 99, which has no
  // row, so splitting the shared rows is tested for each of these.
  const std::vector<std::vector<int64_t>> lists = {{14, 10}, {10, 12, 10}, {99}, {12}};
  const auto ids_of = [](const Result<MallDiscountService::Discounts>& rows) {
    std::vector<uint64_t> ids;
    // No row has id 0, so a failed read can't pass for an empty one.
    if (!rows.ok()) return std::vector<uint64_t>{0};
    for (const auto& r : *rows) ids.push_back(r->ID);
    return ids;
  };
  std::vector<std::vector<uint64_t>> alone;
  for (const auto& cids : lists) alone.push_back(ids_of(service_.GetDiscountInfoByCids(ctx_, cids)));
  EXPECT_EQ(alone[0], (std::vector<uint64_t>{1, 2, 3, 5}));

  testing::RecordingExecutor recording(zorvan_);
  MallDiscountService counted = service_;
  counted.DBReadOnlyZorvan = &recording;
  // Sized before the branches run, so that each one writes its own element and the vector never
  // grows under them.
  std::vector<std::vector<uint64_t>> got(lists.size());
  std::vector<std::function<void()>> branches;
  for (size_t i = 0; i < lists.size(); ++i) {
    branches.emplace_back([&, i] { got[i] = ids_of(counted.GetDiscountInfoByCids(ctx_, lists[i])); });
  }
  util::RunTogether(branches);
  EXPECT_EQ(got, alone);
  EXPECT_EQ(recording.statements.size(), 1u);

  MallDiscountService no_main = service_;
  no_main.DBReadOnlyZorvan = &TestDb("no_such_database");
  // The text of a lone failing read is the yardstick for both branches below.
  const Error alone_err = no_main.GetDiscountInfoByCids(ctx_, {10}).error();
  ASSERT_THAT(alone_err, HasErrorText(::testing::HasSubstr("get commodity discount err")));
  Result<MallDiscountService::Discounts> a = util::NotRead(), b = util::NotRead();
  util::Together([&] { a = no_main.GetDiscountInfoByCids(ctx_, {10}); },
                 [&] { b = no_main.GetDiscountInfoByCids(ctx_, {12, 14}); });
  EXPECT_THAT(a, HasErrorText(alone_err.Text()));
  EXPECT_THAT(b, HasErrorText(alone_err.Text()));
}

TEST_F(MallDiscountServiceDbTest, UnreadableDatabases) {
  AddActivity(1, "en", 1, kNow - 100, kNow + 100);
  // This row is needed for the first check: without a discount row GetDiscountPrice returns before
  // it asks for activities, and the broken config link would go unnoticed.
  AddDiscount(10, 1, 100);
  MallDiscountService no_config = service_;
  no_config.DBReadOnlyConfig = &TestDb("no_such_database");

  EXPECT_THAT(no_config.GetDiscountPrice(ctx_, {10}, "en"),
              HasErrorText("CheckRqfDiscountIds: get commodity discount err"));
  EXPECT_EQ(no_config.GetActiveDiscountIds(ctx_, "en").error().Text(),
            "GetActiveDiscount: get activity discount err");
  EXPECT_EQ(no_config.HaveActiveDiscount(ctx_, "en").error().Text(),
            "GetActiveDiscount: count activity discount err");

  MallDiscountService no_main = service_;
  no_main.DBReadOnlyZorvan = &TestDb("no_such_database");
  // The discount rows are read first, so here the call fails before the activity check, although
  // the config database is readable.
  EXPECT_EQ(no_main.GetDiscountPrice(ctx_, {10}, "en").error().Text(),
            "GetDiscountInfos: get cids discount err");
  EXPECT_EQ(no_main.GetCommodityDiscountByActiveIds(ctx_, {1}).error().Text(),
            "GetCommodityDiscountByActiveIds: get commodity discount err");
  EXPECT_EQ(no_main.GetDiscountInfoByCids(ctx_, {10}).error().Text(),
            "GetDiscountInfoByCids: get commodity discount err");
}

}  // namespace
}  // namespace mallsvc::business::service
