// The big-area, profile and settings tables on the real database: finds,
// NULL columns and the no-rows error.
#include <gtest/gtest.h>

#include "common/user/models/zorvan/tables.h"
#include "orm/quelm/error.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::common::user::models::zorvan {
namespace {

using orm::table::testing::MustExec;
using testenv::IsError;
using testenv::IsOk;

// Supplies the context and database used below for these three tables. The tests rely on finding
// no rows under the ids they use: 1, 7 and 9.
class ProfileTablesDbTest
    : public orm::table::testing::TablesDbTest<
          orm::table::TableList<ZVUserBigareaTable, ZVUserProfileTable, ZVUserSettingTable>> {};

TEST_F(ProfileTablesDbTest, FindsGiveTheNoRowsErrorItself) {
  // Compared with the error value itself, so callers can test for a missing row without parsing
  // text.
  EXPECT_THAT(FindZVUserBigarea(ctx_, db_, 1), IsError(orm::quelm::ErrNoRows()));
  EXPECT_THAT(FindZVUserProfile(ctx_, db_, 1), IsError(orm::quelm::ErrNoRows()));
  EXPECT_THAT(FindZVUserSetting(ctx_, db_, 1), IsError(orm::quelm::ErrNoRows()));
}

TEST_F(ProfileTablesDbTest, NullColumnsComeBackAbsent) {
  // `icon` is left out and still expected to be absent, so its default is NULL. Latitude is the
  // one coordinate with a value, which shows that NULL and a number are told apart.
  MustExec(db_,
           "INSERT INTO `zv_user_profile` (`uid`, `name`, `longitude`, `latitude`, `star`) "
           "VALUES (7, NULL, NULL, 31.230416, NULL)");
  MustExec(db_, "INSERT INTO `zv_user_settings` (`uid`, `language`) VALUES (7, NULL)");
  auto p = FindZVUserProfile(ctx_, db_, 7);
  ASSERT_THAT(p, IsOk());
  EXPECT_FALSE((*p)->Name.has_value());
  EXPECT_FALSE((*p)->Icon.has_value());
  EXPECT_FALSE((*p)->Longitude.has_number());
  ASSERT_TRUE((*p)->Latitude.has_number());
  // Compared as text, so all six decimals have to survive the round trip.
  EXPECT_EQ((*p)->Latitude.String(), "31.230416");
  EXPECT_FALSE((*p)->Star.has_value());
  EXPECT_EQ((*p)->UpdateTime, std::optional<int64_t>(0));  // column default
  auto s = FindZVUserSetting(ctx_, db_, 7);
  ASSERT_THAT(s, IsOk());
  EXPECT_FALSE((*s)->Language.has_value());
}

TEST_F(ProfileTablesDbTest, InferredInsertReadsTheDefaultsBack) {
  ZVUserProfile p;
  p.Name = "n";
  // UID is left at 0, so the database assigns it and Insert writes it back into the struct.
  ASSERT_THAT(p.Insert(ctx_, db_, orm::quelm::Columns::Infer()), IsOk());
  EXPECT_GT(p.UID, 0u);  // from the last insert id
  ZVUserBigarea b;
  // Here the caller sets the key. BigareaID stays unset, and the stored 1 shows that the insert
  // left the column to the database instead of sending 0.
  b.UID = 9;
  ASSERT_THAT(b.Insert(ctx_, db_, orm::quelm::Columns::Infer()), IsOk());
  auto back = FindZVUserBigarea(ctx_, db_, 9);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ((*back)->BigareaID, 1);  // the column's default
}

}  // namespace
}  // namespace mallsvc::common::user::models::zorvan
