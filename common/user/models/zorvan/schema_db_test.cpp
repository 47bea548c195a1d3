// The descriptors of the user package against the tables that schema/zorvan.sql makes.
#include <gtest/gtest.h>

#include "common/user/models/zorvan/tables.h"
#include "orm/table/db_testing.h"
#include "orm/table/schema_check.h"
#include "testing/matchers.h"

namespace mallsvc::common::user::models::zorvan {
namespace {

using testenv::IsOk;

TEST(UserZorvanSchema, DescriptorsMatchTheLiveTables) {
  auto diff = orm::table::SchemaMismatches<Tables>(Context::Background(),
                                                   orm::table::testing::TestDb("zorvan"));
  ASSERT_THAT(diff, IsOk());
  for (const std::string& d : *diff) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace mallsvc::common::user::models::zorvan
