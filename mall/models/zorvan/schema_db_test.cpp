// The descriptors of the package against the tables that schema/zorvan.sql makes.
#include <gtest/gtest.h>

#include "mall/models/zorvan/tables.h"
#include "orm/table/db_testing.h"
#include "orm/table/schema_check.h"
#include "testing/matchers.h"

namespace mallsvc::models::zorvan {
namespace {

using testenv::IsOk;

TEST(ZorvanSchema, DescriptorsMatchTheLiveTables) {
  // One call checks the whole table list, so a table added to `Tables` is covered without a change
  // here.
  auto diff = orm::table::SchemaMismatches<Tables>(Context::Background(),
                                                   orm::table::testing::TestDb("zorvan"));
  ASSERT_THAT(diff, IsOk());
  // Each difference becomes a failure of its own, so a single run shows them all.
  for (const std::string& d : *diff) ADD_FAILURE() << d;
}

// The check itself notices a drift.
struct DriftedTagTable : ZVCommodityTagTable {
  // Hides the base's column list while the table name is inherited, so six false columns are
  // compared with the real table of twelve. `updated_at` is bound to the unsigned `ID` and marked
  // as defaulted, which gives two messages. `created_at` is bound to another field of a fitting
  // type, and that gives none.
  static constexpr auto kColumns = std::make_tuple(       //
      orm::table::Column{"id", &ZVCommodityTag::ID},      // default lost
      orm::table::Column{"icon", &ZVCommodityTag::Name},  // order swapped
      orm::table::Column{"name", &ZVCommodityTag::Icon},
      orm::table::Column{"remark", &ZVCommodityTag::IconEn},  // nullable in the model
      orm::table::Column{"created_at", &ZVCommodityTag::UpdatedAt},
      orm::table::Column{"updated_at", &ZVCommodityTag::ID, orm::table::kDefault});
};

TEST(ZorvanSchema, DriftIsReported) {
  auto diff = orm::table::SchemaMismatches<DriftedTagTable>(
      Context::Background(), orm::table::testing::TestDb("zorvan"), "zorvan");
  ASSERT_THAT(diff, IsOk());
  // The column count comes first, then the columns in table order. A column at the wrong position
  // is reported by position alone, without a comparison of its type.
  EXPECT_EQ(*diff, (std::vector<std::string>{
                       "zv_commodity_tag: 12 columns in the database, 6 in the model",
                       "zv_commodity_tag.id: default in the database",
                       "zv_commodity_tag: column 2 is name in the database, icon in the model",
                       "zv_commodity_tag: column 3 is icon in the database, name in the model",
                       "zv_commodity_tag.remark: nullable in the model",
                       "zv_commodity_tag.updated_at: unsigned in the model",
                       "zv_commodity_tag.updated_at: default in the model",
                   }));
}

// Models of the first columns of a table.
using orm::table::FirstColumns;
// Keeps 48 of the 50 columns and declares the shortfall with `kNarrow`.
struct NarrowCommodityTable : ZVCommodityTable {
  static constexpr auto kColumns = FirstColumns<48>(ZVCommodityTable::kColumns);
  static constexpr bool kNarrow = true;
};
// The same 48 columns without the marker, to show that the marker is what silences the count
// message.
struct UnmarkedNarrowCommodityTable : ZVCommodityTable {
  static constexpr auto kColumns = FirstColumns<48>(ZVCommodityTable::kColumns);
};
// Stops after `app_id`, the seventh of twelve columns. The marker does not help here, because the
// skipped columns have no defaults.
struct NarrowTagTable : ZVCommodityTagTable {
  static constexpr auto kColumns = FirstColumns<7>(ZVCommodityTagTable::kColumns);
  static constexpr bool kNarrow = true;
};

// A narrow model may omit trailing columns only if an insert that does not name them can still
// rely on their defaults.
TEST(ZorvanSchema, NarrowModelsSkipOnlyTrailingColumnsWithDefaults) {
  struct Case {
    const char* name;
    Result<std::vector<std::string>> diff;
    std::vector<std::string> want;
  };
  orm::quelm::ContextExecutor& db = orm::table::testing::TestDb("zorvan");
  const Context ctx = Context::Background();
  // The checks run while this array is built; the loop below only compares results.
  Case cases[] = {
      // The last two columns of zv_commodity have defaults.
      {"narrow", orm::table::SchemaMismatches<NarrowCommodityTable>(ctx, db, "zorvan"), {}},
      {"unmarked",
       orm::table::SchemaMismatches<UnmarkedNarrowCommodityTable>(ctx, db, "zorvan"),
       {"zv_commodity: 50 columns in the database, 48 in the model"}},
      // The tag table's trailing icons have none.
      {"no defaults",
       orm::table::SchemaMismatches<NarrowTagTable>(ctx, db, "zorvan"),
       {"zv_commodity_tag: 12 columns in the database, 7 in the model"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the dereference below, since a failed result holds no list.
    ASSERT_THAT(c.diff, IsOk());
    EXPECT_EQ(*c.diff, c.want);
  }
}

}  // namespace
}  // namespace mallsvc::models::zorvan
