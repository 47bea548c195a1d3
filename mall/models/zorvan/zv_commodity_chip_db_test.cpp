#include <gtest/gtest.h>

#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "orm/table/db_testing.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::table::testing::MustExec;

class ZVCommodityChipDbTest
    : public orm::table::testing::TablesDbTest<
          orm::table::TableList<ZVCommodityChipTable, ZVCommodityCombinationTable>> {};

TEST_F(ZVCommodityChipDbTest, AllZeroChipInsertsDefaultsAndReadsEveryColumnBack) {
  MustExec(db_, "ALTER TABLE `zv_commodity_chip` AUTO_INCREMENT = 30");
  ZVCommodityChip chip;
  ASSERT_TRUE(chip.Insert(ctx_, db_, Columns::Infer()).ok());
  EXPECT_EQ(chip.ID, 30u);
  EXPECT_EQ(chip.Cid, 0u);

  auto all = ZVCommodityChips().All(ctx_, db_);
  ASSERT_TRUE(all.ok()) << all.error().Text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0]->ID, 30u);
}

TEST_F(ZVCommodityChipDbTest, UpsertConflictsOnCidWithoutId) {
  ZVCommodityChip chip;
  chip.Cid = 12;
  chip.Category = 2;
  chip.Level = 1;
  ASSERT_TRUE(chip.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  const uint64_t id = chip.ID;
  EXPECT_GT(id, 0u);

  // Same cid, no id: the row of that cid is updated and read back by cid.
  ZVCommodityChip again;
  again.Cid = 12;
  again.Category = 3;
  again.Level = 4;
  ASSERT_TRUE(again.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(again.ID, id);
  auto found = FindZVCommodityChip(ctx_, db_, id);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->Category, 3);
  EXPECT_EQ((*found)->Level, 4);
  EXPECT_EQ(ZVCommodityChips().All(ctx_, db_)->size(), 1u);

  // A conflict that changes nothing reports no insert id: the key stays.
  ASSERT_TRUE(again.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(again.ID, id);

  // A key of no row, conflicting on cid: the record takes the id of the row
  // that was changed, and its columns are read back from that row.
  ZVCommodityChip other;
  other.ID = id + 50;
  other.Cid = 12;
  other.Level = 9;
  ASSERT_TRUE(other.Upsert(ctx_, db_, Columns::Whitelist({"level"}), Columns::Infer()).ok());
  EXPECT_EQ(other.ID, id);
  EXPECT_EQ(other.Category, 3);  // read back from that row
  EXPECT_EQ((*FindZVCommodityChip(ctx_, db_, id))->Level, 9);

  ZVCommodityChip zero;
  EXPECT_EQ(zero.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
}

TEST_F(ZVCommodityChipDbTest, CombinationsInTheirWindow) {
  for (auto [begin, end, area] : {std::tuple<uint64_t, uint64_t, const char*>{100, 200, "en,ar"},
                                  {300, 400, "en"},
                                  {50, 90, "ar"}}) {
    ZVCommodityCombination c;
    c.Cid = 5;
    c.BeginTime = begin;
    c.EndTime = end;
    c.Bigarea = area;
    ASSERT_TRUE(c.Insert(ctx_, db_, Columns::Infer()).ok());
    EXPECT_EQ(c.Num, 1u);  // the column's default, read back
  }
  const uint64_t now = 150;
  auto rows = ZVCommodityCombinations({ZVCommodityCombinationWhere.BeginTime.LT(now),
                                       ZVCommodityCombinationWhere.EndTime.GT(now)})
                  .All(ctx_, db_);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]->Bigarea, "en,ar");

  EXPECT_TRUE(FindZVCommodityCombination(ctx_, db_, 999).error() == ErrNoRows());

  auto& row = *(*rows)[0];
  row.Num = 6;
  EXPECT_EQ(row.Update(ctx_, db_, Columns::Whitelist({"num"})).value(), 1);
  EXPECT_EQ(row.Delete(ctx_, db_).value(), 1);
  EXPECT_TRUE(row.Reload(ctx_, db_) == ErrNoRows());
}

}  // namespace
}  // namespace mallsvc::models::zorvan
