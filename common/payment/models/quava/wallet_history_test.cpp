// The wallet tables' statements on a fake executor, in both packages that
// model `wallet_history`: column lists, inserts, updates, decimals, the two
// packages side by side, deletes and the JSON form.
#include "common/payment/models/quava/wallet_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/payment/models/quava/wallet_statements_testing.h"
#include "common/payment/models/quava/wallet_testing.h"
#include "testing/matchers.h"

namespace mallsvc::common::payment::models::quava {
namespace {

using testenv::IsOk;

namespace sdk = sdk::payment_sdk::models::quava;

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using orm::types::Decimal;
using orm::types::DecimalNumber;
using testenv::HasErrorText;
using testing::Args;
using testing::Dec;
using testing::ElevenArgs;
using testing::ExpectCall;
using testing::HistoryPeer;
using testing::kEleven;
using testing::NewHistory;
using testing::SdkHistoryPeer;
using ::testing::StartsWith;
using testing::WalletTablesTest;
using testing::With;

// These lists shape the statements tested below: a column with a default can be left out of an
// insert, and a unique column lets an upsert meet an existing row. Both packages make their
// history model from one template, so their lists must agree.
TEST_F(WalletTablesTest, ColumnListsAndUniqueColumns) {
  // `id` and `op` are marked kDefault in the descriptor; with the eleven columns of the next list
  // they make up all thirteen.
  EXPECT_EQ(WalletHistory::Model::ColumnsWithDefault(), (std::vector<std::string>{"id", "op"}));
  EXPECT_EQ(WalletHistory::Model::ColumnsWithoutDefault(),
            (std::vector<std::string>{"uid", "account_group", "account_type", "balance_change",
                                      "balance", "trx_type", "trx_id", "trx_unique_key", "subject",
                                      "detail", "dateline"}));
  EXPECT_EQ(WalletHistory::Model::UniqueColumns(),
            (std::vector<std::string>{"id", "trx_unique_key"}));
  EXPECT_EQ(sdk::WalletHistory::Model::UniqueColumns(),
            (std::vector<std::string>{"id", "trx_unique_key"}));
  EXPECT_EQ(sdk::WalletHistory::Model::AllColumns(), WalletHistory::Model::AllColumns());
  // The mapping holds positions in the column list, and `id` comes first, at 0.
  EXPECT_EQ(WalletHistory::Model::PrimaryKeyMapping(), std::vector<int>{0});
  EXPECT_EQ(WalletAccount::Model::AllColumns(),
            (std::vector<std::string>{"id", "uid", "type", "balance", "expiring_at", "dateline",
                                      "updated_at"}));
  // The account descriptor declares a key but no kUnique; the key then stands as the only unique
  // column.
  EXPECT_EQ(WalletAccount::Model::UniqueColumns(), std::vector<std::string>{"id"});
  EXPECT_EQ(WalletValue::Model::ColumnsWithDefault(), std::vector<std::string>{"id"});
  EXPECT_EQ(WalletValue::Model::UniqueColumns(), std::vector<std::string>{"id"});
}

// An inferred insert sends a column with a default only when its field is not zero or empty.
// Otherwise the database chooses the value and a SELECT by id fetches it. Replies are queued
// before each call, in the order in which its statements use them.
TEST_F(WalletTablesTest, InsertReadsBackOpWhenItIsLeftToTheDefault) {
  // Op empty: eleven columns, then `id` and `op` read back by the new id.
  WalletHistory h = NewHistory<WalletHistory>();
  // Here 11 is the new id and 1 the number of affected rows; the read-back below searches by that
  // 11.
  fake_.PushExec(ExecResult(11, 1));
  fake_.PushRows(MakeRows({"id", "op"}, {{"11", "undefined"}}));
  ASSERT_THAT(h.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  ExpectCall(
      fake_.calls()[0], true,
      std::string("INSERT INTO `wallet_history` (") + kEleven + ") VALUES (?,?,?,?,?,?,?,?,?,?,?)",
      ElevenArgs());
  ExpectCall(fake_.calls()[1], false, "SELECT `id`,`op` FROM `wallet_history` WHERE `id`=?",
             Args{int64_t{11}});
  EXPECT_EQ(h.ID, 11);
  EXPECT_EQ(h.Op, "undefined");

  // Op set: twelve columns, `op` in its place, and nothing read back.
  WalletHistory with_op = NewHistory<WalletHistory>();
  // With `op` sent, only `id` is left to the database, and the insert's result already carries it,
  // so no SELECT follows.
  with_op.Op = "pay";
  fake_.PushExec(ExecResult(12, 1));
  ASSERT_THAT(with_op.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 3u);
  EXPECT_EQ(fake_.calls()[2].query,
            "INSERT INTO `wallet_history` (`uid`,`account_group`,`account_type`,`op`,"
            "`balance_change`,`balance`,`trx_type`,`trx_id`,`trx_unique_key`,`subject`,`detail`,"
            "`dateline`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
  // `op` follows uid, account_group and account_type, so its value is expected at index 3, making
  // twelve arguments.
  EXPECT_EQ(fake_.calls()[2].args, With(ElevenArgs(), 3, "pay"));
  EXPECT_EQ(with_op.ID, 12);

  // ID set, Op empty: `op` alone is read back, by the caller's id.
  WalletHistory with_id = NewHistory<WalletHistory>();
  with_id.ID = 30;
  fake_.PushExec(ExecResult(30, 1));
  fake_.PushRows(MakeRows({"op"}, {{"undefined"}}));
  ASSERT_THAT(with_id.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  // The caller's id is sent as the first argument, before the eleven others.
  EXPECT_EQ(fake_.calls()[3].args, With(ElevenArgs(), 0, int64_t{30}));
  ExpectCall(fake_.calls()[4], false, "SELECT `op` FROM `wallet_history` WHERE `id`=?",
             Args{int64_t{30}});
  // One cached statement per set of defaulted columns sent: none, `op` alone, `id` alone. The
  // count is exact, so the test relies on starting with empty caches.
  EXPECT_EQ(HistoryPeer::InsertCache().size(), 3u);

  // An account inserts its six columns as the caller set them, 0 included.
  WalletAccount account;
  // Apart from `id`, no account column has a default, so zeros are sent as real values. The
  // balance is bound as the text "0", not as a number.
  account.Type = "gold_normal";
  account.Balance = Dec("0");
  fake_.PushExec(ExecResult(3, 1));
  ASSERT_THAT(account.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 6u);
  ExpectCall(fake_.calls()[5], true,
             "INSERT INTO `wallet_account` (`uid`,`type`,`balance`,`expiring_at`,`dateline`,"
             "`updated_at`) VALUES (?,?,?,?,?,?)",
             Args{int64_t{0}, "gold_normal", "0", int64_t{0}, int64_t{0}, int64_t{0}});
  EXPECT_EQ(account.ID, 3);
}

// The selector decides the SET list. Infer takes every column but the key, Blacklist removes from
// that set, Greylist adds to it and Whitelist replaces it. Greylisting `dateline` thus changes
// nothing, as it is already in, while greylisting `id` puts the key into SET. A whitelist keeps
// the caller's order: `balance` comes before `op`, the reverse of the table's order.
TEST_F(WalletTablesTest, UpdateKeepsEveryColumnTheSelectorGives) {
  struct Case {
    const char* name;
    Columns columns;
    std::string set;
  };
  const Case kCases[] = {
      {"inferred", Columns::Infer(),
       "`uid`=?,`account_group`=?,`account_type`=?,`op`=?,`balance_change`=?,`balance`=?,"
       "`trx_type`=?,`trx_id`=?,`trx_unique_key`=?,`subject`=?,`detail`=?,`dateline`=?"},
      {"blacklist", Columns::Blacklist({"detail", "op"}),
       "`uid`=?,`account_group`=?,`account_type`=?,`balance_change`=?,`balance`=?,"
       "`trx_type`=?,`trx_id`=?,`trx_unique_key`=?,`subject`=?,`dateline`=?"},
      {"greylist", Columns::Greylist({"dateline"}),
       "`uid`=?,`account_group`=?,`account_type`=?,`op`=?,`balance_change`=?,`balance`=?,"
       "`trx_type`=?,`trx_id`=?,`trx_unique_key`=?,`subject`=?,`detail`=?,`dateline`=?"},
      {"greylist with the key", Columns::Greylist({"id"}),
       "`id`=?,`uid`=?,`account_group`=?,`account_type`=?,`op`=?,`balance_change`=?,"
       "`balance`=?,`trx_type`=?,`trx_id`=?,`trx_unique_key`=?,`subject`=?,`detail`=?,"
       "`dateline`=?"},
      {"whitelist", Columns::Whitelist({"balance", "op"}), "`balance`=?,`op`=?"},
  };
  WalletHistory h = NewHistory<WalletHistory>();
  h.ID = 9;
  h.Op = "pay";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fake keeps its calls across the cases, so each case checks that it added exactly one.
    const size_t before = fake_.calls().size();
    fake_.PushExec(ExecResult(0, 1));
    Result<int64_t> rows = h.Update(ctx_, fake_, c.columns);
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ(*rows, 1);
    ASSERT_EQ(fake_.calls().size(), before + 1);
    EXPECT_EQ(fake_.calls().back().query, "UPDATE `wallet_history` SET " + c.set + " WHERE `id`=?");
    // The key is bound last, for the WHERE clause, even when `id` is also in the SET list.
    EXPECT_EQ(fake_.calls().back().args.back(), Value(int64_t{9}));
  }

  WalletValue value;
  value.ID = 4;
  // Unlike an insert's defaulted columns, fields left at zero are written: `account_id` and both
  // times go out as 0. A partly filled record therefore overwrites stored values unless a selector
  // narrows the update.
  value.BalanceRemained = Dec("1.5");
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(value.Update(ctx_, fake_, Columns::Infer()), IsOk());
  ExpectCall(fake_.calls().back(), true,
             "UPDATE `wallet_value` SET `account_id`=?,`balance_remained`=?,`expiring_at`=?,"
             "`updated_at`=? WHERE `id`=?",
             Args{int64_t{0}, "1.5", int64_t{0}, int64_t{0}, int64_t{4}});
}

// The amount is refused while the arguments are prepared, so no statement is sent. Insert, update
// and upsert each put their own prefix before the same refusal.
TEST_F(WalletTablesTest, DecimalsThatCannotBeWrittenFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    Decimal balance;
    std::string refusal;
  };
  // A default-built Decimal holds no number and is refused too, so a forgotten amount is not
  // stored as 0. The refusal does not tell the sign of an infinity or the kind of NaN.
  const Case kCases[] = {
      {"NaN", Decimal(DecimalNumber::NaN()), "refusing to allow NaN into database"},
      {"signalling NaN", Dec("sNaN"), "refusing to allow NaN into database"},
      {"infinity", Decimal(DecimalNumber::Infinity(false)),
       "refusing to allow infinity into database"},
      {"negative infinity", Decimal(DecimalNumber::Infinity(true)),
       "refusing to allow infinity into database"},
      {"no number", Decimal(), "refusing to allow a decimal without a number into database"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh executor per case lets the final check for no calls speak for this case alone.
    FakeExecutor fake;
    WalletHistory h = NewHistory<WalletHistory>();
    h.ID = 4;
    h.Balance = c.balance;
    Error err = h.Insert(ctx_, fake, Columns::Infer());
    EXPECT_EQ(err.Text(), "quava: unable to insert into wallet_history: " + c.refusal);
    EXPECT_THAT(h.Update(ctx_, fake, Columns::Infer()),
                HasErrorText("quava: unable to update wallet_history row: " + c.refusal));
    err = h.Upsert(ctx_, fake, Columns::Infer(), Columns::Infer());
    EXPECT_EQ(err.Text(), "quava: unable to upsert for wallet_history: " + c.refusal);
    // The account gives the same refusal, so the rule does not belong to the history model alone.
    WalletAccount account;
    account.Balance = c.balance;
    err = account.Insert(ctx_, fake, Columns::Infer());
    EXPECT_EQ(err.Text(), "quava: unable to insert into wallet_account: " + c.refusal);
    EXPECT_TRUE(fake.calls().empty());
  }
}

// A plain Decimal field has no way to show NULL, so the find fails instead of returning a zero
// balance. The outer text names the operation and table, and RootCause reaches the scan error
// beneath it.
TEST_F(WalletTablesTest, FindOfANullDecimalFailsWithTheScanError) {
  fake_.PushRows(MakeRows({"id", "balance_change", "balance"}, {{"1", "1.5", std::nullopt}}));
  auto found = FindWalletHistory(ctx_, fake_, 1);
  EXPECT_THAT(found, HasErrorText(StartsWith("quava: unable to select from wallet_history: ")));
  EXPECT_EQ(orm::table::RootCause(found.error()).Text(), "null cannot be scanned into decimal");
  // Without a column list the find selects `*`. Its keywords are lower case, unlike those of the
  // read-back after an insert.
  ExpectCall(fake_.calls()[0], false, "select * from `wallet_history` where `id`=?",
             Args{int64_t{1}});

  // Thirty digits are far more than a double can keep (about 17), so getting the same text back
  // shows that the value did not pass through binary floating point.
  fake_.PushRows(MakeRows({"balance_remained"}, {{"12345678901234567890.1234567890"}}));
  auto value = FindWalletValue(ctx_, fake_, 2, {"balance_remained"});
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ((*value)->BalanceRemained.String(), "12345678901234567890.1234567890");
  ExpectCall(fake_.calls()[1], false, "select `balance_remained` from `wallet_value` where `id`=?",
             Args{int64_t{2}});
}

// Two models made from one template must send equal SQL and still keep separate statement caches.
// Each package gets its own executor with the same replies, so the recorded calls can be compared
// one by one at the end.
TEST_F(WalletTablesTest, BothPackagesSendTheSameStatementsAndKeepTheirOwnCaches) {
  FakeExecutor wallet_db;
  FakeExecutor sdk_db;
  WalletHistory mine = NewHistory<WalletHistory>();
  sdk::WalletHistory theirs = NewHistory<sdk::WalletHistory>();
  // Five replies in call order: the insert, its read-back of `id` and `op`, the update, the
  // upsert, and the upsert's read of `id`. The upsert reports id 0 and no affected rows, so the id
  // has to come from that last read. `op` is not read again, because the first read-back filled
  // it.
  for (FakeExecutor* fake : {&wallet_db, &sdk_db}) {
    fake->PushExec(ExecResult(11, 1));
    fake->PushRows(MakeRows({"id", "op"}, {{"11", "undefined"}}));
    fake->PushExec(ExecResult(0, 1));
    fake->PushExec(ExecResult(0, 0));
    fake->PushRows(MakeRows({"id"}, {{"11"}}));
  }
  ASSERT_THAT(mine.Insert(ctx_, wallet_db, Columns::Infer()), IsOk());
  ASSERT_THAT(mine.Update(ctx_, wallet_db, Columns::Blacklist({"detail"})), IsOk());
  EXPECT_EQ(HistoryPeer::InsertCache().size(), 1u);
  EXPECT_EQ(HistoryPeer::UpdateCache().size(), 1u);
  // Only the wallet package has run so far; a shared cache would show its entries here.
  EXPECT_EQ(SdkHistoryPeer::InsertCache().size(), 0u);
  EXPECT_EQ(SdkHistoryPeer::UpdateCache().size(), 0u);

  ASSERT_THAT(theirs.Insert(ctx_, sdk_db, Columns::Infer()), IsOk());
  ASSERT_THAT(theirs.Update(ctx_, sdk_db, Columns::Blacklist({"detail"})), IsOk());
  // With the ID cleared, the upsert has no key to go by and depends on TRXUniqueKey to meet the
  // existing row.
  mine.ID = 0;
  theirs.ID = 0;
  ASSERT_THAT(mine.Upsert(ctx_, wallet_db, Columns::Infer(), Columns::Infer()), IsOk());
  // Checked between the two upserts, while only the wallet package may have an entry.
  EXPECT_EQ(SdkHistoryPeer::UpsertCache().size(), 0u);
  ASSERT_THAT(theirs.Upsert(ctx_, sdk_db, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(SdkHistoryPeer::InsertCache().size(), 1u);
  EXPECT_EQ(SdkHistoryPeer::UpsertCache().size(), 1u);
  EXPECT_EQ(HistoryPeer::UpsertCache().size(), 1u);

  // Fatal on a difference, because the loop reads both lists at the same index.
  ASSERT_EQ(wallet_db.calls().size(), sdk_db.calls().size());
  for (size_t i = 0; i < wallet_db.calls().size(); ++i) {
    SCOPED_TRACE(i);
    ExpectCall(sdk_db.calls()[i], wallet_db.calls()[i].exec, wallet_db.calls()[i].query,
               wallet_db.calls()[i].args);
  }
}

// The two sync errors have the same text but do not compare equal. A caller must therefore compare
// with the error of the package it called; matching the text cannot tell them apart.
TEST_F(WalletTablesTest, EachPackageHasItsOwnSyncError) {
  const Error& wallet = Package::ErrSyncFail();
  const Error& contract = sdk::Package::ErrSyncFail();
  EXPECT_EQ(wallet.Text(), "quava: failed to synchronize data after insert");
  EXPECT_EQ(contract.Text(), wallet.Text());
  EXPECT_FALSE(wallet == contract);

  FakeExecutor fake;
  // The insert runs but its new id cannot be had. Without it the defaulted columns cannot be read
  // back, so the caller gets the sync error and not "no id".
  fake.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  fake.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  WalletHistory mine = NewHistory<WalletHistory>();
  EXPECT_TRUE(mine.Insert(ctx_, fake, Columns::Infer()) == wallet);
  sdk::WalletHistory theirs = NewHistory<sdk::WalletHistory>();
  EXPECT_TRUE(theirs.Insert(ctx_, fake, Columns::Infer()) == contract);
}

// A null record is refused with an error that names the record type, not the table. Both history
// models give the same text, since their record name and package prefix are equal.
TEST_F(WalletTablesTest, DeleteNamesTheRecordType) {
  fake_.PushExec(ExecResult(0, 1));
  WalletValue value;
  value.ID = 12;
  Result<int64_t> rows = value.Delete(ctx_, fake_);
  ASSERT_THAT(rows, IsOk());
  ExpectCall(fake_.calls()[0], true, "DELETE FROM `wallet_value` WHERE `id`=?", Args{int64_t{12}});
  for (const auto& [text, err] :
       {std::pair{"quava: no WalletHistory provided for delete",
                  WalletHistory::Model::Delete(ctx_, fake_, nullptr).error()},
        std::pair{"quava: no WalletAccount provided for delete",
                  WalletAccount::Model::Delete(ctx_, fake_, nullptr).error()},
        std::pair{"quava: no WalletHistory provided for delete",
                  sdk::WalletHistory::Model::Delete(ctx_, fake_, nullptr).error()}}) {
    EXPECT_EQ(err.Text(), text);
  }
}

// Amounts are written as JSON strings, so a reader that takes numbers as doubles cannot round
// them; ids stay JSON numbers.
TEST_F(WalletTablesTest, JsonFormKeepsTheExactDigitsAsStrings) {
  WalletHistory h = NewHistory<WalletHistory>();
  // This is 2^53 + 1, the first whole number a double cannot hold; passing through one would give
  // 9007199254740992.
  h.ID = 9007199254740993;
  h.BalanceChange = Dec("-123456789012345678901234567890.5");
  // An absent optional is written as null, while the empty `Op` stays an empty string.
  h.AccountGroup.reset();
  const std::string kJson =
      R"({"id":9007199254740993,"uid":7,"account_group":null,"account_type":"gold_normal",)"
      R"("op":"","balance_change":"-123456789012345678901234567890.5","balance":"100",)"
      R"("trx_type":"gift","trx_id":42,"trx_unique_key":"gift-42","subject":"s",)"
      R"("detail":"{}","dateline":1700000000})";
  EXPECT_EQ(orm::table::ToJson(h), kJson);
  // One package's model writes the form and the other's reads it; writing it again must give the
  // same text, so nothing is lost between them.
  sdk::WalletHistory theirs;
  ASSERT_THAT(orm::table::FromJson(kJson, &theirs), IsOk());
  EXPECT_EQ(theirs.BalanceChange.String(), "-123456789012345678901234567890.5");
  EXPECT_EQ(orm::table::ToJson(theirs), kJson);
  // A bare JSON number is read too; a decimal that is not one is refused.
  ASSERT_THAT(orm::table::FromJson(R"({"balance":0.25,"balance_change":-3})", &theirs), IsOk());
  // Compared by value: Cmp gives 0 for equal numbers, however they are written.
  EXPECT_EQ(theirs.Balance.number()->Cmp(*DecimalNumber::Parse("0.25")), 0);
  EXPECT_EQ(theirs.BalanceChange.String(), "-3");
  Error err = orm::table::FromJson(R"({"balance":"12,5"})", &theirs);
  // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(err.Text().rfind("json: cannot read balance: ", 0), 0u) << err.Text();
  // The refused "12,5" leaves the field as it was, still 0.25 from the read before.
  EXPECT_EQ(theirs.Balance.number()->Cmp(*DecimalNumber::Parse("0.25")), 0);
}

}  // namespace
}  // namespace mallsvc::common::payment::models::quava
