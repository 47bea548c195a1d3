// The statements of the configuration-database models on a fake executor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/models/config/tables.h"
#include "orm/quelm/fake_executor.h"
#include "orm/table/statement_testing.h"
#include "testing/matchers.h"

namespace mallsvc::models::config {
namespace {

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;
using Args = std::vector<Value>;

constexpr int64_t kNow = 1700000000;

// Each test gets a new fixture, so queued results and recorded calls never carry over. The table
// models are shared between tests, which is why those that check generated writes reset them
// first.
class ConfigQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { Tables::Init(); }

  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

// The common tail of the activity reads. Its four placeholders take now, now, the area and the
// status, in that order, and it leaves out the word WHERE so that an id condition can come before
// it.
constexpr char kRunningWhere[] =
    "(`rqf_activity_discount`.`begin_time` < ?) AND (`rqf_activity_discount`.`end_time` > ?) AND "
    "(`rqf_activity_discount`.`big_area` = ?) AND (`rqf_activity_discount`.`status` = ?);";

TEST_F(ConfigQueriesTest, ReadsSendTheirStatements) {
  // Each case has a name, a call to run on the fake, the SQL it must send and the arguments in
  // placeholder order. The arguments are typed like the record's members, hence `int8_t{1}` for
  // the status.
  const orm::table::testing::StatementCase cases[] = {
      {"running activities",
       [](const Context& ctx, FakeExecutor& db) {
         return RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).All(ctx, db).error();
       },
       std::string("SELECT * FROM `rqf_activity_discount` WHERE ") + kRunningWhere,
       Args{kNow, kNow, "en", int8_t{1}}},
      {"running activities among ids",
       [](const Context& ctx, FakeExecutor& db) {
         // The ids are bound in the order given, 4 then 2, and ahead of the window's arguments.
         return RQFActivityDiscounts(RunningActivityDiscountsAmong({4, 2}, "ar", kNow))
             .All(ctx, db)
             .error();
       },
       std::string("SELECT * FROM `rqf_activity_discount` WHERE (`rqf_activity_discount`.`id` IN "
                   "(?,?)) AND ") +
           kRunningWhere,
       Args{uint64_t{4}, uint64_t{2}, kNow, kNow, "ar", int8_t{1}}},
      {"running activities among no ids",
       [](const Context& ctx, FakeExecutor& db) {
         // Without ids the condition becomes `(1=0)` and binds nothing, so the arguments start at
         // now. An empty `IN ()` would be a syntax error in MySQL.
         return RQFActivityDiscounts(RunningActivityDiscountsAmong({}, "ar", kNow))
             .All(ctx, db)
             .error();
       },
       std::string("SELECT * FROM `rqf_activity_discount` WHERE (1=0) AND ") + kRunningWhere,
       Args{kNow, kNow, "ar", int8_t{1}}},
      {"count of running activities",
       [](const Context& ctx, FakeExecutor& db) {
         // A count has to read one row, so the result is queued before the call.
         db.PushRows(MakeRows({"COUNT(*)"}, {{"0"}}));
         return RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).Count(ctx, db).error();
       },
       std::string("SELECT COUNT(*) FROM `rqf_activity_discount` WHERE ") + kRunningWhere,
       Args{kNow, kNow, "en", int8_t{1}}},
      {"running group-purchase offers",
       [](const Context& ctx, FakeExecutor& db) {
         // The offer's times are unsigned, so now is bound as `uint64_t` here, unlike in the
         // activity cases. The area is an argument of FIND_IN_SET and never part of the SQL text.
         return RQFGroupPurchaseCommodities(RunningGroupPurchaseCommodities("en", kNow))
             .All(ctx, db)
             .error();
       },
       "SELECT `cid`, `extra` FROM `rqf_group_purchase_commodity` WHERE "
       "(`rqf_group_purchase_commodity`.`begin_time` < ?) AND "
       "(`rqf_group_purchase_commodity`.`end_time` > ?) AND (FIND_IN_SET(?, big_area)) AND "
       "(`rqf_group_purchase_commodity`.`deleted` = ?);",
       Args{uint64_t{kNow}, uint64_t{kNow}, "en", uint8_t{0}}},
  };
  orm::table::testing::ExpectStatements(cases);
}

TEST_F(ConfigQueriesTest, CountReadsTheNumberAndWrapsFailures) {
  // The fake delivers the count as text, and `Count` must turn "3" into the number 3.
  fake_.PushRows(MakeRows({"COUNT(*)"}, {{"3"}}));
  auto n = RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).Count(ctx_, fake_);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 3);

  fake_.PushError(Error::New("gone away"));
  n = RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).Count(ctx_, fake_);
  // Only the beginning is compared: the package's word and the table name.
  EXPECT_THAT(n, HasErrorText(StartsWith("config: failed to count rqf_activity_discount rows: ")));
}

TEST_F(ConfigQueriesTest, OffersBindOnlyCidAndExtra) {
  // The result has just the two selected columns. The other members must keep their initial
  // values, and an empty `extra` is as valid as a filled one.
  fake_.PushRows(MakeRows({"cid", "extra"}, {{"12", "{}"}, {"15", ""}}));
  auto rows =
      RQFGroupPurchaseCommodities(RunningGroupPurchaseCommodities("en", kNow)).All(ctx_, fake_);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]->Cid, 12u);
  EXPECT_EQ((*rows)[0]->Extra, "{}");
  EXPECT_EQ((*rows)[0]->ID, 0u);
  EXPECT_EQ((*rows)[0]->BigArea, "");
  EXPECT_EQ((*rows)[1]->EndTime, 0u);
}

TEST_F(ConfigQueriesTest, ErrorsCarryTheConfigWord) {
  fake_.PushError(Error::New("boom"));
  auto rows = RQFActivityDiscounts().All(ctx_, fake_);
  // Pins the whole chain of wrapping: the package's word, the failed slice, the failed execution
  // and, at the end, the queued error.
  EXPECT_EQ(rows.error().Text(),
            "config: failed to assign all query results to RQFActivityDiscount slice: bind failed "
            "to execute query: boom");
  EXPECT_EQ(Package::ErrSyncFail().Text(), "config: failed to synchronize data after insert");

  // All fields are zero, so no unique column has a value that could conflict. This text carries no
  // "config: " prefix, unlike the two above.
  RQFActivityDiscount none;
  EXPECT_EQ(none.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
}

TEST_F(ConfigQueriesTest, ActivityInsertSendsTheColumnsWithoutDefault) {
  // Keeps the result independent of what earlier tests left in the shared table model.
  orm::table::TableModelTestPeer<RQFActivityDiscountTable>::Reset();
  RQFActivityDiscount a;
  a.Name = "spring";
  a.BigArea = "en";
  a.BeginTime = 10;
  a.EndTime = 20;
  // Queued in the order of use: the INSERT's result with the new id 6, then the row for the
  // read-back.
  fake_.PushExec(ExecResult(6, 1));
  fake_.PushRows(MakeRows({"id", "status"}, {{"6", "0"}}));
  ASSERT_THAT(a.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  // `status` is missing because it is zero and has a default, so the second statement fetches it.
  // `create_time` and `update_time` are zero as well but have no default here, so they are sent.
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `rqf_activity_discount` (`name`,`big_area`,`begin_time`,`end_time`,"
            "`create_time`,`update_time`) VALUES (?,?,?,?,?,?)");
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `id`,`status` FROM `rqf_activity_discount` WHERE `id`=?");
  EXPECT_EQ(a.ID, 6u);
}

TEST_F(ConfigQueriesTest, OfferUpsertConflictsOnTheNonZeroUniqueColumns) {
  using Peer = orm::table::TableModelTestPeer<RQFGroupPurchaseCommodityTable>;
  Peer::Reset();
  RQFGroupPurchaseCommodity offer;
  offer.Cid = 12;
  offer.BigArea = "en";
  // MySQL reports two affected rows when ON DUPLICATE KEY changes an existing row. No insert id
  // comes with it; the offer's id 4 is taken from the row read back.
  fake_.PushExec(ExecResult(0, 2));
  fake_.PushRows(MakeRows({"id", "deleted", "begin_time", "end_time", "create_time", "update_time"},
                          {{"4", "0", "0", "0", "0", "0"}}));
  ASSERT_THAT(offer.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  // The two lists differ: the INSERT leaves out zero columns that have a default, while the UPDATE
  // part names every column except `id`.
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `rqf_group_purchase_commodity` (`cid`,`big_area`,`extra`) VALUES (?,?,?) "
            "ON DUPLICATE KEY UPDATE `cid` = VALUES(`cid`),`big_area` = VALUES(`big_area`),"
            "`deleted` = VALUES(`deleted`),`begin_time` = VALUES(`begin_time`),`end_time` = "
            "VALUES(`end_time`),`extra` = VALUES(`extra`),`create_time` = VALUES(`create_time`),"
            "`update_time` = VALUES(`update_time`)");
  // `id` is still zero, so the row is found again by `cid`, the unique column that has a value.
  EXPECT_EQ(fake_.calls()[1].query,
            "SELECT `id`,`deleted`,`begin_time`,`end_time`,`create_time`,`update_time` FROM "
            "`rqf_group_purchase_commodity` WHERE `cid`=?");
  EXPECT_EQ(fake_.calls()[1].args, Args{uint64_t{12}});
  EXPECT_EQ(offer.ID, 4u);
  // Exactly one entry is expected after one upsert, which holds only because of the reset at the
  // start.
  EXPECT_EQ(Peer::UpsertCache().Keys(), std::vector<std::string>{"1.1.cid.cid"});

  RQFGroupPurchaseCommodity none;
  EXPECT_EQ(none.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  // Still the two calls from before: the refusal comes without any statement being sent.
  EXPECT_EQ(fake_.calls().size(), 2u);
}

}  // namespace
}  // namespace mallsvc::models::config
