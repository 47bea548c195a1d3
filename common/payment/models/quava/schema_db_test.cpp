// The descriptors of both packages that model the wallet database against the
// tables that schema/quava.sql makes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/payment/models/quava/tables.h"
#include "common/sdk/payment_sdk/models/quava/wallet_history.h"
#include "orm/table/db_testing.h"
#include "orm/table/schema_check.h"
#include "testing/matchers.h"

namespace mallsvc::common::payment::models::quava {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::IsOk;

// The two packages describe the wallet database separately, so each table list is compared on its
// own with the same live schema.
TEST(QuavaSchema, DescriptorsOfBothPackagesMatchTheLiveTables) {
  // Both comparisons run before the first one is checked, as the braces build the whole list
  // first.
  for (auto diff : {orm::table::SchemaMismatches<Tables>(Context::Background(), TestDb("quava")),
                    orm::table::SchemaMismatches<sdk::payment_sdk::models::quava::Tables>(
                        Context::Background(), TestDb("quava"))}) {
    ASSERT_THAT(diff, IsOk());
    for (const std::string& d : *diff) ADD_FAILURE() << d;
  }
}

// A copy of wallet_value whose amount is a binary floating-point column.
struct FloatValueTable : WalletValueTable {
  // Hides the inherited table name, so the columns of `WalletValueTable` are checked against the
  // scratch table made below.
  static constexpr std::string_view kTable = "wallet_value_float";
};

// Amounts must be exact, and binary floating point cannot hold a fraction such as 0.1, so DOUBLE
// and FLOAT must be reported for a decimal field. DECIMAL(40,10) is the control case: it passes
// with the same table layout, which shows that the type alone causes the refusal.
TEST(QuavaSchema, FloatingPointAmountsAreRefused) {
  orm::quelm::ContextExecutor& db = TestDb("quava");
  for (const char* type : {"DOUBLE", "FLOAT", "DECIMAL(40,10)"}) {
    SCOPED_TRACE(type);
    // The table may remain from the previous type, or from a run that a fatal check ended before
    // the final drop.
    MustExec(db, "DROP TABLE IF EXISTS `wallet_value_float`");
    MustExec(db, std::string("CREATE TABLE `wallet_value_float` (`id` BIGINT NOT NULL "
                             "AUTO_INCREMENT, `account_id` BIGINT NOT NULL, `balance_remained` ") +
                     type +
                     " NOT NULL, `expiring_at` BIGINT NOT NULL, `updated_at` BIGINT NOT NULL, "
                     "PRIMARY KEY (`id`))");
    auto diff = orm::table::SchemaMismatches<FloatValueTable>(Context::Background(), db, "quava");
    ASSERT_THAT(diff, IsOk());
    if (std::string_view(type).starts_with("DECIMAL")) {
      EXPECT_TRUE(diff->empty());
    } else {
      std::string column_type = type;
      // The message has the type in lower case, so DOUBLE is expected as "double".
      for (char& c : column_type) c = static_cast<char>(std::tolower(c));
      // Comparing the whole vector also shows that no other column is reported.
      EXPECT_EQ(*diff, std::vector<std::string>{"wallet_value_float.balance_remained: type " +
                                                column_type +
                                                " in the database does not hold the model's "
                                                "field"});
    }
  }
  MustExec(db, "DROP TABLE `wallet_value_float`");
}

}  // namespace
}  // namespace mallsvc::common::payment::models::quava
