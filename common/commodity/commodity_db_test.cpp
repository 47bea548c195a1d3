// The commodity lookups and the module's model packages against MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/commodity/commodity.h"
#include "common/commodity/models/config/tables.h"
#include "common/commodity/models/zorvan/tables.h"
#include "orm/table/db_testing.h"
#include "orm/types/decimal_number.h"
#include "testing/matchers.h"
#include "util/wave.h"

namespace mallsvc::common::commodity {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using testenv::IsError;
using testenv::IsOk;

// Compares the column descriptors of both model packages with the real tables, so a column changed
// on one side only is noticed here.
TEST(CommoditySchema, DescriptorsMatchTheLiveTables) {
  orm::table::testing::ExpectSchemaMatches<models::zorvan::Tables>();
  orm::table::testing::ExpectSchemaMatches<models::config::Tables>();
}

// The context and the database handle come from the base class. Tests add their own rows through
// the models and look them up by the keys the inserts gave.
class CommodityDbTest : public orm::table::testing::TablesDbTest<models::zorvan::Tables> {
 protected:
  // Inserts a commodity and gives its cid.
  int64_t AddCommodity(const std::string& name, uint64_t group, int8_t on_sale, int64_t period) {
    ZVCommodity c;
    c.Name = name;
    c.GroupID = group;
    c.SalingOnShop = on_sale;
    c.Period = period;
    Error err = c.Insert(ctx_, db_, Columns::Infer());
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this non-void method
    // does not allow.
    EXPECT_THAT(err, IsOk());
    // The key is generated by the database and is in the record only after the insert.
    return c.Cid;
  }

  static std::vector<std::string> Names(const ZVCommoditySlice& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->Name);
    return out;
  }
};

TEST_F(CommodityDbTest, CommoditiesByIdSkipMissingIds) {
  const int64_t a = AddCommodity("a", 0, 1, 0);
  const int64_t b = AddCommodity("b", 0, 0, 0);
  // Both real ids appear twice, and a + b + 100 lies beyond either of them: with ids 1 and 2 it is
  // 103. Two rows must come back from five ids.
  auto rows = GetCommodities(ctx_, db_, {b, a + b + 100, a, b});
  ASSERT_THAT(rows, IsOk());
  std::vector<std::string> names = Names(*rows);
  // The lookup promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // An empty id list has to succeed with no rows instead of producing a broken IN list.
  auto none = GetCommodities(ctx_, db_, {});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(CommodityDbTest, OnSaleItemsOfAGroupComeShortestPeriodFirst) {
  // The rows go in out of order, so the expected order can only come from the query. Each of the
  // last two breaks one condition: "off sale" has the right group but flag 0, "other group" is on
  // sale in group 6. The flag 2 of "seven" shows that the filter is "above 0", not "equal to 1".
  AddCommodity("thirty", 5, 1, 30);
  AddCommodity("forever", 5, 1, 0);
  AddCommodity("seven", 5, 2, 7);
  AddCommodity("off sale", 5, 0, 1);
  AddCommodity("other group", 6, 1, 3);
  auto rows = GetSalingItemsByGroupIds(ctx_, db_, 5);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(Names(*rows), (std::vector<std::string>{"forever", "seven", "thirty"}));

  // A group whose only row is off sale gives an empty list, not an error.
  AddCommodity("only off sale", 7, 0, 1);
  auto empty = GetSalingItemsByGroupIds(ctx_, db_, 7);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
}

TEST_F(CommodityDbTest, PropertiesAreAnEmptyMapWithoutRows) {
  // Neither id has a row yet, and that is a success with an empty map.
  auto props = GetCommodityProperties(ctx_, db_, {4, 5});
  ASSERT_THAT(props, IsOk());
  EXPECT_TRUE(props->empty());

  ZVCommodityProperty p;
  p.Cid = 5;
  p.Weight = 9;
  p.GrantLimit = "l";
  ASSERT_THAT(p.Insert(ctx_, db_, Columns::Infer()), IsOk());
  EXPECT_EQ(p.Cid, 5u);  // the caller's key: no last insert id
  // The same two ids again: now 5 has a row, and 4 must still get no entry.
  props = GetCommodityProperties(ctx_, db_, {4, 5});
  ASSERT_THAT(props, IsOk());
  ASSERT_EQ(props->size(), 1u);
  EXPECT_EQ(props->at(5)->Weight, 9);
  // The field was never set, so it is stored as NULL and reads back as no value, unlike the text
  // in `GrantLimit`.
  EXPECT_FALSE(props->at(5)->GrantWay.has_value());
  EXPECT_EQ(props->at(5)->GrantLimit, "l");
}

// Counts the statements that reach `inner`.
class CountingDb final : public orm::quelm::ContextExecutor {
 public:
  // Keeps only a reference, so `inner` must outlive this object.
  explicit CountingDb(orm::quelm::ContextExecutor& inner) : inner_(inner) {}
  Result<orm::quelm::ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                             std::span<const orm::quelm::Value> args) override {
    // Counted before the call is passed on, so a statement that fails counts too.
    ++statements;
    return inner_.ExecContext(ctx, query, args);
  }
  Result<orm::quelm::Rows> QueryContext(const Context& ctx, const std::string& query,
                                        std::span<const orm::quelm::Value> args) override {
    ++statements;
    return inner_.QueryContext(ctx, query, args);
  }
  Error QueryEachContext(const Context& ctx, const std::string& query,
                         std::span<const orm::quelm::Value> args,
                         orm::quelm::RowSink& sink) override {
    ++statements;
    return inner_.QueryEachContext(ctx, query, args, sink);
  }
  // Answers as the wrapped handle does, so that code choosing its way of reading by this flag
  // chooses the same one. It sends nothing and is not counted.
  bool StreamsRows() const override { return inner_.StreamsRows(); }
  // One sum over the three entry points, whichever of them a lookup uses.
  int statements = 0;

 private:
  orm::quelm::ContextExecutor& inner_;
};

// Branches of a wave that read commodities and properties by their cids send
// one statement of each, and each gets what it would have read alone:
// duplicates, absent cids, another branch's cids, one branch with none.
TEST_F(CommodityDbTest, BranchesOfAWaveReadCommoditiesAndPropertiesInOneStatementEach) {
  std::vector<int64_t> cids;
  for (const char* name : {"a", "b", "c", "d"}) cids.push_back(AddCommodity(name, 0, 1, 0));
  // Only "b" and "d" get a property row; "a" and "c" exist as commodities without one.
  for (int64_t cid : {cids[1], cids[3]}) {
    ZVCommodityProperty p;
    p.Cid = static_cast<uint64_t>(cid);
    p.Weight = cid;
    ASSERT_THAT(p.Insert(ctx_, db_, Columns::Infer()), IsOk());
  }
  // Beyond the last inserted id, so no row has it.
  const int64_t absent = cids[3] + 100;
  // By name the lists find c and a; b and d; d; nothing. Their properties are none; b and d; d;
  // none. The third list overlaps the second, so a row fetched once has to reach two branches.
  const std::vector<std::vector<int64_t>> lists = {
      {cids[2], cids[0], cids[2]}, {absent, cids[1], cids[3]}, {cids[3]}, {}};
  std::vector<std::vector<std::string>> alone_names;
  std::vector<std::vector<uint64_t>> alone_props;
  // A failed read gives {0} and not an empty list, so it cannot pass for "no rows". The keys are
  // sorted because an unordered map has no fixed order.
  const auto props_of = [](const Result<PropertiesMap>& m) {
    std::vector<uint64_t> keys;
    if (!m.ok()) return std::vector<uint64_t>{0};
    for (const auto& [cid, p] : *m) keys.push_back(cid);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  // The two lookups take different key types: signed for commodities, unsigned for properties.
  const auto unsigned_of = [](const std::vector<int64_t>& ids) {
    return std::vector<uint64_t>(ids.begin(), ids.end());
  };
  // The reference results are read one list at a time on the plain handle, before the counter
  // exists, so these statements are not in the count.
  for (const auto& ids : lists) {
    auto rows = GetCommodities(ctx_, db_, ids);
    ASSERT_THAT(rows, IsOk());
    alone_names.push_back(Names(*rows));
    alone_props.push_back(props_of(GetCommodityProperties(ctx_, db_, unsigned_of(ids))));
  }

  CountingDb counting(db_);
  // Sized in advance: each branch writes only its own slot, and no growth moves the others'
  // results.
  std::vector<std::vector<std::string>> names(lists.size());
  std::vector<std::vector<uint64_t>> props(lists.size());
  std::vector<std::function<void()>> branches;
  for (size_t i = 0; i < lists.size(); ++i) {
    // `i` is captured by value because the loop changes it before the branches run; the rest is
    // captured by reference and lives until the end of the test.
    branches.emplace_back([&, i] {
      auto rows = GetCommodities(ctx_, counting, lists[i]);
      // A failed assertion leaves this branch only; the other branches still run.
      ASSERT_THAT(rows, IsOk());
      names[i] = Names(*rows);
      props[i] = props_of(GetCommodityProperties(ctx_, counting, unsigned_of(lists[i])));
    });
  }
  util::RunTogether(branches);
  // Names are compared unsorted, so each branch must also get its rows in the same order as when
  // it read alone.
  EXPECT_EQ(names, alone_names);
  EXPECT_EQ(props, alone_props);
  // One of each for the three lists, one of each for the empty one.
  EXPECT_EQ(counting.statements, 4);
}

TEST_F(CommodityDbTest, AGiftReadsBackNullsAndItsExactPrice) {
  ZVGift g;
  g.Price = orm::types::Decimal(*orm::types::DecimalNumber::Parse("12.50"));
  g.Type = "mounts";
  g.WithEnd = 2;
  g.Xratio = "0.5";
  // The nullable columns with a default are sent as NULL.
  ASSERT_THAT(
      g.Insert(ctx_, db_, Columns::Greylist({"size", "size_big", "vap_size", "vap_type", "xtype"})),
      IsOk());
  ASSERT_GT(g.ID, 0);

  auto gift = GetCommodityExtInfoAsGift(ctx_, db_, g.ID);
  ASSERT_THAT(gift, IsOk());
  // The first star opens the result, the second the owned pointer; the reference is good as long
  // as `gift` lives.
  const ZVGift& got = **gift;
  // The price keeps its trailing zero; a floating-point value would have lost it.
  EXPECT_EQ(got.Price.String(), "12.50");
  EXPECT_FALSE(got.Size.has_value());
  EXPECT_FALSE(got.SizeBig.has_value());
  EXPECT_FALSE(got.VapSize.has_value());
  EXPECT_FALSE(got.VapType.has_value());
  EXPECT_FALSE(got.Xtype.has_value());
  // Not in the greylist above, but never set either, and it also reads back as no value.
  EXPECT_FALSE(got.Name.has_value());
  // NULL becomes 0 only where the reader asks for it.
  EXPECT_EQ(got.Size.value_or(0), 0);
  EXPECT_EQ(got.Xratio, "0.5");
  EXPECT_EQ(got.Type, "mounts");
  EXPECT_EQ(got.WithEnd, 2);
  EXPECT_EQ(got.AppID, 11);  // the database default

  // The id after the newest row does not exist, and the error must be the ErrNoRows() value
  // itself, without a wrapping text.
  EXPECT_THAT(GetCommodityExtInfoAsGift(ctx_, db_, g.ID + 1), IsError(ErrNoRows()));
}

TEST_F(CommodityDbTest, OwnedItemsInsertWithoutColumnsAndUpsertTheirDefaults) {
  // A record with no field set must still insert, leaving the values to the database.
  models::zorvan::ZVUserCommodity item;
  ASSERT_THAT(item.Insert(ctx_, db_, Columns::Infer()), IsOk());
  ASSERT_GT(item.ID, 0);
  EXPECT_EQ(item.State, 1);  // the database default, read back

  // An upsert of the row with State 0 sets the column to its default again.
  item.State = 0;
  item.Num = 4;
  ASSERT_THAT(item.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  auto found = models::zorvan::FindZVUserCommodity(ctx_, db_, item.ID);
  ASSERT_THAT(found, IsOk());
  // The new number under the old id shows that the upsert changed the existing row.
  EXPECT_EQ((*found)->Num, 4);
  EXPECT_EQ((*found)->State, 1);

  models::zorvan::ZVUserCommodityRecord rec;
  rec.To = 9;
  rec.Op = "give";
  ASSERT_THAT(rec.Insert(ctx_, db_, Columns::Infer()), IsOk());
  // Loads just the two named columns. `to` is a reserved word in SQL, so the insert and this read
  // also depend on the column names being quoted.
  auto ledger = models::zorvan::FindZVUserCommodityRecord(ctx_, db_, rec.ID, {"to", "op"});
  ASSERT_THAT(ledger, IsOk());
  EXPECT_EQ((*ledger)->To, 9);
  EXPECT_EQ((*ledger)->Op, "give");
}

}  // namespace
}  // namespace mallsvc::common::commodity
