// The descriptors of the package against the tables that schema/zorvan.sql makes.
#include <gtest/gtest.h>

#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/models/zorvan/zv_commodity_tag.h"
#include "orm/table/db_testing.h"
#include "orm/table/schema_check.h"

namespace mallsvc::models::zorvan {
namespace {

template <typename D>
void ExpectMatchesSchema() {
  SCOPED_TRACE(std::string(D::kTable));
  auto diff = orm::table::SchemaMismatches<D>(Context::Background(),
                                              orm::table::testing::TestDb("zorvan"), "zorvan");
  ASSERT_TRUE(diff.ok()) << diff.error().Text();
  for (const std::string& d : *diff) ADD_FAILURE() << d;
}

TEST(ZorvanSchema, DescriptorsMatchTheLiveTables) {
  ExpectMatchesSchema<ZVCommodityTable>();
  ExpectMatchesSchema<ZVCommodityBundleTable>();
  ExpectMatchesSchema<ZVCommodityBundleConfigTable>();
  ExpectMatchesSchema<ZVCommodityChipTable>();
  ExpectMatchesSchema<ZVCommodityCombinationTable>();
  ExpectMatchesSchema<ZVCommodityTagTable>();
}

// The check itself notices a drift.
struct DriftedTagTable : ZVCommodityTagTable {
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
  ASSERT_TRUE(diff.ok()) << diff.error().Text();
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

}  // namespace
}  // namespace mallsvc::models::zorvan
