/*
 * Exercises the generic record operations through ZVCommodityTag on a database table: insert,
 * find, query, update, upsert, delete and reload. The fixture's NewTag builds a record without a
 * key, and its Insert stores one and hands back the id for tests that need only an existing row.
 * Most checks find the row again after a write, because the record in memory may differ from what
 * was stored. The expected error texts are part of what is pinned.
 */
#include <gtest/gtest.h>

#include "mall/models/zorvan/zv_commodity_tag.h"
#include "orm/table/db_testing.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::table::testing::MustExec;

class ZVCommodityTagDbTest
    : public orm::table::testing::TablesDbTest<orm::table::TableList<ZVCommodityTagTable>> {
 protected:
  // Leaves ID and AppID at 0 and the icons other than IconEn empty, so that a test can see what
  // the database fills in.
  static ZVCommodityTag NewTag(std::string name) {
    ZVCommodityTag t;
    t.Name = std::move(name);
    t.Icon = "i.png";
    t.Remark = "remark";
    t.CreatedAt = 1700000000;
    t.UpdatedAt = 1700000001;
    t.IconEn = "en.png";
    return t;
  }
  // Inserts `t` with inferred columns and returns its id.
  uint64_t Insert(ZVCommodityTag t) {
    // The id lands in the by-value copy, so the caller's record keeps its old ID. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    Error err = t.Insert(ctx_, db_, Columns::Infer());
    EXPECT_TRUE(err.ok()) << err.Text();
    return t.ID;
  }
};

TEST_F(ZVCommodityTagDbTest, InsertTakesTheIdAndReadsBackDefaults) {
  ZVCommodityTag tag = NewTag("hot");
  // AppID is still 0 here, so Infer leaves app_id to the database and the record then reads back
  // 1.
  ASSERT_TRUE(tag.Insert(ctx_, db_, Columns::Infer()).ok());
  EXPECT_GT(tag.ID, 0u);
  EXPECT_EQ(tag.AppID, 1);  // the column's default

  auto found = FindZVCommodityTag(ctx_, db_, tag.ID);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ((*found)->Name, "hot");
  EXPECT_EQ((*found)->CreatedAt, 1700000000);
  EXPECT_EQ((*found)->IconEn, "en.png");
  EXPECT_FALSE((*found)->IconZHTW.has_value());

  // A set default is sent; only the key is then known from the insert.
  ZVCommodityTag other = NewTag("other");
  other.AppID = 7;
  ASSERT_TRUE(other.Insert(ctx_, db_, Columns::Infer()).ok());
  // Holds only while nothing else inserts into the table between the two calls.
  EXPECT_EQ(other.ID, tag.ID + 1);
  EXPECT_EQ((*FindZVCommodityTag(ctx_, db_, other.ID))->AppID, 7);
}

TEST_F(ZVCommodityTagDbTest, NullableColumnsReadNullAndValuesIncludingEmpty) {
  ZVCommodityTag tag = NewTag("n");
  tag.IconEn.reset();
  tag.IconTH = "";  // present and empty is not NULL
  tag.IconPT = "pt.png";
  ASSERT_TRUE(tag.Insert(ctx_, db_, Columns::Infer()).ok());
  auto found = FindZVCommodityTag(ctx_, db_, tag.ID);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE((*found)->IconEn.has_value());
  EXPECT_EQ((*found)->IconTH, "");
  EXPECT_EQ((*found)->IconPT, "pt.png");
  // Pins the JSON form: members in column order, null for an absent value and "" for a present
  // empty one.
  EXPECT_EQ(orm::table::ToJson(**found),
            "{\"id\":" + std::to_string(tag.ID) +
                R"(,"name":"n","icon":"i.png","remark":"remark","created_at":1700000000,)"
                R"("updated_at":1700000001,"app_id":1,"icon_zh_tw":null,"icon_en":null,)"
                R"("icon_id":null,"icon_th":"","icon_pt":"pt.png"})");

  ZVCommodityTag decoded;
  ASSERT_TRUE(orm::table::FromJson(orm::table::ToJson(**found), &decoded).ok());
  // The round trip must keep null and "" apart; comparing the texts covers every column.
  EXPECT_EQ(orm::table::ToJson(decoded), orm::table::ToJson(**found));
}

TEST_F(ZVCommodityTagDbTest, FindWithColumnsAndWithoutRow) {
  uint64_t id = Insert(NewTag("hot"));
  auto some = FindZVCommodityTag(ctx_, db_, id, {"name", "icon"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ((*some)->Name, "hot");
  EXPECT_EQ((*some)->Icon, "i.png");
  // The key was not among the requested columns, so it stays 0 although the row was found by it.
  EXPECT_EQ((*some)->ID, 0u);
  EXPECT_EQ((*some)->Remark, "");

  auto none = FindZVCommodityTag(ctx_, db_, id + 100);
  EXPECT_TRUE(none.error() == ErrNoRows());

  auto bad = FindZVCommodityTag(ctx_, db_, id, {"no_such_column"});
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix only; the rest of the message is left open.
  EXPECT_EQ(bad.error().Text().rfind("zorvan: unable to select from zv_commodity_tag: ", 0), 0u);
}

TEST_F(ZVCommodityTagDbTest, AllByIdsInTheDatabaseOrder) {
  uint64_t a = Insert(NewTag("a"));
  uint64_t b = Insert(NewTag("b"));
  Insert(NewTag("c"));
  // Ids are given as b, a, b: the duplicate adds no row, and the rows come back as a, b.
  auto tags = ZVCommodityTags({ZVCommodityTagWhere.ID.IN({b, a, b})}).All(ctx_, db_);
  ASSERT_TRUE(tags.ok()) << tags.error().Text();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0]->Name, "a");
  EXPECT_EQ((*tags)[1]->Name, "b");

  auto none = ZVCommodityTags({ZVCommodityTagWhere.ID.IN({})}).All(ctx_, db_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(ZVCommodityTagDbTest, UpdateWithEachColumnSetKind) {
  uint64_t id = Insert(NewTag("before"));
  auto tag = std::move(FindZVCommodityTag(ctx_, db_, id).value());

  // The cases run in order on one row and build on each other. The first writes only the name, so
  // created_at stays 1700000000 although the record holds 1. The last skips the name, so the row
  // keeps "g" from the case before while created_at becomes 4. Reordering them changes the
  // expected values.
  struct Case {
    const char* name;
    Columns columns;
    std::string new_name;
    int64_t new_created;
    std::string want_name;
    int64_t want_created;
  } cases[] = {
      {"whitelist sets only its columns", Columns::Whitelist({"name"}), "w", 1, "w", 1700000000},
      {"infer sets every non-key column", Columns::Infer(), "i", 2, "i", 2},
      {"greylist adds the key", Columns::Greylist({"id"}), "g", 3, "g", 3},
      {"blacklist leaves its columns", Columns::Blacklist({"name"}), "b", 4, "g", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag->Name = c.new_name;
    tag->CreatedAt = c.new_created;
    auto rows = tag->Update(ctx_, db_, c.columns);
    ASSERT_TRUE(rows.ok()) << rows.error().Text();
    // Each case must alter at least one stored value, since an update that changes nothing counts
    // 0 rows.
    EXPECT_EQ(*rows, 1);
    auto found = FindZVCommodityTag(ctx_, db_, id);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ((*found)->Name, c.want_name);
    EXPECT_EQ((*found)->CreatedAt, c.want_created);
  }

  // An empty column set is reported as an error, unlike an update whose values already match the
  // row, which succeeds with 0.
  EXPECT_EQ(tag->Update(ctx_, db_, Columns::None()).error().Text(),
            "zorvan: unable to update zv_commodity_tag, could not build whitelist");
  // Nothing to change: MySQL counts no affected row.
  tag->Name = "g";
  // The record still held "b" from the blacklist case while the row held "g", hence the assignment
  // before this call.
  EXPECT_EQ(tag->Update(ctx_, db_, Columns::Whitelist({"name"})).value(), 0);
}

TEST_F(ZVCommodityTagDbTest, UpsertInsertsThenUpdatesOnConflict) {
  ZVCommodityTag tag = NewTag("first");
  tag.ID = 50;
  ASSERT_TRUE(tag.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(tag.ID, 50u);
  EXPECT_EQ(tag.AppID, 1);  // read back
  EXPECT_EQ((*FindZVCommodityTag(ctx_, db_, 50))->Name, "first");

  ZVCommodityTag again = NewTag("second");
  again.ID = 50;
  again.IconEn.reset();
  // The first column set names what a conflict updates, the second what an insert sends. Key 50
  // exists, so only name and icon_en change, and the absent IconEn overwrites "en.png" with NULL.
  ASSERT_TRUE(
      again.Upsert(ctx_, db_, Columns::Whitelist({"name", "icon_en"}), Columns::Infer()).ok());
  EXPECT_EQ(again.ID, 50u);
  auto found = FindZVCommodityTag(ctx_, db_, 50);
  EXPECT_EQ((*found)->Name, "second");
  EXPECT_FALSE((*found)->IconEn.has_value());
  EXPECT_EQ((*found)->Remark, "remark");

  // INSERT IGNORE on a conflict changes nothing and still reads back.
  ZVCommodityTag ignored = NewTag("ignored");
  ignored.ID = 50;
  ASSERT_TRUE(ignored.Upsert(ctx_, db_, Columns::None(), Columns::Infer()).ok());
  EXPECT_EQ(ignored.ID, 50u);
  EXPECT_EQ((*FindZVCommodityTag(ctx_, db_, 50))->Name, "second");

  // With ID 0 the record carries no unique value to conflict on, so the upsert is refused.
  EXPECT_EQ(NewTag("x").Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
}

TEST_F(ZVCommodityTagDbTest, DeleteAndReload) {
  uint64_t id = Insert(NewTag("gone"));
  auto tag = std::move(FindZVCommodityTag(ctx_, db_, id).value());
  // Changes the row behind the record's back, so that Reload has something new to fetch.
  MustExec(db_, "UPDATE `zv_commodity_tag` SET `remark` = 'changed' WHERE `id` = ?", {id});
  ASSERT_TRUE(tag->Reload(ctx_, db_).ok());
  EXPECT_EQ(tag->Remark, "changed");

  EXPECT_EQ(tag->Delete(ctx_, db_).value(), 1);
  // Deleting a row that is already gone succeeds with a count of 0 and is not an error.
  EXPECT_EQ(tag->Delete(ctx_, db_).value(), 0);
  EXPECT_TRUE(tag->Reload(ctx_, db_) == ErrNoRows());
  // A Reload that finds no row leaves the record's members as they were.
  EXPECT_EQ(tag->Remark, "changed");
}

}  // namespace
}  // namespace mallsvc::models::zorvan
