// The wallet tables' upserts on a fake executor: the statements, their plans
// and what is read back after a write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/payment/models/quava/wallet_history.h"
#include "common/payment/models/quava/wallet_statements_testing.h"
#include "common/payment/models/quava/wallet_testing.h"
#include "testing/matchers.h"

namespace mallsvc::common::payment::models::quava {
namespace {

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::HasErrorText;
using testenv::IsOk;
using testing::Args;
using testing::Dec;
using testing::ElevenArgs;
using testing::ExpectCall;
using testing::HistoryPeer;
using testing::kEleven;
using testing::kUpdateAllButId;
using testing::NewHistory;
using testing::WalletTablesTest;
using testing::With;

// Each block has its own executor, scripted with results in the order `Upsert` asks for them: one
// for the write, then one per read-back. The call counts are therefore part of the check, since
// they show whether a value was read back or already known. The blocks vary three things: whether
// `ID` is set, whether the key is present and whether `Op` is set.
TEST_F(WalletTablesTest, UpsertOfHistoryRowByRow) {
  // A zero `ID` and an empty `Op` are left out of the insert, so thirteen columns shrink to eleven
  // and the database fills in those two.
  const std::string kInsertEleven = std::string("INSERT INTO `wallet_history` (") + kEleven +
                                    ") VALUES (?,?,?,?,?,?,?,?,?,?,?)" + kUpdateAllButId;
  // `op` appears between `account_type` and `balance_change`, not at the end, so its bound value
  // must take the same place among the arguments.
  const std::string kInsertTwelveWithOp =
      "INSERT INTO `wallet_history` (`uid`,`account_group`,`account_type`,`op`,"
      "`balance_change`,`balance`,`trx_type`,`trx_id`,`trx_unique_key`,`subject`,`detail`,"
      "`dateline`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)" +
      std::string(kUpdateAllButId);
  const std::string kInsertTwelveWithId = std::string("INSERT INTO `wallet_history` (`id`,") +
                                          kEleven + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?)" +
                                          kUpdateAllButId;

  {
    SCOPED_TRACE("ID 0, key present, Op empty: id and op by the key");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    // The first number is the last insert id and the second the affected rows.
    fake.PushExec(ExecResult(21, 1));
    // Cells are scripted as text; the read-back converts "21" into the integer field `ID`.
    fake.PushRows(MakeRows({"id", "op"}, {{"21", "undefined"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    ExpectCall(fake.calls()[0], true, kInsertEleven, ElevenArgs());
    // `op` has to be read in any case, so `id` comes along in the same query even though the write
    // reported 21.
    ExpectCall(fake.calls()[1], false,
               "SELECT `id`,`op` FROM `wallet_history` WHERE `trx_unique_key`=?", Args{"gift-42"});
    EXPECT_EQ(h.ID, 21);
    EXPECT_EQ(h.Op, "undefined");
  }
  {
    SCOPED_TRACE("ID 0, key present, Op set: the new id, nothing read");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.Op = "pay";
    fake.PushExec(ExecResult(22, 1));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    // A single call is enough here: `op` was sent with the insert and the id comes from the
    // write's own result.
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0].query, kInsertTwelveWithOp);
    EXPECT_EQ(h.ID, 22);
  }
  {
    SCOPED_TRACE("ID 0, key present, Op set, last insert id 0: id by the key");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.Op = "pay";
    // A last insert id of 0 names no row, so the unique key is the remaining way to find the id.
    fake.PushExec(ExecResult(0, 0));
    fake.PushRows(MakeRows({"id"}, {{"23"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    ExpectCall(fake.calls()[1], false, "SELECT `id` FROM `wallet_history` WHERE `trx_unique_key`=?",
               Args{"gift-42"});
    EXPECT_EQ(h.ID, 23);
  }
  {
    SCOPED_TRACE("ID set, key present, Op empty, a new row: op by id and key");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    fake.PushExec(ExecResult(5, 1));
    fake.PushRows(MakeRows({"op"}, {{"pay"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    // The 5 goes in front of the eleven arguments, matching `id` as the first of the twelve
    // columns.
    ExpectCall(fake.calls()[0], true, kInsertTwelveWithId, With(ElevenArgs(), 0, int64_t{5}));
    // One affected row means the row was just inserted with these values, so it must match both
    // the id and the key.
    ExpectCall(fake.calls()[1], false,
               "SELECT `op` FROM `wallet_history` WHERE `id`=? AND `trx_unique_key`=?",
               Args{int64_t{5}, "gift-42"});
    EXPECT_EQ(h.ID, 5);
    EXPECT_EQ(h.Op, "pay");
  }
  {
    SCOPED_TRACE("ID set, key present, Op empty, nothing changed: the row with the id");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    fake.PushExec(ExecResult(0, 0));  // a conflict that changed nothing
    fake.PushRows(MakeRows({"op"}, {{"pay"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    // After a conflict the stored row may share just one of the two unique values with the record.
    // Asking for both could miss it, so the id is tried alone first.
    ExpectCall(fake.calls()[1], false, "SELECT `op` FROM `wallet_history` WHERE `id`=?",
               Args{int64_t{5}});
    EXPECT_EQ(h.ID, 5);
    EXPECT_EQ(h.Op, "pay");
  }
  {
    SCOPED_TRACE(
        "ID set, key present, Op empty, nothing changed, no row with the id: "
        "the row with the key, and its id");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    fake.PushExec(ExecResult(0, 0));
    // No row has id 5, which means the conflict came from the key, held by a row with another id.
    fake.PushRows(MakeRows({"op"}, {}));
    fake.PushRows(MakeRows({"id", "op"}, {{"9", "pay"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 3u);
    ExpectCall(fake.calls()[2], false,
               "SELECT `id`,`op` FROM `wallet_history` WHERE `trx_unique_key`=?", Args{"gift-42"});
    // `ID` moves from 5 to 9, so the record names the row that is really stored; keeping 5 would
    // pair it with an `Op` from a different row.
    EXPECT_EQ(h.ID, 9);
    EXPECT_EQ(h.Op, "pay");
  }
  {
    SCOPED_TRACE("ID set, key present, nothing changed, neither row: unable to populate");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    fake.PushExec(ExecResult(0, 0));
    fake.PushRows(MakeRows({"op"}, {}));
    fake.PushRows(MakeRows({"id", "op"}, {}));
    Error err = h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer());
    // The missing row is reported as an error carrying the text of `ErrNoRows`, so a caller does
    // not go on with an empty `Op`.
    EXPECT_EQ(err.Text(), "quava: unable to populate default values for wallet_history: " +
                              orm::quelm::ErrNoRows().Text());
    // The three calls are the write, the read by id and the read by key; nothing is tried after
    // that.
    EXPECT_EQ(fake.calls().size(), 3u);
  }
  {
    SCOPED_TRACE("ID set, key present, Op set: all thirteen, nothing read");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    h.Op = "pay";
    // The result reports no change, yet no lookup follows, because neither `id` nor `op` is left
    // to fill in.
    fake.PushExec(ExecResult(0, 0));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0].args.size(), 13u);
    EXPECT_EQ(h.ID, 5);
  }
  {
    SCOPED_TRACE("ID set, key absent, Op empty: op by id");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 5;
    h.TRXUniqueKey.reset();
    fake.PushExec(ExecResult(5, 1));
    fake.PushRows(MakeRows({"op"}, {{"undefined"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    // With `id` at index 0 and `op` left out, `trx_unique_key` lands at index 8. An absent key is
    // still sent, as NULL, rather than dropped from the column list.
    EXPECT_EQ(fake.calls()[0].args[8], Value(nullptr));
    ExpectCall(fake.calls()[1], false, "SELECT `op` FROM `wallet_history` WHERE `id`=?",
               Args{int64_t{5}});
  }
  {
    SCOPED_TRACE("ID 0, key absent: refused before any statement");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.TRXUniqueKey.reset();
    // With neither unique column set the write could never meet an existing row and would be a
    // plain insert, so it is refused. No result is scripted because no statement may run.
    Error err = h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer());
    ASSERT_THAT(err,
                HasErrorText("cannot upsert with a table that cannot conflict on a unique column"));
    EXPECT_TRUE(fake.calls().empty());
  }
  {
    SCOPED_TRACE("no update columns: INSERT IGNORE, id by the key");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.Op = "pay";
    // An ignored row yields no last insert id, so the stored row's id has to be looked up by the
    // key.
    fake.PushExec(ExecResult(0, 0));
    fake.PushRows(MakeRows({"id"}, {{"24"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::None(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(fake.calls()[0].query,
              "INSERT IGNORE INTO `wallet_history` (`uid`,`account_group`,`account_type`,`op`,"
              "`balance_change`,`balance`,`trx_type`,`trx_id`,`trx_unique_key`,`subject`,"
              "`detail`,`dateline`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(h.ID, 24);
  }
  {
    SCOPED_TRACE("a present empty key counts as set");
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.Op = "pay";
    // Unlike `reset()`, an assignment leaves the field present, and presence is what lets the key
    // count as a unique column and serve the lookup.
    h.TRXUniqueKey = "";
    fake.PushExec(ExecResult(0, 0));
    fake.PushRows(MakeRows({"id"}, {{"25"}}));
    ASSERT_THAT(h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    ExpectCall(fake.calls()[1], false, "SELECT `id` FROM `wallet_history` WHERE `trx_unique_key`=?",
               Args{""});
  }
}

TEST_F(WalletTablesTest, UpsertsThatDifferOnlyInSetUniqueColumnsUseTwoPlans) {
  // Both insert all thirteen columns; one can conflict on `id` alone, the
  // other on `id` and `trx_unique_key`.
  WalletHistory by_both = NewHistory<WalletHistory>();
  by_both.ID = 6;
  by_both.Op = "pay";
  // The copy is taken before the key is cleared, so the two records differ in that field alone.
  WalletHistory by_id = by_both;
  by_id.TRXUniqueKey.reset();
  fake_.PushExec(ExecResult(6, 1));
  fake_.PushExec(ExecResult(6, 1));
  ASSERT_THAT(by_both.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_THAT(by_id.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  // The same SQL text comes from both records, so the text by itself could not tell their plans
  // apart; the set unique columns must be part of the cache key.
  EXPECT_EQ(fake_.calls()[0].query, fake_.calls()[1].query);
  // The size is absolute, so this relies on the cache being empty when the test starts.
  EXPECT_EQ(HistoryPeer::UpsertCache().size(), 2u);
  // The same record again uses its stored plan.
  fake_.PushExec(ExecResult(6, 1));
  ASSERT_THAT(by_id.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(HistoryPeer::UpsertCache().size(), 2u);
}

TEST_F(WalletTablesTest, AccountAndValueUpsertsReadNothingAndKeepTheId) {
  WalletAccount account;
  account.ID = 8;
  account.UID = 7;
  account.Type = "gold_normal";
  account.Balance = Dec("-0.5");
  // The reported id 99 differs from the record's 8 on purpose: an id that was sent must not be
  // overwritten by the one the write reports.
  fake_.PushExec(ExecResult(99, 2));
  ASSERT_THAT(account.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 1u);
  // `id` is inserted but missing from the update list, so a conflict never rewrites it. Unset
  // times are sent as 0 instead of being left out.
  ExpectCall(
      fake_.calls()[0], true,
      "INSERT INTO `wallet_account` (`id`,`uid`,`type`,`balance`,`expiring_at`,"
      "`dateline`,`updated_at`) VALUES (?,?,?,?,?,?,?) ON DUPLICATE KEY UPDATE "
      "`uid` = VALUES(`uid`),`type` = VALUES(`type`),`balance` = VALUES(`balance`),"
      "`expiring_at` = VALUES(`expiring_at`),`dateline` = VALUES(`dateline`),"
      "`updated_at` = VALUES(`updated_at`)",
      Args{int64_t{8}, int64_t{7}, "gold_normal", "-0.5", int64_t{0}, int64_t{0}, int64_t{0}});
  EXPECT_EQ(account.ID, 8);

  WalletValue value;
  value.ID = 3;
  value.BalanceRemained = Dec("2");
  // Even a write that changed nothing needs no read here: `id` is the one column of this table
  // marked with a default, and it is set.
  fake_.PushExec(ExecResult(0, 0));
  ASSERT_THAT(value.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(value.ID, 3);

  // `id` is the unique column these two tables can conflict on, so a zero `ID` leaves nothing to
  // match and the upsert is refused.
  WalletValue no_id;
  no_id.BalanceRemained = Dec("2");
  Error err = no_id.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer());
  EXPECT_EQ(err.Text(), "cannot upsert with a table that cannot conflict on a unique column");
  WalletAccount no_account_id;
  no_account_id.Balance = Dec("2");
  err = no_account_id.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer());
  EXPECT_EQ(err.Text(), "cannot upsert with a table that cannot conflict on a unique column");
  // The count is still 2, one write each for the account and the value, so both refusals came
  // before any statement was sent.
  EXPECT_EQ(fake_.calls().size(), 2u);
}

}  // namespace
}  // namespace mallsvc::common::payment::models::quava
