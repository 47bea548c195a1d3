// Write statements of the commodity module's main-database models on a fake
// executor (nothing in the service writes these tables; the models can).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/commodity/models/zorvan/tables.h"
#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"

namespace mallsvc::common::commodity::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::IsOk;
using Args = std::vector<Value>;

// One row of "0" under `columns` (what a read-back of zero defaults gives);
// `first` replaces the first cell.
orm::quelm::Rows ZeroRow(const std::vector<std::string>& columns, std::string first = "0") {
  // One cell per column, all "0"; the cells are optional because a column can also be NULL.
  std::vector<std::optional<std::string>> row(columns.size(), "0");
  // Written without a check, so `columns` must hold at least one name.
  row[0] = std::move(first);
  return MakeRows(columns, {row});
}

// Starts every test from reset models and an empty fake. The models keep state outside the
// records, such as the insert cache read in the last test, so a new fixture object alone would not
// separate the tests.
class CommodityModelWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda takes its table only as a template argument, so one body serves the whole list.
    // The reset has to come before Init, which then sets the models up again.
    Tables::ForEach([]<typename D>() { orm::table::TableModelTestPeer<D>::Reset(); });
    Tables::Init();
  }

  Context ctx_ = Context::Background();
  // New for each test, so call indexes start at 0 and no queued result is carried over from
  // another test.
  FakeExecutor fake_;
};

// When every column has a default and holds zero, the inferred insert names no column at all. The
// values then come from the database through a second statement, so each such insert needs both an
// exec result and a row queued.
TEST_F(CommodityModelWritesTest, AllZeroOwnedItemIsInsertedWithoutColumns) {
  ZVUserCommodity item;
  // The first number is the insert id and the second the affected rows: 5 becomes the argument of
  // the read-back and then the record's ID.
  fake_.PushExec(ExecResult(5, 1));
  fake_.PushRows(
      MakeRows({"id", "uid", "cid", "state", "num", "period_end", "used", "in_use", "dateline"},
               {{"5", "0", "0", "1", "0", "0", "0", "0", "0"}}));
  ASSERT_THAT(item.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(fake_.calls()[0].query, "INSERT INTO `zv_user_commodity` () VALUES ()");
  EXPECT_EQ(fake_.calls()[0].args, Args{});
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `id`,`uid`,`cid`,`state`,`num`,`period_end`,`used`,`in_use`,`dateline` FROM "
            "`zv_user_commodity` WHERE `id`=?");
  EXPECT_EQ(fake_.calls()[1].args, Args{int64_t{5}});
  EXPECT_EQ(item.ID, 5);
  // The field was 0 before the insert; the 1 comes from the row read back, which shows that
  // database defaults replace the record's zeros.
  EXPECT_EQ(item.State, 1);

  ZVUserCommoditySpu spu;
  // The first insert used calls 0 and 1, so this one is call 2.
  fake_.PushExec(ExecResult(6, 1));
  fake_.PushRows(ZeroRow(ZVUserCommoditySpu::Model::ColumnsWithDefault(), "6"));
  ASSERT_THAT(spu.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[2].query, "INSERT INTO `zv_user_commodity_spu` () VALUES ()");
}

// `to` is a reserved word in MySQL, so each statement that names it must quote it. The same record
// goes through insert, update, upsert and delete, and each step relies on the key 9 set by the
// first.
TEST_F(CommodityModelWritesTest, LedgerStatementsQuoteTheToColumn) {
  ZVUserCommodityRecord rec;
  fake_.PushExec(ExecResult(9, 1));
  fake_.PushRows(
      MakeRows({"id", "uid", "cid", "num", "to", "dateline"}, {{"9", "0", "0", "0", "0", "0"}}));
  // `op`, `subject` and `reason` have no default, so they are sent even as empty strings; the six
  // other columns are zero and are read back instead.
  ASSERT_THAT(rec.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_user_commodity_record` (`op`,`subject`,`reason`) VALUES (?,?,?)");
  EXPECT_EQ(fake_.calls()[0].args, (Args{"", "", ""}));
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `id`,`uid`,`cid`,`num`,`to`,`dateline` FROM `zv_user_commodity_record` WHERE "
            "`id`=?");

  // A non-zero value moves `to` from the read-back list to the insert list of the upsert below.
  rec.To = 42;
  // An update reads nothing back, so only an exec result is queued and the upsert starts at call
  // 3.
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(rec.Update(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[2].query,
            "UPDATE `zv_user_commodity_record` SET `uid`=?,`cid`=?,`op`=?,`num`=?,`to`=?,"
            "`subject`=?,`reason`=?,`dateline`=? WHERE `id`=?");

  // MySQL counts 2 affected rows when an upsert changes an existing row.
  fake_.PushExec(ExecResult(0, 2));
  fake_.PushRows(MakeRows({"uid", "cid", "num", "dateline"}, {{"0", "0", "0", "0"}}));
  // `id` is now 9 and `to` 42, so both join the three columns without a default in the insert
  // list. The update part covers every column but the key, and only the four defaulted columns
  // still at zero are read back.
  ASSERT_THAT(rec.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[3].query,
            "INSERT INTO `zv_user_commodity_record` (`id`,`op`,`to`,`subject`,`reason`) VALUES "
            "(?,?,?,?,?) ON DUPLICATE KEY UPDATE `uid` = VALUES(`uid`),`cid` = VALUES(`cid`),"
            "`op` = VALUES(`op`),`num` = VALUES(`num`),`to` = VALUES(`to`),`subject` = "
            "VALUES(`subject`),`reason` = VALUES(`reason`),`dateline` = VALUES(`dateline`)");
  EXPECT_EQ(fake_.calls()[4].query,
            "SELECT `uid`,`cid`,`num`,`dateline` FROM `zv_user_commodity_record` WHERE `id`=?");

  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(rec.Delete(ctx_, fake_), IsOk());
  EXPECT_EQ(fake_.calls()[5].query, "DELETE FROM `zv_user_commodity_record` WHERE `id`=?");
}

// Nothing is queued on the fake, since each of these calls must fail before it reaches the
// executor.
TEST_F(CommodityModelWritesTest, RefusalsSendNothing) {
  ZVUserCommodity item;
  EXPECT_EQ(item.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  // With a key set, the empty column list is what remains to be refused. Whitelist({}) and None()
  // end in the same error, which carries the package's word, while the upsert text does not.
  item.ID = 3;
  EXPECT_EQ(item.Update(ctx_, fake_, Columns::Whitelist({})).error().Text(),
            "zorvan: unable to update zv_user_commodity, could not build whitelist");
  EXPECT_EQ(item.Update(ctx_, fake_, Columns::None()).error().Text(),
            "zorvan: unable to update zv_user_commodity, could not build whitelist");
  // The key of this table is `cid`, not `id`; left at zero, it leads to the same refusal.
  ZVCommodity commodity;
  EXPECT_EQ(commodity.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(CommodityModelWritesTest, InsertsOfZeroRecordsSendTheColumnsWithoutDefault) {
  ZVCommodity commodity;
  fake_.PushExec(ExecResult(70, 1));
  fake_.PushRows(ZeroRow(ZVCommodity::Model::ColumnsWithDefault(), "70"));
  ASSERT_THAT(commodity.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  // 50 columns less the 23 with a default leaves 27 to send, though all are zero or empty. A
  // column added to the table or a changed default mark alters this number.
  EXPECT_EQ(fake_.calls()[0].args.size(), 27u);
  // rfind with position 0 matches only at the start, so this is a prefix check. `group_id` stands
  // between the two names in the table but is skipped for its default.
  EXPECT_EQ(fake_.calls()[0].query.rfind("INSERT INTO `zv_commodity` (`name`,`name_zh_tw`,", 0),
            0u);
  EXPECT_EQ(commodity.Cid, 70);
  // The 23 columns with a default are read back by the new key.
  EXPECT_EQ(fake_.calls()[1].query.rfind("SELECT `cid`,`group_id`,`price`,", 0), 0u);
  EXPECT_EQ(fake_.calls()[1].args, Args{int64_t{70}});

  ZVGift gift;
  fake_.PushExec(ExecResult(8, 1));
  fake_.PushRows(ZeroRow(ZVGift::Model::ColumnsWithDefault(), "8"));
  ASSERT_THAT(gift.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  // 57 columns less 25 with a default.
  EXPECT_EQ(fake_.calls()[2].args.size(), 32u);
  // An empty optional without a default goes as NULL, not as an empty string.
  EXPECT_EQ(fake_.calls()[2].args[0], Value(nullptr));  // `name`, absent
  EXPECT_EQ(gift.ID, 8);
  EXPECT_EQ(gift.Price.String(), "0");
  EXPECT_EQ(fake_.calls()[3].query.rfind("SELECT `id`,`price`,`display`,", 0), 0u);
}

// The keys of the list's records make the WHERE of all three statements, one group per record.
TEST_F(CommodityModelWritesTest, CommodityListsAreWrittenByKeyGroups) {
  ZVCommoditySlice list;
  for (int64_t cid : {4, 9}) {
    list.push_back(std::make_unique<ZVCommodity>());
    list.back()->Cid = cid;
  }
  fake_.PushExec(ExecResult(0, 2));
  // The arguments are the new values first, then the keys in list order: 50, 4, 9.
  auto n = list.UpdateAll(ctx_, fake_, {{"price", int64_t{50}}});
  ASSERT_THAT(n, IsOk());
  fake_.PushExec(ExecResult(0, 2));
  // The records stay in the list after the delete: the reload below still asks for both keys.
  ASSERT_THAT(list.DeleteAll(ctx_, fake_), IsOk());
  // Only the row of 9 comes back, and the reload leaves the list with just the rows found.
  fake_.PushRows(ZeroRow({"cid", "name"}, "9"));
  ASSERT_THAT(list.ReloadAll(ctx_, fake_), IsOk());
  ASSERT_EQ(fake_.calls().size(), 3u);
  EXPECT_EQ(fake_.calls()[0].query,
            "UPDATE `zv_commodity` SET `price`=? WHERE (`cid`=?) OR (`cid`=?)");
  EXPECT_EQ(fake_.calls()[0].args, (Args{int64_t{50}, int64_t{4}, int64_t{9}}));
  EXPECT_EQ(fake_.calls()[1].query, "DELETE FROM `zv_commodity` WHERE (`cid`=?) OR (`cid`=?)");
  EXPECT_EQ(fake_.calls()[2].query,
            "SELECT `zv_commodity`.* FROM `zv_commodity` WHERE (`cid`=?) OR (`cid`=?)");
  ASSERT_EQ(list.size(), 1u);  // the row of 4 is gone
  EXPECT_EQ(list[0]->Cid, 9);
}

// The discount table's second model sends the texts of the mall's.
TEST_F(CommodityModelWritesTest, DiscountModelSendsTheSharedInsert) {
  // `app_id` and `discount_price` have defaults but are non-zero, so they are sent. `weight` and
  // the two time columns are sent at zero because they have none.
  ZVCommodityDiscount d;
  d.Cid = 12;
  d.ActiveID = 3;
  d.AppID = 11;
  d.DiscountPrice = 40;
  fake_.PushExec(ExecResult(21, 1));
  ASSERT_THAT(d.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 1u);  // only `id` to read back: taken from the insert id
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_commodity_discount` (`cid`,`active_id`,`app_id`,`weight`,"
            "`discount_price`,`created_at`,`updated_at`) VALUES (?,?,?,?,?,?,?)");
  EXPECT_EQ(d.ID, 21u);
  // The cache holds one entry, and its key ends in the names of the non-zero default columns, run
  // together without a separator.
  EXPECT_EQ(orm::table::TableModelTestPeer<ZVCommodityDiscountTable>::InsertCache().Keys(),
            std::vector<std::string>{"1.app_iddiscount_price"});
}

}  // namespace
}  // namespace mallsvc::common::commodity::models::zorvan
