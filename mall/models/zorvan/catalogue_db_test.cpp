// The catalogue reads of the mall's main-database package against MariaDB:
// windows, shelves order, join counts and the one write.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mall/models/zorvan/tables.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using testenv::IsError;
using testenv::IsOk;

constexpr int64_t kNow = 1700000000;

// Names just the four tables that these tests use. Rows are inserted through the models, so
// defaults set by the database are read back into the records.
class CatalogueDbTest : public orm::table::testing::TablesDbTest<orm::table::TableList<
                            ZVCommodityLimitActivityTable, ZVCommodityRecommendTable,
                            ZVCommodityPurchaseOrderTable, ZVCommodityPurchaseOrderContentTable>> {
 protected:
  // Inserts an activity and gives its id.
  int64_t AddActivity(const std::string& name, const std::string& area, int64_t cid, int64_t start,
                      int64_t end, uint8_t disabled = 0) {
    ZVCommodityLimitActivity a;
    a.ActivityName = name;
    a.BigareaID = area;
    a.Cid = cid;
    a.ActivityStartTime = start;
    a.ActivityEndTime = end;
    a.IsDisabled = disabled;
    Error err = a.Insert(ctx_, db_, Columns::Infer());
    // EXPECT rather than ASSERT, because the ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_THAT(err, IsOk());
    return a.ID;
  }

  static std::vector<std::string> Names(const ZVCommodityLimitActivitySlice& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->ActivityName);
    // Sorted so that the comparison does not depend on the order in which rows arrive.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Both ends count here, unlike in the configuration database, where the window is strict. An end
// of 0 means that the activity has no end.
TEST_F(CatalogueDbTest, RunningLimitActivitiesIncludeBothWindowEnds) {
  AddActivity("starts now", "en", 1, kNow, kNow + 10);
  AddActivity("ends now", "en", 2, kNow - 10, kNow);
  AddActivity("no end", "en", 3, kNow - 10, 0);
  // One second outside at the end; the next row is one second outside at the start, and its open
  // end does not help it.
  AddActivity("ended", "en", 4, kNow - 10, kNow - 1);
  AddActivity("not yet", "en", 5, kNow + 1, 0);
  AddActivity("disabled", "en", 6, kNow - 10, 0, 1);
  AddActivity("other area", "ar", 7, kNow - 10, 0);

  auto rows = ZVCommodityLimitActivities(RunningLimitActivities("en", kNow)).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(Names(*rows), (std::vector<std::string>{"ends now", "no end", "starts now"}));

  // `All` gives an empty slice when nothing matches, whereas `One` reports ErrNoRows.
  auto none = ZVCommodityLimitActivities(RunningLimitActivities("ko", kNow)).All(ctx_, db_);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(CatalogueDbTest, ActivityOfACommodityIgnoresTheWindow) {
  AddActivity("ended", "en", 9, kNow - 10, kNow - 5);
  // Disabled with 2 here and with 1 in the test above: neither value may pass.
  AddActivity("disabled", "en", 8, kNow - 10, 0, 2);

  auto one = ZVCommodityLimitActivities(LimitActivityOfCommodity("en", 9)).One(ctx_, db_);
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ((*one)->ActivityName, "ended");
  EXPECT_EQ((*one)->SalesNum, 0);  // the database default, read back on insert

  // Two ways to miss: commodity 8 is in "en" but disabled, and commodity 9 is there only for "en",
  // not for "ar".
  for (auto [area, cid] : {std::pair{"en", int64_t{8}}, {"ar", int64_t{9}}}) {
    auto missing = ZVCommodityLimitActivities(LimitActivityOfCommodity(area, cid)).One(ctx_, db_);
    EXPECT_THAT(missing, IsError(ErrNoRows())) << area << cid;
  }
}

// The weight is a text column sorted in descending order, character by character: "9" comes before
// "10" because '9' is greater than '1'. MariaDB ranks NULL lowest, so the row without a weight
// comes last.
TEST_F(CatalogueDbTest, RecommendationsComeByTheTextOfWeight) {
  auto add = [&](int64_t cid, std::optional<std::string> weight, uint8_t app) {
    ZVCommodityRecommend r;
    r.Cid = cid;
    r.Type = "new";
    r.Weight = std::move(weight);
    r.AppID = app;
    Error err = r.Insert(ctx_, db_, Columns::Infer());
    // Leaves only the lambda on failure; the size check further down then stops the test.
    ASSERT_THAT(err, IsOk());
  };
  add(1, std::nullopt, 11);
  add(2, "10", 11);
  add(3, "9", 11);
  add(4, "99", 12);  // another application

  auto rows = ZVCommodityRecommends(ShopRecommends()).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  // Must hold before the rows are indexed; it also shows that the row of application 12 is left
  // out.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]->Weight, "9");
  EXPECT_EQ((*rows)[1]->Weight, "10");
  EXPECT_FALSE((*rows)[2]->Weight.has_value());
  EXPECT_EQ((*rows)[2]->Cid, 1);
}

TEST_F(CatalogueDbTest, JoinCountsSumPerCommodity) {
  // Commodity 12 has two orders, 3 + 4 = 7; 13 has one that nobody joined; 14 is never asked for.
  for (auto [cid, joined] : {std::pair{12u, 3u}, {12u, 4u}, {13u, 0u}, {14u, 9u}}) {
    ZVCommodityPurchaseOrder o;
    o.Cid = cid;
    o.JoinNum = joined;
    Error err = o.Insert(ctx_, db_, Columns::Infer());
    ASSERT_THAT(err, IsOk());
  }
  // The repeated 12 must not count its orders twice: the sum stays 7, not 14. Commodity 15 has no
  // orders.
  auto rows = ZVCommodityPurchaseOrders(JoinNumsOfCommodities({12, 12, 13, 15})).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  std::map<uint64_t, uint64_t> sums;
  for (const auto& r : *rows) {
    // A row stands for a group of orders, so it has no order id of its own.
    EXPECT_EQ(r->ID, 0u);
    sums[r->Cid] = r->JoinNum;
  }
  // A commodity without orders has no row at all, while one with orders but no joins has a row
  // with 0. Code that reads the sums must allow for the missing row.
  EXPECT_EQ(sums, (std::map<uint64_t, uint64_t>{{12, 7}, {13, 0}}));

  auto none = ZVCommodityPurchaseOrders(JoinNumsOfCommodities({15})).All(ctx_, db_);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(CatalogueDbTest, ALineReadAsNotViewedIsMarkedViewed) {
  ZVCommodityPurchaseOrderContent line;
  line.OrderID = 31;
  line.UID = 5;
  line.Price = 60;
  ASSERT_THAT(line.Insert(ctx_, db_, Columns::Infer()), IsOk());
  ASSERT_EQ(line.Valid, 1);  // the database default, read back

  auto read =
      ZVCommodityPurchaseOrderContents(
          {ZVCommodityPurchaseOrderContentWhere[&ZVCommodityPurchaseOrderContent::UID].EQ(5),
           ZVCommodityPurchaseOrderContentWhere[&ZVCommodityPurchaseOrderContent::OrderID].EQ(31)})
          .One(ctx_, db_);
  ASSERT_THAT(read, IsOk());
  (*read)->Valid = 2;
  // Limits the UPDATE to `valid`, so the other columns are not written back from a copy that may
  // be out of date.
  const Columns valid = Columns::Whitelist({std::string(
      ZVCommodityPurchaseOrderContentColumns[&ZVCommodityPurchaseOrderContent::Valid])});
  auto n = (*read)->Update(ctx_, db_, valid);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 1);

  // Read afresh by key, to see the stored row rather than the record just changed in memory.
  auto again = FindZVCommodityPurchaseOrderContent(ctx_, db_, line.ID);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)->Valid, 2);
  EXPECT_EQ((*again)->Price, 60u);

  // A line deleted since it was read: nothing written, no error.
  ASSERT_THAT((*again)->Delete(ctx_, db_), IsOk());
  // The UPDATE goes by the row's key, which no longer matches. Only the count of 0 tells the
  // caller that the line is gone.
  n = (*read)->Update(ctx_, db_, valid);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 0);

  auto missing =
      ZVCommodityPurchaseOrderContents(
          {ZVCommodityPurchaseOrderContentWhere[&ZVCommodityPurchaseOrderContent::UID].EQ(5)})
          .One(ctx_, db_);
  // The update must not have brought the deleted line back.
  EXPECT_THAT(missing, IsError(ErrNoRows()));
}

}  // namespace
}  // namespace mallsvc::models::zorvan
