// The nobility table's descriptor against schema/quava.sql, and its reads.
#include <gtest/gtest.h>

#include "common/nobility/models/quava/tables.h"
#include "orm/quelm/error.h"
#include "orm/table/db_testing.h"
#include "orm/table/schema_check.h"
#include "testing/matchers.h"

namespace mallsvc::common::nobility::models::quava {
namespace {

using testenv::IsError;
using testenv::IsOk;

// Each difference becomes a failure of its own, so one run reports all of them.
TEST(NobilitySchema, DescriptorMatchesTheLiveTable) {
  auto diff = orm::table::SchemaMismatches<Tables>(Context::Background(),
                                                   orm::table::testing::TestDb("quava"));
  // Tells a comparison that could not run from one that found differences.
  ASSERT_THAT(diff, IsOk());
  for (const std::string& d : *diff) ADD_FAILURE() << d;
}

class UserNobilityDbTest : public orm::table::testing::TablesDbTest<Tables> {};

TEST_F(UserNobilityDbTest, ReadsOnlyTheRowsOfTheListAndFindGivesNoRows) {
  // Users 1 and 2 exist and user 5 does not, so the list {1, 5} can match one row.
  orm::table::testing::MustExec(db_,
                                "INSERT INTO `user_nobility` (`uid`, `level`, `points`) VALUES "
                                "(1, 3, 12.50), (2, 9, 0)");
  auto rows = UserNobilities({UserNobilityWhere[&UserNobility::UID].IN({1, 5})}).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]->Level, 3);
  // The scale survives the round trip: 12.50 does not become 12.5.
  EXPECT_EQ((*rows)[0]->Points.String(), "12.50");

  // An empty list must still be a valid query that matches nothing, neither an SQL error nor a
  // read of the whole table.
  auto none = UserNobilities({UserNobilityWhere[&UserNobility::UID].IN({})}).All(ctx_, db_);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());

  EXPECT_THAT(FindUserNobility(ctx_, db_, 5), IsError(orm::quelm::ErrNoRows()));
}

}  // namespace
}  // namespace mallsvc::common::nobility::models::quava
