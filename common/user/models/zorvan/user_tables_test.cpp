// The user record tables against a scripted executor: tables whose key the
// caller sets, upsert refusals, the commodity model's column split and the
// tables whose every column has a default.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/user/models/zorvan/tables.h"
#include "orm/quelm/fake_executor.h"
#include "orm/quelm/fake_executor_testing.h"
#include "orm/table/json.h"
#include "testing/matchers.h"

namespace mallsvc::common::user::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Rows;
using orm::quelm::Value;
using orm::quelm::testing::ExpectCall;
using testenv::IsOk;
using Args = std::vector<Value>;

// The user record tables of the package.
using RecordTables =
    orm::table::TableList<ZVChatroomHeadpicTable, ZVCommodityTable, ZVUserAccompanyRecordTable,
                          ZVUserCountryTable, ZVUserDailyAttendanceTable,
                          ZVUserDailyAttendanceGeneralTable, ZVUserExposureTable,
                          ZVUserForbiddenTable, ZVUserForbiddenDurationTable, ZVUserFriendTable,
                          ZVUserIndexZimraTable, ZVUserLoginInfoTable, ZVUserMoneyTable,
                          ZVUserProfileExtendTable, ZVUserRedPointTable, ZVUserSaltLoginTable>;

// The checks are static_asserts inside a template lambda that is instantiated for each table of
// the list, so a table that breaks one stops the build instead of failing at run time.
TEST(UserTables, RecordTablesHaveNoQueryTypeAndTheCreatedAtUpdate) {
  RecordTables::ForEach([]<typename D>() {
    // Without the query type, NewQuery, All, One, Count and the where helpers
    // do not compile for the table.
    static_assert(!orm::table::OpsOf<D>().query);
    static_assert(orm::table::UpdateFormOf<D>() == orm::table::UpdateForm::kCreatedAt);
    // One unique entry per table is what lets the upsert tests below turn on the key alone: with
    // the key at zero, no other column is left to conflict on.
    static_assert(orm::table::UniqueOf<D>().size() == 1);
  });
}

// A statement result whose last insert id cannot be read.
ExecResult NoLastInsertId() { return ExecResult::Failing(Error::New("no id"), Error()); }

// One table whose key the caller sets: an inferred Insert and Upsert of `rec`
// with a result that cannot give a last insert id.
// `json` is the record's form after each write.
template <typename Rec>
void ExpectCallerKeyWrites(Rec rec, const std::string& insert, const std::string& upsert,
                           const Args& insert_args, const std::string& read_back,
                           const Args& key_args, const std::function<Rows()>& row,
                           const std::string& json) {
  // The helper runs for several tables in one test, so the trace tells which table a failure
  // belongs to.
  SCOPED_TRACE(std::string(Rec::Descriptor::kTable));
  const Context ctx = Context::Background();
  FakeExecutor fake;
  // Copied before the first write, because Insert stores the read-back values in `rec`. Upserting
  // `rec` itself would then count them as set: for `zv_user_forbidden`, uid 71 and dateline 72
  // would join the insert columns and no longer match `insert_args`.
  Rec for_upsert = rec;
  // Asking this result for its id gives an error, so an Insert that still returns OK has relied on
  // the key the caller set.
  fake.PushExec(NoLastInsertId());
  // An empty `read_back` means that no column was left to the database and no SELECT follows.
  // `row` is then a null function, which must not be called.
  if (!read_back.empty()) fake.PushRows(row());
  ASSERT_THAT(rec.Insert(ctx, fake, Columns::Infer()), IsOk());
  fake.PushExec(NoLastInsertId());
  if (!read_back.empty()) fake.PushRows(row());
  ASSERT_THAT(for_upsert.Upsert(ctx, fake, Columns::Infer(), Columns::Infer()), IsOk());

  const std::vector<FakeExecutor::Call> calls = fake.calls();
  // Two writes, each with one SELECT when there is something to read back. This has to be an
  // ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(calls.size(), read_back.empty() ? 2u : 4u);
  size_t at = 0;
  ExpectCall(calls[at++], true, insert, insert_args);
  if (!read_back.empty()) ExpectCall(calls[at++], false, read_back, key_args);
  // The upsert takes the same arguments as the insert: its update clause refers to the inserted
  // row through VALUES() and has no placeholders of its own.
  ExpectCall(calls[at++], true, upsert, insert_args);
  if (!read_back.empty()) ExpectCall(calls[at++], false, read_back, key_args);
  // Both paths must leave the record in the same state, with the sent fields unchanged and the
  // unsent ones filled from the scripted row.
  EXPECT_EQ(orm::table::ToJson(rec), json);
  EXPECT_EQ(orm::table::ToJson(for_upsert), json);
}

// The cases cover signed, unsigned and text keys, and tables with none, some or all of their
// non-key columns left to the database.
TEST(UserTables, CallerSetKeysNeverAskForTheLastInsertId) {
  ZVUserCountry country;
  country.UID = 7;
  country.Country = "";
  // All five columns are sent here, absent fields as NULL, so nothing has to be read back and the
  // call passes no query, no key arguments and no row.
  ExpectCallerKeyWrites(
      country,
      "INSERT INTO `zv_user_country` (`uid`,`country`,`latest_country`,`latest_country_code`,"
      "`dateline`) VALUES (?,?,?,?,?)",
      "INSERT INTO `zv_user_country` (`uid`,`country`,`latest_country`,`latest_country_code`,"
      "`dateline`) VALUES (?,?,?,?,?) ON DUPLICATE KEY UPDATE `country` = VALUES(`country`),"
      "`latest_country` = VALUES(`latest_country`),`latest_country_code` = "
      "VALUES(`latest_country_code`),`dateline` = VALUES(`dateline`)",
      Args{int64_t{7}, "", nullptr, nullptr, nullptr}, "", {}, nullptr,
      R"({"uid":7,"country":"","latest_country":null,"latest_country_code":null,"dateline":null})");

  ZVUserForbidden forbidden;
  forbidden.Mac = "aa:bb";
  // `uid` and `dateline` are unset and missing from the insert, yet the update clause names them.
  // In MySQL, VALUES() of a column that the insert leaves out is that column's default, so a
  // conflict resets both. The update clause follows the table's column order.
  ExpectCallerKeyWrites(
      forbidden, "INSERT INTO `zv_user_forbidden` (`mac`,`did`) VALUES (?,?)",
      "INSERT INTO `zv_user_forbidden` (`mac`,`did`) VALUES (?,?) ON DUPLICATE KEY UPDATE `uid` "
      "= VALUES(`uid`),`dateline` = VALUES(`dateline`),`did` = VALUES(`did`)",
      Args{"aa:bb", ""}, "SELECT `uid`,`dateline` FROM `zv_user_forbidden` WHERE `mac`=?",
      Args{"aa:bb"},
      [] {
        // Each column gets a different number, so a value scanned into the wrong field would show
        // in the JSON.
        return MakeRows({"uid", "dateline"}, {{"71", "72"}});
      },
      R"({"mac":"aa:bb","uid":71,"dateline":72,"did":""})");

  ZVUserProfileExtend profile;
  profile.UID = 9;
  profile.DefaultLikeFollowAction = -1;  // set: sent
  // Of the 12 columns, eight are sent and the four unset ones with a default are read back. The
  // update clause lists 11, all but the key. The field set to -1 is in the insert and so is
  // missing from the SELECT.
  ExpectCallerKeyWrites(
      profile,
      "INSERT INTO `zv_user_profile_extend` (`uid`,`tags`,`friend_tags`,`topic_tags`,"
      "`default_like_follow_action`,`intention`,`personal_tag`,`interest_tag`) VALUES "
      "(?,?,?,?,?,?,?,?)",
      "INSERT INTO `zv_user_profile_extend` (`uid`,`tags`,`friend_tags`,`topic_tags`,"
      "`default_like_follow_action`,`intention`,`personal_tag`,`interest_tag`) VALUES "
      "(?,?,?,?,?,?,?,?) ON DUPLICATE KEY UPDATE `tags` = VALUES(`tags`),`friend_tags` = "
      "VALUES(`friend_tags`),`dateline` = VALUES(`dateline`),`topic_tags` = VALUES(`topic_tags`),"
      "`ispayagent` = VALUES(`ispayagent`),`default_like_follow_action` = "
      "VALUES(`default_like_follow_action`),`intention` = VALUES(`intention`),`detected_sex` = "
      "VALUES(`detected_sex`),`is_human` = VALUES(`is_human`),`personal_tag` = "
      "VALUES(`personal_tag`),`interest_tag` = VALUES(`interest_tag`)",
      Args{uint64_t{9}, "", "", "", int64_t{-1}, "", nullptr, nullptr},
      "SELECT `dateline`,`ispayagent`,`detected_sex`,`is_human` FROM `zv_user_profile_extend` "
      "WHERE `uid`=?",
      Args{uint64_t{9}},
      [] {
        return MakeRows({"dateline", "ispayagent", "detected_sex", "is_human"},
                        {{"131", "10", "12", "13"}});
      },
      R"({"uid":9,"tags":"","friend_tags":"","dateline":131,"topic_tags":"","ispayagent":10,)"
      R"("default_like_follow_action":-1,"intention":"","detected_sex":12,"is_human":13,)"
      R"("personal_tag":null,"interest_tag":null})");

  ZVUserRedPoint red;
  red.UID = 9;
  // With just the key set, the insert has a single column, and a conflict puts both other columns
  // back to their defaults. `order` is a reserved word in SQL, so the statement depends on the
  // backquotes.
  ExpectCallerKeyWrites(
      red, "INSERT INTO `zv_user_red_point` (`uid`) VALUES (?)",
      "INSERT INTO `zv_user_red_point` (`uid`) VALUES (?) ON DUPLICATE KEY UPDATE `order` = "
      "VALUES(`order`),`god` = VALUES(`god`)",
      Args{uint64_t{9}}, "SELECT `order`,`god` FROM `zv_user_red_point` WHERE `uid`=?",
      Args{uint64_t{9}},
      [] {
        return MakeRows({"order", "god"}, {{"141", "142"}});
      },
      R"({"uid":9,"order":141,"god":142})");

  ZVUserSaltLogin salt;
  // A negative key is not a zero value, so the upsert accepts it. `sid` goes out as 0 because it
  // has no default to fall back on.
  salt.UID = -4;
  salt.Device = "";
  ExpectCallerKeyWrites(
      salt, "INSERT INTO `zv_user_salt_login` (`uid`,`sid`,`device`) VALUES (?,?,?)",
      "INSERT INTO `zv_user_salt_login` (`uid`,`sid`,`device`) VALUES (?,?,?) ON DUPLICATE KEY "
      "UPDATE `sid` = VALUES(`sid`),`device` = VALUES(`device`),`dateline` = VALUES(`dateline`)",
      Args{int64_t{-4}, int64_t{0}, ""},
      "SELECT `dateline` FROM `zv_user_salt_login` WHERE `uid`=?", Args{int64_t{-4}},
      [] { return MakeRows({"dateline"}, {{"151"}}); },
      R"({"uid":-4,"sid":0,"device":"","dateline":151})");
}

TEST(UserTables, InsertSendsAZeroOrEmptyCallerKeyAndUpsertRefusesIt) {
  const Context ctx = Context::Background();
  FakeExecutor fake;
  ZVUserRedPoint red;
  fake.PushExec(NoLastInsertId());
  fake.PushRows(MakeRows({"order", "god"}, {{"1", "2"}}));
  ASSERT_THAT(red.Insert(ctx, fake, Columns::Infer()), IsOk());
  // The read-back looks the row up by the key as sent, here 0, even though that is also the
  // field's unset value.
  ExpectCall(fake.calls()[1], false, "SELECT `order`,`god` FROM `zv_user_red_point` WHERE `uid`=?",
             Args{uint64_t{0}});

  ZVUserForbidden forbidden;
  fake.PushExec(NoLastInsertId());
  fake.PushRows(MakeRows({"uid", "dateline"}, {{"1", "2"}}));
  ASSERT_THAT(forbidden.Insert(ctx, fake, Columns::Infer()), IsOk());
  ExpectCall(fake.calls()[2], true, "INSERT INTO `zv_user_forbidden` (`mac`,`did`) VALUES (?,?)",
             Args{"", ""});
  // Two inserts and two read-backs; this count is the baseline for the refusals below.
  EXPECT_EQ(fake.calls().size(), 4u);

  // Every table: a key at its zero value cannot conflict, nothing is sent.
  Tables::ForEach([&]<typename D>() {
    // This loop runs over the whole package list, which is longer than `RecordTables`, with a
    // fresh record for each table.
    SCOPED_TRACE(std::string(D::kTable));
    typename D::Record rec;
    EXPECT_EQ(rec.Upsert(ctx, fake, Columns::Infer(), Columns::Infer()).Text(),
              "cannot upsert with a table that cannot conflict on a unique column");
  });
  // The count is still four, so each refusal came before a statement reached the executor.
  EXPECT_EQ(fake.calls().size(), 4u);
}

TEST(UserTables, CommoditySendsTheColumnsWithoutDefaultAndReadsBackTheOthers) {
  const Context ctx = Context::Background();
  FakeExecutor fake;
  ZVCommodity c;
  c.Name = "ring";
  // The result carries last insert id 40 and one affected row. The id becomes the key of the
  // read-back query.
  fake.PushExec(ExecResult(40, 1));
  std::vector<std::string> defaults = ZVCommodity::Model::ColumnsWithDefault();
  // One value for each column with a default, in the order of the SELECT below; the entries that
  // matter to the checks are then replaced by index.
  std::vector<std::optional<std::string>> values(defaults.size(), "3");
  // The key is among the columns read back, so the row has to repeat 40, or the scan would
  // overwrite `Cid` with 3.
  values[0] = "40";
  values[8] = "";             // coupon_type
  values[18] = "gold";        // money_type
  values[19] = std::nullopt;  // special_type
  fake.PushRows(MakeRows(defaults, {values}));
  ASSERT_THAT(c.Insert(ctx, fake, Columns::Infer()), IsOk());
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[0].query,
            "INSERT INTO `zv_commodity` (`name`,`name_zh_tw`,`name_en`,`name_ar`,`name_ms`,"
            "`name_th`,`name_id`,`name_vi`,`name_ko`,`name_jp`,`name_pt`,`name_es`,`type`,"
            "`sub_type`,`description`,`image`,`image_bg`,`image_zh_tw`,`image_en`,`image_ar`,"
            "`ext_name`,`jump_page`,`extra`,`tag_ids`,`excludes`,`name_tr`,`name_ja`) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // The model's 48 columns split into 27 without a default, sent even when empty, and 21 with one,
  // read back.
  EXPECT_EQ(fake.calls()[0].args.size(), 27u);
  EXPECT_EQ(fake.calls()[0].args[0], Value("ring"));
  ExpectCall(fake.calls()[1], false,
             "SELECT `cid`,`group_id`,`price`,`period`,`period_hour`,`only_newpay`,"
             "`duction_money`,`ext_id`,`coupon_type`,`dateline`,`is_continue`,"
             "`can_opened_by_box`,`saling_on_shop`,`can_give`,`title`,`ext_id_more`,`startline`,"
             "`endline`,`money_type`,`special_type`,`app_id` FROM `zv_commodity` WHERE `cid`=?",
             Args{int64_t{40}});
  EXPECT_EQ(c.Cid, 40);
  EXPECT_EQ(c.MoneyType, "gold");
  EXPECT_EQ(c.AppID, 3);
  // A NULL in the row leaves the optional field absent instead of zero.
  EXPECT_FALSE(c.SpecialType.has_value());

  // A set text default and a present 0 count as set.
  ZVCommodity d;
  d.MoneyType = "coin";
  // Being present is what counts for an optional field, so 0 is sent here, while a plain number at
  // 0, such as `group_id`, is left to its default.
  d.SpecialType = 0;
  fake.PushExec(ExecResult(41, 1));
  // The 21 names from before without `money_type` and `special_type`, which are now sent and so
  // not read back.
  defaults = {"cid",         "group_id",          "price",          "period",      "period_hour",
              "only_newpay", "duction_money",     "ext_id",         "coupon_type", "dateline",
              "is_continue", "can_opened_by_box", "saling_on_shop", "can_give",    "title",
              "ext_id_more", "startline",         "endline",        "app_id"};
  fake.PushRows(
      MakeRows(defaults, {std::vector<std::optional<std::string>>(defaults.size(), "1")}));
  ASSERT_THAT(d.Insert(ctx, fake, Columns::Infer()), IsOk());
  // The 27 columns without a default plus the two set ones. The first insert and its read-back
  // took calls 0 and 1.
  EXPECT_EQ(fake.calls()[2].args.size(), 29u);
  // A set column takes its place in table order and is not appended: `special_type` lands between
  // `name_tr` and `name_ja`.
  EXPECT_NE(fake.calls()[2].query.find("`name_tr`,`special_type`,`name_ja`"), std::string::npos);
  // `endline` now stands next to `app_id`, where the first SELECT had the two columns that this
  // insert sends.
  EXPECT_NE(fake.calls()[3].query.find("`endline`,`app_id` FROM"), std::string::npos);
  EXPECT_EQ(d.SpecialType, 0);
  EXPECT_EQ(d.CouponType, "1");
}

TEST(UserTables, TablesWithDefaultsOnlyInsertEmptyRows) {
  const Context ctx = Context::Background();
  FakeExecutor fake;
  ZVUserMoney money;
  fake.PushExec(ExecResult(3, 1));
  // Nothing was sent, so the read-back covers the whole table, and the row needs a value for each
  // of its 10 columns.
  fake.PushRows(MakeRows(ZVUserMoney::Model::AllColumns(),
                         {std::vector<std::optional<std::string>>(10, "3")}));
  ASSERT_THAT(money.Insert(ctx, fake, Columns::Infer()), IsOk());
  ExpectCall(fake.calls()[0], true, "INSERT INTO `zv_user_money` () VALUES ()", Args{});
  EXPECT_EQ(money.GoldCoin, 3);

  ZVUserForbiddenDuration duration;
  duration.Dateline = 5;
  fake.PushExec(ExecResult(8, 1));  // only the key to read back: taken from the id
  // `dateline` is sent, which leaves the key as the sole unsent column. The last insert id, 8,
  // supplies it without a SELECT, so no row is queued.
  ASSERT_THAT(duration.Insert(ctx, fake, Columns::Infer()), IsOk());
  ExpectCall(fake.calls()[2], true,
             "INSERT INTO `zv_user_forbidden_duration` (`dateline`) VALUES (?)", Args{uint64_t{5}});
  EXPECT_EQ(duration.UID, 8u);
  // Two calls for the money record and one for this one, which confirms that no read-back was
  // made.
  EXPECT_EQ(fake.calls().size(), 3u);

  ZVUserDailyAttendanceGeneral general;
  // An id of 0 does not replace the key, so the SELECT uses the record's own `ID`, still 0.
  fake.PushExec(ExecResult(0, 1));  // id 0: read back by the key as it stands
  fake.PushRows(MakeRows(ZVUserDailyAttendanceGeneral::Model::AllColumns(),
                         {std::vector<std::optional<std::string>>(5, "6")}));
  ASSERT_THAT(general.Insert(ctx, fake, Columns::Infer()), IsOk());
  ExpectCall(fake.calls()[3], true, "INSERT INTO `zv_user_daily_attendance_general` () VALUES ()",
             Args{});
  ExpectCall(fake.calls()[4], false,
             "SELECT `id`,`uid`,`continue_days`,`last_sign_date`,`dateline` FROM "
             "`zv_user_daily_attendance_general` WHERE `id`=?",
             Args{uint64_t{0}});
  // The 6 comes from the scanned row, whose first column is the key, and not from the insert id.
  EXPECT_EQ(general.ID, 6u);
}

}  // namespace
}  // namespace mallsvc::common::user::models::zorvan
