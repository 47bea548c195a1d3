/*
 * Runs ZVCommodity against a database table to pin how its members map to column defaults, NULLs
 * and keys. Each test fills a record with NewCommodity, writes it, and finds it again by Cid, so
 * that the stored row is checked as well as the record in memory. The key comes from the insert,
 * except in the upsert test, which fixes it itself.
 */
#include <gtest/gtest.h>

#include "mall/models/zorvan/zv_commodity.h"
#include "orm/table/db_testing.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;

class ZVCommodityDbTest
    : public orm::table::testing::TablesDbTest<orm::table::TableList<ZVCommodityTable>> {
 protected:
  // A commodity with every column without default set (nullable ones NULL).
  static ZVCommodity NewCommodity(std::string name) {
    ZVCommodity c;
    c.Name = std::move(name);
    c.NameZHTW = "zh";
    c.NameEn = "en";
    c.SubType = "sub";
    c.Description = "desc";
    c.Image = "img.png";
    c.TagIds = "1:2";
    return c;
  }
};

TEST_F(ZVCommodityDbTest, InsertReadsBackEveryDefault) {
  ZVCommodity c = NewCommodity("frame");
  c.Price = 500;
  c.SalingOnShop = 1;
  ASSERT_TRUE(c.Insert(ctx_, db_, Columns::Infer()).ok());
  EXPECT_GT(c.Cid, 0);
  EXPECT_EQ(c.Price, 500);
  EXPECT_EQ(c.MoneyType, "gold");
  EXPECT_EQ(c.CommodityLevel, "C");
  EXPECT_EQ(c.SpecialType, int64_t{0});  // a nullable column with a default

  auto found = FindZVCommodity(ctx_, db_, c.Cid);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  // Comparing the JSON forms checks every column at once: after Insert the record must already
  // equal the stored row, defaults included.
  EXPECT_EQ(orm::table::ToJson(**found), orm::table::ToJson(c));
  EXPECT_FALSE((*found)->Type.has_value());
  EXPECT_FALSE((*found)->Extra.has_value());
  EXPECT_FALSE((*found)->Excludes.has_value());
}

TEST_F(ZVCommodityDbTest, NullableColumnsSetAndCleared) {
  ZVCommodity c = NewCommodity("bubble");
  c.Type = "bubble";
  c.Extra = R"({"bubble_front_color":"#fff"})";
  c.SpecialType = std::nullopt;
  // Infer would leave the empty special_type to its default of 0, as the insert test shows; the
  // greylist forces the column in, so NULL is stored.
  ASSERT_TRUE(c.Insert(ctx_, db_, Columns::Greylist({"special_type"})).ok());
  auto found = FindZVCommodity(ctx_, db_, c.Cid);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->Type, "bubble");
  EXPECT_EQ((*found)->Extra, c.Extra);
  EXPECT_FALSE((*found)->SpecialType.has_value());

  c.Type.reset();
  ASSERT_EQ(c.Update(ctx_, db_, Columns::Whitelist({"type"})).value(), 1);
  EXPECT_FALSE((*FindZVCommodity(ctx_, db_, c.Cid))->Type.has_value());
}

TEST_F(ZVCommodityDbTest, ReadsByCidsAndColumns) {
  ZVCommodity a = NewCommodity("a"), b = NewCommodity("b");
  ASSERT_TRUE(a.Insert(ctx_, db_, Columns::Infer()).ok());
  ASSERT_TRUE(b.Insert(ctx_, db_, Columns::Infer()).ok());
  // The repeated b.Cid yields no second row, and the order of the list does not order the result:
  // a comes first though b is named first.
  auto rows = ZVCommodities({ZVCommodityWhere.Cid.IN({b.Cid, a.Cid, b.Cid})}).All(ctx_, db_);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]->Name, "a");

  auto some = FindZVCommodity(ctx_, db_, a.Cid, {"name", "price"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ((*some)->Name, "a");
  // Columns that were not asked for keep the record's initial values, even the key.
  EXPECT_EQ((*some)->Cid, 0);
  EXPECT_EQ((*some)->Image, "");

  EXPECT_TRUE(FindZVCommodity(ctx_, db_, b.Cid + 10).error() == ErrNoRows());
  // An empty IN list is a valid query that matches no row, not an error.
  EXPECT_TRUE(ZVCommodities({ZVCommodityWhere.Cid.IN({})}).All(ctx_, db_)->empty());
}

TEST_F(ZVCommodityDbTest, UpsertByCidAndDelete) {
  ZVCommodity c = NewCommodity("first");
  c.Cid = 900;
  ASSERT_TRUE(c.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(c.Cid, 900);
  EXPECT_EQ(c.MoneyType, "gold");

  ZVCommodity again = NewCommodity("second");
  again.Cid = 900;
  // A non-default value is sent on the conflict and replaces the stored "gold".
  again.MoneyType = "money";
  ASSERT_TRUE(again.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(again.Cid, 900);
  auto found = FindZVCommodity(ctx_, db_, 900);
  EXPECT_EQ((*found)->Name, "second");
  EXPECT_EQ((*found)->MoneyType, "money");
  // On the update path a zero default column goes back to its default.
  EXPECT_EQ((*found)->CommodityLevel, "C");

  EXPECT_EQ(again.Delete(ctx_, db_).value(), 1);
  EXPECT_TRUE(again.Reload(ctx_, db_) == ErrNoRows());
}

}  // namespace
}  // namespace mallsvc::models::zorvan
