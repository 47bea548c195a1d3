// The statements that the mall's catalogue reads and its one write send, on a
// fake executor; the JSON form of limited-purchase activities.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "common/commodity/models/zorvan/zv_commodity_discount.h"
#include "mall/models/zorvan/tables.h"
#include "orm/quelm/fake_executor.h"
#include "orm/table/statement_testing.h"
#include "testing/matchers.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::HasErrorText;
using testenv::IsOk;
using Args = std::vector<Value>;

// A fixed clock value, so the time bounds in the expected arguments can be compared exactly.
constexpr int64_t kNow = 1700000000;

class CatalogueQueriesTest : public ::testing::Test {
 protected:
  // Runs before each test, but the plan caches belong to the table types and not to this fixture.
  // Tests that look at cache keys therefore call `Reset` themselves first.
  void SetUp() override { Tables::Init(); }

  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

// Every read of the service: the statement and its arguments.
TEST_F(CatalogueQueriesTest, ReadsSendTheirStatements) {
  // Each case runs one read, hands back its error and lists the SQL with the bound values in
  // placeholder order. The expected numbers carry the column's own integer type: `cid` is int64_t
  // for a discount and uint64_t for a purchase order.
  const orm::table::testing::StatementCase cases[] = {
      {"discounts of activities",
       [](const Context& ctx, FakeExecutor& db) {
         return ZVCommodityDiscounts(
                    {ZVCommodityDiscountWhere[&ZVCommodityDiscount::ActiveID].IN({3, 4})})
             .All(ctx, db)
             .error();
       },
       "SELECT * FROM `zv_commodity_discount` WHERE (`zv_commodity_discount`.`active_id` IN "
       "(?,?));",
       Args{int64_t{3}, int64_t{4}}},
      {"discounts of commodities",
       [](const Context& ctx, FakeExecutor& db) {
         // Duplicates are not removed: {7, 7, 9} becomes three placeholders and three arguments.
         return ZVCommodityDiscounts(
                    {ZVCommodityDiscountWhere[&ZVCommodityDiscount::Cid].IN({7, 7, 9})})
             .All(ctx, db)
             .error();
       },
       "SELECT * FROM `zv_commodity_discount` WHERE (`zv_commodity_discount`.`cid` IN (?,?,?));",
       Args{int64_t{7}, int64_t{7}, int64_t{9}}},
      {"discounts of no commodity",
       [](const Context& ctx, FakeExecutor& db) {
         // MySQL does not accept `IN ()`, so an empty list turns into the false condition `1=0`
         // with nothing to bind. The statement is still sent and matches no row.
         return ZVCommodityDiscounts({ZVCommodityDiscountWhere[&ZVCommodityDiscount::Cid].IN({})})
             .All(ctx, db)
             .error();
       },
       "SELECT * FROM `zv_commodity_discount` WHERE (1=0);", Args{}},
      {"limited activity of a commodity",
       [](const Context& ctx, FakeExecutor& db) {
         // `One` adds the `LIMIT 1`. The helper takes only the area and the commodity and adds
         // `is_disabled` = 0 on its own.
         return ZVCommodityLimitActivities(LimitActivityOfCommodity("en", 9)).One(ctx, db).error();
       },
       "SELECT * FROM `zv_commodity_limit_activity` WHERE "
       "(`zv_commodity_limit_activity`.`bigarea_id` = ?) AND "
       "(`zv_commodity_limit_activity`.`cid` = ?) AND "
       "(`zv_commodity_limit_activity`.`is_disabled` = ?) LIMIT 1;",
       Args{"en", int64_t{9}, uint8_t{0}}},
      {"running limited activities (a group: no parentheses per item)",
       [](const Context& ctx, FakeExecutor& db) {
         // An end time of 0 passes as well as one not yet reached, so the arguments end in kNow,
         // 0, kNow. The OR pair needs its parentheses because AND binds tighter; without them a
         // row with a late end time would match whatever its area or disabled flag.
         return ZVCommodityLimitActivities(RunningLimitActivities("ar", kNow)).All(ctx, db).error();
       },
       "SELECT * FROM `zv_commodity_limit_activity` WHERE "
       "`zv_commodity_limit_activity`.`bigarea_id` = ? AND "
       "`zv_commodity_limit_activity`.`is_disabled` = ? AND "
       "`zv_commodity_limit_activity`.`activity_start_time` <= ? AND "
       "(`zv_commodity_limit_activity`.`activity_end_time` = ? OR "
       "`zv_commodity_limit_activity`.`activity_end_time` >= ?);",
       Args{"ar", uint8_t{0}, kNow, int64_t{0}, kNow}},
      {"recommendations",
       [](const Context& ctx, FakeExecutor& db) {
         // The helper fixes `app_id` to 11, and its order text goes into the statement as written,
         // without quotes.
         return ZVCommodityRecommends(ShopRecommends()).All(ctx, db).error();
       },
       "SELECT * FROM `zv_commodity_recommend` WHERE (`zv_commodity_recommend`.`app_id` = ?) "
       "ORDER BY weight desc;",
       Args{uint8_t{11}}},
      {"order by id",
       [](const Context& ctx, FakeExecutor& db) {
         return ZVCommodityPurchaseOrders(
                    {ZVCommodityPurchaseOrderWhere[&ZVCommodityPurchaseOrder::ID].EQ(31)})
             .One(ctx, db)
             .error();
       },
       "SELECT * FROM `zv_commodity_purchase_order` WHERE "
       "(`zv_commodity_purchase_order`.`id` = ?) LIMIT 1;",
       Args{uint64_t{31}}},
      {"participant line of a user",
       [](const Context& ctx, FakeExecutor& db) {
         // Separate conditions are joined with AND in the order given, so the arguments are the
         // user 5 and then the order 31.
         return ZVCommodityPurchaseOrderContents(
                    {ZVCommodityPurchaseOrderContentWhere[&ZVCommodityPurchaseOrderContent::UID].EQ(
                         5),
                     ZVCommodityPurchaseOrderContentWhere[&ZVCommodityPurchaseOrderContent::OrderID]
                         .EQ(31)})
             .One(ctx, db)
             .error();
       },
       "SELECT * FROM `zv_commodity_purchase_order_content` WHERE "
       "(`zv_commodity_purchase_order_content`.`uid` = ?) AND "
       "(`zv_commodity_purchase_order_content`.`order_id` = ?) LIMIT 1;",
       Args{uint64_t{5}, uint64_t{31}}},
      {"join counts",
       [](const Context& ctx, FakeExecutor& db) {
         // The alias gives the sum the name of a model column, which lets the ordinary record type
         // receive it. Repeated ids stay in the list here too; GROUP BY still yields one row per
         // `cid`.
         return ZVCommodityPurchaseOrders(JoinNumsOfCommodities({12, 12})).All(ctx, db).error();
       },
       "SELECT sum(join_num) as join_num, `cid` FROM `zv_commodity_purchase_order` WHERE "
       "(`zv_commodity_purchase_order`.`cid` IN (?,?)) GROUP BY cid;",
       Args{uint64_t{12}, uint64_t{12}}},
  };
  orm::table::testing::ExpectStatements(cases);
}

// Result columns are matched to fields by name: the sum 7 for commodity 12 lands in `JoinNum`, and
// a field whose column was not selected keeps its zero, as `ID` shows.
TEST_F(CatalogueQueriesTest, JoinCountsBindTheSumIntoJoinNum) {
  // The fake has to be given its rows before the query runs.
  fake_.PushRows(MakeRows({"join_num", "cid"}, {{"7", "12"}, {"0", "13"}}));
  auto rows = ZVCommodityPurchaseOrders(JoinNumsOfCommodities({12, 13})).All(ctx_, fake_);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]->Cid, 12u);
  EXPECT_EQ((*rows)[0]->JoinNum, 7u);
  EXPECT_EQ((*rows)[0]->ID, 0u);
  EXPECT_EQ((*rows)[1]->JoinNum, 0u);
}

// A whitelist update sends the listed column and finds the row by primary key; `UID` is set on the
// record but must not appear in the statement.
TEST_F(CatalogueQueriesTest, MarkingALineViewedUpdatesValidOnly) {
  // Clears plans left by earlier tests, since the key check at the end expects exactly one entry.
  orm::table::TableModelTestPeer<ZVCommodityPurchaseOrderContentTable>::Reset();
  ZVCommodityPurchaseOrderContent line;
  line.ID = 44;
  line.UID = 5;
  line.Valid = 2;
  // The first number is the last insert id, unused by an update, and the second is the affected
  // row count that `Update` returns.
  fake_.PushExec(ExecResult(0, 1));
  auto n = line.Update(
      ctx_, fake_,
      Columns::Whitelist({std::string(
          ZVCommodityPurchaseOrderContentColumns[&ZVCommodityPurchaseOrderContent::Valid])}));
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 1);
  ASSERT_EQ(fake_.calls().size(), 1u);
  EXPECT_EQ(fake_.calls()[0].query,
            "UPDATE `zv_commodity_purchase_order_content` SET `valid`=? WHERE `id`=?");
  // Arguments follow the text of the statement: the SET value 2 first, then the key 44.
  EXPECT_EQ(fake_.calls()[0].args, (Args{uint8_t{2}, uint64_t{44}}));
  // The key is the whitelist's kind, 2, directly followed by the column name; an update has no
  // default columns to append.
  EXPECT_EQ(
      orm::table::TableModelTestPeer<ZVCommodityPurchaseOrderContentTable>::UpdateCache().Keys(),
      std::vector<std::string>{"2valid"});
}

// Inferred inserts leave out columns that have a default and are zero in the record, here `id`,
// `app_id` and `discount_price`. The other five are sent, and a second statement reads the omitted
// ones back.
TEST_F(CatalogueQueriesTest, DiscountInsertSendsFiveColumnsAndReadsDefaultsBack) {
  orm::table::TableModelTestPeer<ZVCommodityDiscountTable>::Reset();
  ZVCommodityDiscount d;
  d.Cid = 12;
  d.ActiveID = 3;
  d.Weight = 1;
  d.CreatedAt = 100;
  d.UpdatedAt = 200;
  // The insert reports id 21, which becomes the argument of the read-back. Both answers are queued
  // up front because `Insert` runs its two statements in one call.
  fake_.PushExec(ExecResult(21, 1));
  fake_.PushRows(MakeRows({"id", "app_id", "discount_price"}, {{"21", "11", "0"}}));
  ASSERT_THAT(d.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_commodity_discount` (`cid`,`active_id`,`weight`,`created_at`,"
            "`updated_at`) VALUES (?,?,?,?,?)");
  EXPECT_EQ(fake_.calls()[0].args,
            (Args{int64_t{12}, int64_t{3}, int16_t{1}, int64_t{100}, int64_t{200}}));
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `id`,`app_id`,`discount_price` FROM `zv_commodity_discount` WHERE `id`=?");
  EXPECT_EQ(fake_.calls()[1].args, Args{uint64_t{21}});
  EXPECT_EQ(d.ID, 21u);
  EXPECT_EQ(d.AppID, 11);

  // The commodity module's model of the table keeps its own plans.
  using Shared = common::commodity::models::zorvan::ZVCommodityDiscountTable;
  static_assert(!std::is_same_v<Shared::Record, ZVCommodityDiscount>);
  // Kind 1 is the inferred set. No default column was non-zero, so the key has no "." part.
  EXPECT_EQ(orm::table::TableModelTestPeer<ZVCommodityDiscountTable>::InsertCache().Keys(),
            std::vector<std::string>{"1"});
  // The insert above must have left no plan in the other model's cache, although both models
  // describe the same table.
  EXPECT_TRUE(orm::table::TableModelTestPeer<Shared>::InsertCache().Keys().empty());
}

// With `ID` set to 8 the record has a unique value to conflict on. The key is then sent in the
// insert list but left out of the update list, so an update cannot change it.
TEST_F(CatalogueQueriesTest, DiscountUpsertConflictsOnIdAndKeepsTheKey) {
  using Peer = orm::table::TableModelTestPeer<ZVCommodityDiscountTable>;
  Peer::Reset();
  ZVCommodityDiscount d;
  d.ID = 8;
  d.Cid = 12;
  d.ActiveID = 3;
  // MySQL reports no insert id when the upsert updated a row.
  fake_.PushExec(ExecResult(0, 2));
  // Only the two omitted default columns are queued; `id` is already known and is not selected
  // again.
  fake_.PushRows(MakeRows({"app_id", "discount_price"}, {{"11", "50"}}));
  ASSERT_THAT(d.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  // `app_id` and `discount_price` are missing from the insert list yet present in the update list.
  // For such a column VALUES() gives the column's default, so a conflicting row gets the default
  // and not the record's zero.
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_commodity_discount` (`id`,`cid`,`active_id`,`weight`,`created_at`,"
            "`updated_at`) VALUES (?,?,?,?,?,?) ON DUPLICATE KEY UPDATE `cid` = VALUES(`cid`),"
            "`active_id` = VALUES(`active_id`),`app_id` = VALUES(`app_id`),`weight` = "
            "VALUES(`weight`),`discount_price` = VALUES(`discount_price`),`created_at` = "
            "VALUES(`created_at`),`updated_at` = VALUES(`updated_at`)");
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `app_id`,`discount_price` FROM `zv_commodity_discount` WHERE `id`=?");
  // The exec result carried insert id 0, so the row is looked up by the record's own id, 8.
  EXPECT_EQ(fake_.calls()[1].args, Args{uint64_t{8}});
  EXPECT_EQ(d.ID, 8u);
  EXPECT_EQ(d.DiscountPrice, 50);
  // An upsert plan depends on both selectors, each of kind 1 here, and its key then names `id`
  // twice.
  EXPECT_EQ(Peer::UpsertCache().Keys(), std::vector<std::string>{"1.1.id.id"});

  // With every unique column zero there is nothing to conflict on. The upsert is refused before
  // any SQL is sent, which is why the call count stays at 2.
  ZVCommodityDiscount keyless;
  Error err = keyless.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer());
  EXPECT_EQ(err.Text(), "cannot upsert with a table that cannot conflict on a unique column");
  EXPECT_EQ(fake_.calls().size(), 2u);
}

// The test mixes negative, zero and empty values to show that signs survive and that no field is
// dropped for being zero. Three fields, the disabled flag, the end time and the creation time, are
// left unset on purpose.
TEST_F(CatalogueQueriesTest, LimitActivityJsonHasEveryColumnInOrderWithoutBlanks) {
  ZVCommodityLimitActivity a;
  a.ID = 3;
  a.Cid = -9;
  a.CycleType = 1;
  a.SalesNum = -1;
  a.CyclePerType = 2;
  a.SalesPerNum = 5;
  a.BigareaID = "en";
  a.Weight = -2;
  a.ActivityStartTime = 1700000000;
  a.UpdateTime = 7;
  EXPECT_EQ(orm::table::ToJson(a),
            "{\"id\":3,\"activity_name\":\"\",\"cid\":-9,\"cycle_type\":1,\"sales_num\":-1,"
            "\"cycle_per_type\":2,\"sales_per_num\":5,\"bigarea_id\":\"en\",\"weight\":-2,"
            "\"is_disabled\":0,\"activity_start_time\":1700000000,\"activity_end_time\":0,"
            "\"create_time\":0,\"update_time\":7}");

  ZVCommodityLimitActivitySlice list;
  list.push_back(std::make_unique<ZVCommodityLimitActivity>());
  // The embedded quote checks escaping when writing and, further down, unescaping when reading.
  list[0]->ActivityName = "a\"b";
  // A copy of `a`, so the tail of the expected list can be built from the single-record form.
  list.push_back(std::make_unique<ZVCommodityLimitActivity>(a));
  EXPECT_EQ(orm::table::ToJson(list),
            "[{\"id\":0,\"activity_name\":\"a\\\"b\",\"cid\":0,\"cycle_type\":0,\"sales_num\":0,"
            "\"cycle_per_type\":0,\"sales_per_num\":0,\"bigarea_id\":\"\",\"weight\":0,"
            "\"is_disabled\":0,\"activity_start_time\":0,\"activity_end_time\":0,"
            "\"create_time\":0,\"update_time\":0}," +
                orm::table::ToJson(a) + "]");
  // An empty list is written as an empty array, not as null.
  EXPECT_EQ(orm::table::ToJson(ZVCommodityLimitActivitySlice{}), "[]");

  // What the cache holds reads back into equal records.
  ZVCommodityLimitActivitySlice read;
  ASSERT_THAT(orm::table::FromJson(orm::table::ToJson(list), &read), IsOk());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->ActivityName, "a\"b");
  // Records are compared through their JSON text, which covers each column at once.
  EXPECT_EQ(orm::table::ToJson(*read[1]), orm::table::ToJson(a));
  EXPECT_THAT(orm::table::FromJson("{}", &read),
              HasErrorText(
                  "json: cannot read a record list from a non-array value"));  // not a list:
                                                                               // refused, list kept
  EXPECT_EQ(read.size(), 2u);

  ZVCommodityLimitActivity back;
  ASSERT_THAT(orm::table::FromJson(orm::table::ToJson(a), &back), IsOk());
  EXPECT_EQ(orm::table::ToJson(back), orm::table::ToJson(a));
}

}  // namespace
}  // namespace mallsvc::models::zorvan
