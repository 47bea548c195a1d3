/*
 * Tests the text functions and the statements of the lookups without a database. The text
 * functions run over tables of inputs and expected texts. The lookups run on a fake executor: a
 * test first queues rows or an error, then calls the lookup, which takes that reply. The fixture
 * prepares the model package before each test.
 */
#include "common/commodity/commodity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/commodity/models/zorvan/init.h"
#include "orm/quelm/fake_executor.h"
#include "orm/table/statement_testing.h"
#include "testing/matchers.h"

namespace mallsvc::common::commodity {
namespace {

using orm::quelm::ErrNoRows;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::IsError;
using testenv::IsOk;
using Args = std::vector<Value>;

// The blank in "7 hari" against "7DAY" belongs to the catalogue's day word, since PeriodString
// adds none. Negative periods give "" in languages with and without a catalogue alike.
TEST(PeriodString, DaysAndPermanentInEachCatalogueLanguage) {
  const struct {
    int64_t period;
    const char* lang;
    const char* want;
  } cases[] = {
      {7, "en", "7DAY"},
      {7, "es", "7día(s)"},
      {7, "id", "7 hari"},
      {7, "pt", "7 Dia(s)"},
      {7, "th", "7วัน"},
      {7, "zh_cn", "7天"},
      {7, "zh_tw", "7天"},
      {30, "ko", "30天"},  // no catalogue: the source texts
      {7, "cn", "7天"},
      {1, "EN", "1天"},  // codes are compared whole and case-sensitively
      {0, "en", "Permanent"},
      {0, "es", "Para siempre"},
      {0, "id", "Selama-lamanya"},
      {0, "pt", "Permanante"},
      {0, "th", "ถาวร"},
      {0, "zh_cn", "永久"},
      {0, "zh_tw", "永久"},
      {0, "cn", "永久"},
      {0, "ko", "永久"},
      {-1, "en", ""},
      {-1, "cn", ""},
      {-30, "zh_tw", ""},
  };
  for (const auto& c : cases) {
    // Names the period and language of a failing row in the test output.
    SCOPED_TRACE(std::to_string(c.period) + " " + c.lang);
    EXPECT_EQ(PeriodString(c.period, c.lang), c.want);
  }
}

// Each column holds a different text, so a result shows which column it came from. The Arabic and
// Japanese names are filled as well, so falling back to `Name` for "ar" and "ja" cannot be put
// down to an empty column.
ZVCommodity NamedCommodity() {
  ZVCommodity c;
  c.Name = "默认";
  c.NameZHTW = "預設";
  c.NameEn = "default";
  c.NameAr = "ar-name";
  c.NameTH = "th-name";
  c.NameID = "id-name";
  c.NamePT = "pt-name";
  c.NameEs = "es-name";
  c.NameJa = "ja-name";
  return c;
}

// The last row holds near misses: other case, no code, a trailing blank, and a hyphen where
// "zh_tw" has an underscore. They all get `Name`, because no trimming or normalising takes place.
TEST(LocalizeName, ChoosesTheColumnOfTheWholeCode) {
  const ZVCommodity c = NamedCommodity();
  const struct {
    const char* lang;
    const char* want;
  } cases[] = {
      {"en", "default"}, {"zh_tw", "預設"}, {"id", "id-name"}, {"th", "th-name"}, {"pt", "pt-name"},
      {"es", "es-name"}, {"zh_cn", "默认"}, {"cn", "默认"},    {"ar", "默认"},    {"ja", "默认"},
      {"EN", "默认"},    {"", "默认"},      {"en ", "默认"},   {"zh-tw", "默认"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.lang);
    EXPECT_EQ(LocalizeName(c, cs.lang), cs.want);
  }
}

TEST(LocalizeName, AnEmptyChosenColumnStaysEmpty) {
  ZVCommodity c = NamedCommodity();
  // `Name` is still filled here, so a fallback for empty columns would show up as a different
  // result.
  c.NameEn.clear();
  EXPECT_EQ(LocalizeName(c, "en"), "");
  EXPECT_EQ(c.Name, "默认");  // the record is not changed
}

TEST(BatchLocalizeName, SetsEveryNameAndIsStableWhenRepeated) {
  ZVCommoditySlice list;
  list.push_back(std::make_unique<ZVCommodity>(NamedCommodity()));
  list.push_back(std::make_unique<ZVCommodity>(NamedCommodity()));
  // Makes the two records differ, so the test sees each one take its own column.
  list[1]->NameEn = "second";
  BatchLocalizeName(list, "en");
  EXPECT_EQ(list[0]->Name, "default");
  EXPECT_EQ(list[1]->Name, "second");
  // The second run reads `NameEn` again and not the changed `Name`, so the result stays the same.
  BatchLocalizeName(list, "en");
  EXPECT_EQ(list[0]->Name, "default");
  EXPECT_EQ(LocalizeName(*list[1], "en"), "second");
  // A code that maps to `name` keeps what the record holds now.
  BatchLocalizeName(list, "cn");
  EXPECT_EQ(list[0]->Name, "default");
}

class LookupsTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the package is initialised several times in one
  // process.
  void SetUp() override { models::zorvan::Init(); }

  Context ctx_ = Context::Background();
  // A new fake for each test, since the fixture is built anew; queued replies do not carry over.
  FakeExecutor fake_;
};

// A case holds a call, the SQL text it must send and the arguments in placeholder order. An empty
// id list still sends a statement, with the condition 1=0 and no arguments.
TEST_F(LookupsTest, SendTheirStatements) {
  const orm::table::testing::StatementCase cases[] = {
      {"commodities",
       [](const Context& ctx, FakeExecutor& db) {
         // The repeated 12 is not removed: three ids give three placeholders, and it is the IN
         // condition that yields the row once.
         return GetCommodities(ctx, db, {12, 5, 12}).error();
       },
       "SELECT * FROM `zv_commodity` WHERE (`zv_commodity`.`cid` IN (?,?,?));",
       Args{int64_t{12}, int64_t{5}, int64_t{12}}},
      {"no commodities",
       [](const Context& ctx, FakeExecutor& db) { return GetCommodities(ctx, db, {}).error(); },
       "SELECT * FROM `zv_commodity` WHERE (1=0);", Args{}},
      {"on-sale items of a group",
       [](const Context& ctx, FakeExecutor& db) {
         // The conditions carry quoted, table-qualified names, while the order clause is plain
         // text built from the bare column name and " asc".
         return GetSalingItemsByGroupIds(ctx, db, 77).error();
       },
       "SELECT * FROM `zv_commodity` WHERE (`zv_commodity`.`group_id` = ?) AND "
       "(`zv_commodity`.`saling_on_shop` > ?) ORDER BY period asc;",
       Args{uint64_t{77}, int8_t{0}}},
      {"properties",
       [](const Context& ctx, FakeExecutor& db) {
         return GetCommodityProperties(ctx, db, {3, 4}).error();
       },
       "SELECT * FROM `zv_commodity_property` WHERE (`zv_commodity_property`.`cid` IN (?,?));",
       Args{uint64_t{3}, uint64_t{4}}},
      {"no properties",
       [](const Context& ctx, FakeExecutor& db) {
         return GetCommodityProperties(ctx, db, {}).error();
       },
       "SELECT * FROM `zv_commodity_property` WHERE (1=0);", Args{}},
      {"gift",
       [](const Context& ctx, FakeExecutor& db) {
         // LIMIT 1 comes from asking the query for one record; the lookup itself sets no limit.
         return GetCommodityExtInfoAsGift(ctx, db, 9).error();
       },
       "SELECT * FROM `zv_gift` WHERE (`zv_gift`.`id` = ?) LIMIT 1;", Args{int64_t{9}}},
  };
  orm::table::testing::ExpectStatements(cases);
}

TEST_F(LookupsTest, PropertiesAreKeyedByCid) {
  // The rows arrive as 4, 3 although 3, 4, 5 were asked for, so the entries must be keyed by the
  // row's own cid and not by position. Id 5 gets no row.
  fake_.PushRows(MakeRows({"cid", "grant_way", "weight", "show_on_panel"},
                          {{"4", std::nullopt, "9", "1"}, {"3", "buy", "5", "0"}}));
  auto props = GetCommodityProperties(ctx_, fake_, {3, 4, 5});
  ASSERT_THAT(props, IsOk());
  ASSERT_EQ(props->size(), 2u);
  EXPECT_FALSE(props->at(4)->GrantWay.has_value());
  EXPECT_EQ(props->at(4)->Weight, 9);
  EXPECT_EQ(props->at(3)->GrantWay, "buy");
  // count() looks without changing the map, whereas operator[] would add an empty entry for 5.
  EXPECT_EQ(props->count(5), 0u);
}

TEST_F(LookupsTest, PassTheModelsErrorsOn) {
  // The reply has to be queued before the call that uses it; the steps below repeat this pair for
  // each lookup.
  fake_.PushError(Error::New("boom"));
  // Read from the right: the cause, the text of the binding step, then the model's own text. The
  // lookup adds nothing of its own.
  EXPECT_EQ(GetCommodities(ctx_, fake_, {1}).error().Text(),
            "zorvan: failed to assign all query results to ZVCommodity slice: bind failed to "
            "execute query: boom");
  fake_.PushError(Error::New("boom"));
  EXPECT_EQ(GetCommodityProperties(ctx_, fake_, {1}).error().Text(),
            "zorvan: failed to assign all query results to ZVCommodityProperty slice: bind failed "
            "to execute query: boom");
  fake_.PushError(Error::New("boom"));
  EXPECT_EQ(
      GetCommodityExtInfoAsGift(ctx_, fake_, 1).error().Text(),
      "zorvan: failed to execute a one query for zv_gift: bind failed to execute query: boom");
  // A successful query without rows, unlike the failures above: for a single record this becomes
  // ErrNoRows() itself, with no text around it.
  fake_.PushRows(MakeRows({"id"}, {}));
  EXPECT_THAT(GetCommodityExtInfoAsGift(ctx_, fake_, 1), IsError(ErrNoRows()));
}

TEST(ErrNotEnoughGoldbean, IsOneValueWithItsText) {
  EXPECT_EQ(ErrNotEnoughGoldbean().Text(), "not enough goldbean");
  // Both calls return the same static object, which is what callers comparing by identity rely on.
  EXPECT_TRUE(ErrNotEnoughGoldbean() == ErrNotEnoughGoldbean());
}

TEST(ReSplit, MatchesEachSeparator) {
  for (const char* sep : {";", " ", "   ", "\n"}) {
    SCOPED_TRACE(sep);
    // FullMatch needs the whole text to be one separator, so three blanks pass as a single run.
    EXPECT_TRUE(RE2::FullMatch(sep, reSplit()));
  }
  // "; " fails because no single alternative covers a semicolon and a blank together; a tab is not
  // a separator at all.
  for (const char* other : {",", "a", "\t", "; "}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(RE2::FullMatch(other, reSplit()));
  }
}

}  // namespace
}  // namespace mallsvc::common::commodity
