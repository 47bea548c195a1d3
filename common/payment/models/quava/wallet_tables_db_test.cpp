// The wallet tables on the test server's `quava` database, through both
// packages that model `wallet_history`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/payment/models/quava/tables.h"
#include "common/payment/models/quava/wallet_testing.h"
#include "common/sdk/payment_sdk/models/quava/wallet_history.h"
#include "orm/table/db_testing.h"
#include "orm/types/decimal.h"
#include "testing/matchers.h"

namespace mallsvc::common::payment::models::quava {
namespace {

using testenv::IsError;
using testenv::IsOk;

namespace sdk = sdk::payment_sdk::models::quava;

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::types::Decimal;
using orm::types::DecimalNumber;
using HistoryPeer = orm::table::TableModelTestPeer<WalletHistoryTable>;

using testing::Dec;
using testing::NewHistory;
// The number's digits without an exponent ("0.0000000000" rather than "0E-10").
std::string Plain(const Decimal& d) { return d.has_number() ? d.number()->PlainString() : "none"; }

// Runs the wallet models' inserts, upserts, updates, finds and deletes against real tables, using
// the connection `db_` and context `ctx_` inherited from the base fixture. The templated helpers
// take the record type as a parameter, so one body checks `wallet_history` through either package.
// Several tests expect absolute row counts, such as 2 after two inserts, so each test must start
// with empty tables. Expected decimals carry ten fractional digits because that is how the columns
// return them, whatever scale was written.
class WalletTablesDbTest : public orm::table::testing::TablesDbTest<Tables> {
 protected:
  int64_t Count(const std::string& table) {
    // Starts at -1, which no COUNT(*) can return: a failed query is reported by the non-fatal
    // check below and still can't pass for an empty table. `table` is spliced into the statement
    // unescaped, so pass only literal table names.
    int64_t n = -1;
    Error err = db_.QueryRowContext(ctx_, "SELECT COUNT(*) FROM `" + table + "`", {}).Scan(&n);
    EXPECT_THAT(err, IsOk());
    return n;
  }

  // Insert, Find, Update, Reload and Delete of one history entry of either package.
  template <typename H, typename Finder>
  void HistoryRoundTrip(const Finder& find) {
    // Both packages run this with the same key. That works because the entry is deleted at the
    // end; a run that stops earlier leaves "rt-1" behind, and the next run's insert then collides
    // with it. A failed ASSERT leaves only this helper, so the calling test goes on.
    H h = NewHistory<H>("rt-1");
    h.Op = "pay";
    ASSERT_THAT(h.Insert(ctx_, db_, Columns::Infer()), IsOk());
    ASSERT_GT(h.ID, 0);
    auto found = find(ctx_, db_, h.ID);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ((*found)->UID, 7);
    EXPECT_EQ((*found)->AccountGroup, "normal_personal");
    EXPECT_EQ((*found)->Op, "pay");
    EXPECT_EQ(Plain((*found)->BalanceChange), "-12.5000000000");
    EXPECT_EQ(Plain((*found)->Balance), "100.0000000000");
    EXPECT_EQ((*found)->TRXUniqueKey, "rt-1");
    EXPECT_EQ((*found)->Detail, "{}");
    EXPECT_EQ((*found)->Dateline, 1700000000);

    // Clearing the optional must reach the database as NULL, not be skipped as unset. The absent
    // value after the reload below checks that.
    h.AccountGroup.reset();
    h.Balance = Dec("87.5");
    Result<int64_t> rows = h.Update(ctx_, db_, Columns::Infer());
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ(*rows, 1);
    // A blank record holding only the id, so that every value checked after the reload has to come
    // from the database and not from what `h` still has in memory.
    H reloaded;
    reloaded.ID = h.ID;
    ASSERT_THAT(reloaded.Reload(ctx_, db_), IsOk());
    EXPECT_FALSE(reloaded.AccountGroup.has_value());
    EXPECT_EQ(Plain(reloaded.Balance), "87.5000000000");

    rows = h.Delete(ctx_, db_);
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ(*rows, 1);
    EXPECT_THAT(find(ctx_, db_, h.ID), IsError(ErrNoRows()));
  }

  // Upserts that write nothing (last insert id 0) take the row they met,
  // also when the record's id and key are not both that row's.
  template <typename H>
  void NoOpUpsertsTakeTheRowTheyMet(const std::string& key) {
    H first = NewHistory<H>(key);
    ASSERT_THAT(first.Insert(ctx_, db_, Columns::Infer()), IsOk());
    // Taken after the first insert and compared relatively, because rows of an earlier call stay
    // in the table: the second package starts from 2 rows, not 1.
    const int64_t rows = Count("wallet_history");
    struct Case {
      std::string name;
      int64_t id;
      std::string key;
      bool ignore;  // INSERT IGNORE
    };
    // Each case conflicts with `first` on the key, the id or both. In the two update cases the
    // values equal the stored ones, including `op`, which falls back to the same default, so MySQL
    // changes nothing. In the last case only the id matches, so looking the row up by the record's
    // own key would find nothing.
    const Case kCases[] = {
        {"the same row again, another id", first.ID + 500, key, false},
        {"the same row again, its own id", first.ID, key, false},
        {"ignored on the key, another id", first.ID + 600, key, true},
        {"ignored on the id, a key no row holds", first.ID, key + "-none", true},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      H h = NewHistory<H>(c.key);
      h.ID = c.id;  // `op` left empty: read back
      Error err =
          h.Upsert(ctx_, db_, c.ignore ? Columns::None() : Columns::Infer(), Columns::Infer());
      ASSERT_THAT(err, IsOk());
      // For the first case this means the record's id goes from first.ID + 500 back to first.ID:
      // the caller's id is replaced by that of the row met.
      EXPECT_EQ(h.ID, first.ID);
      EXPECT_EQ(h.Op, "undefined");
      EXPECT_EQ(Count("wallet_history"), rows);
    }
  }
};

TEST_F(WalletTablesDbTest, NoOpUpsertsTakeTheRowTheyMetInBothPackages) {
  // The keys differ because neither call deletes its row; with a shared key the second package's
  // plain insert would fail on the unique column.
  NoOpUpsertsTakeTheRowTheyMet<WalletHistory>("met-1");
  NoOpUpsertsTakeTheRowTheyMet<sdk::WalletHistory>("met-2");
}

TEST_F(WalletTablesDbTest, HistoryRoundTripInBothPackages) {
  HistoryRoundTrip<WalletHistory>(FindWalletHistory);
  HistoryRoundTrip<sdk::WalletHistory>(sdk::FindWalletHistory);
}

TEST_F(WalletTablesDbTest, AccountAndValueRoundTrip) {
  WalletAccount account;
  account.UID = 7;
  account.Type = "gold_normal";
  account.Balance = Dec("0");
  account.ExpiringAt = 0;
  account.Dateline = -1;
  // The value is above 2147483647, so it would also not survive a signed 32-bit column or field.
  account.UpdatedAt = 4102444800;  // the models never read the clock
  ASSERT_THAT(account.Insert(ctx_, db_, Columns::Infer()), IsOk());
  auto found = FindWalletAccount(ctx_, db_, account.ID);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ((*found)->Type, "gold_normal");
  EXPECT_EQ(Plain((*found)->Balance), "0.0000000000");
  EXPECT_EQ((*found)->ExpiringAt, 0);
  EXPECT_EQ((*found)->Dateline, -1);
  EXPECT_EQ((*found)->UpdatedAt, 4102444800);
  account.Balance = Dec("-3.25");
  // Only `balance` is written. The reload that follows replaces the record's fields with the
  // stored ones, which is why the check sees "-3.2500000000" and not the "-3.25" assigned here.
  ASSERT_THAT(account.Update(ctx_, db_, Columns::Whitelist({"balance"})), IsOk());
  ASSERT_THAT(account.Reload(ctx_, db_), IsOk());
  EXPECT_EQ(Plain(account.Balance), "-3.2500000000");
  EXPECT_EQ(*account.Delete(ctx_, db_), 1);

  WalletValue value;
  value.AccountID = 3;
  value.BalanceRemained = Dec("1.5");
  value.ExpiringAt = 1900000000;
  value.UpdatedAt = 1700000000;
  ASSERT_THAT(value.Insert(ctx_, db_, Columns::Infer()), IsOk());
  auto some = FindWalletValue(ctx_, db_, value.ID, {"balance_remained", "expiring_at"});
  ASSERT_THAT(some, IsOk());
  EXPECT_EQ(Plain((*some)->BalanceRemained), "1.5000000000");
  EXPECT_EQ((*some)->ExpiringAt, 1900000000);
  // The row holds 3; the field keeps its initial 0, so a partly selected record can't be told from
  // one whose column is really zero.
  EXPECT_EQ((*some)->AccountID, 0);  // not selected
  EXPECT_EQ(*value.Delete(ctx_, db_), 1);
  // Deleting a row that is already gone succeeds with a count of 0, unlike a find, which returns
  // ErrNoRows.
  EXPECT_EQ(*value.Delete(ctx_, db_), 0);
}

TEST_F(WalletTablesDbTest, InsertWithEmptyOpReadsBackIdAndTheDefault) {
  WalletHistory h = NewHistory<WalletHistory>(std::nullopt);
  ASSERT_THAT(h.Insert(ctx_, db_, Columns::Infer()), IsOk());
  EXPECT_GT(h.ID, 0);
  EXPECT_EQ(h.Op, "undefined");
  // With the id set, `op` alone comes back from that row.
  sdk::WalletHistory mine = NewHistory<sdk::WalletHistory>(std::nullopt);
  // The key is absent in both records and stored as NULL. A unique index lets NULLs repeat, so the
  // two rows coexist and the count below is 2.
  mine.ID = h.ID + 10;
  ASSERT_THAT(mine.Insert(ctx_, db_, Columns::Infer()), IsOk());
  EXPECT_EQ(mine.ID, h.ID + 10);
  EXPECT_EQ(mine.Op, "undefined");
  EXPECT_EQ(Count("wallet_history"), 2);
}

TEST_F(WalletTablesDbTest, HistoryUpsertRowByRow) {
  // ID 0, key present, Op empty: a new row, then the same key again.
  WalletHistory first = NewHistory<WalletHistory>("k-1");
  // The blocks of this test build on each other's rows, so their order matters: "k-1" stays at
  // first.ID, "k-2" at fresh.ID, and the row with id 1000 starts with "k-3" and later loses its
  // key.
  ASSERT_THAT(first.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_GT(first.ID, 0);
  EXPECT_EQ(first.Op, "undefined");
  WalletHistory again = NewHistory<WalletHistory>("k-1");
  again.Balance = Dec("99");
  ASSERT_THAT(again.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(again.ID, first.ID);
  EXPECT_EQ(again.Op, "undefined");
  // 99 instead of the original 100 shows that the second write updated the row and was not
  // ignored.
  EXPECT_EQ(Plain((*FindWalletHistory(ctx_, db_, first.ID))->Balance), "99.0000000000");

  // ID 0, key present, Op set: the id of the row met, whether or not it changed.
  for (const char* balance : {"98", "98"}) {
    SCOPED_TRACE(balance);
    WalletHistory with_op = NewHistory<WalletHistory>("k-1");
    with_op.Op = "pay";
    with_op.Balance = Dec(balance);
    ASSERT_THAT(with_op.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
    // The first pass changes the balance from 99 to 98 and `op` to "pay"; the second sends
    // identical values and changes nothing. The id has to come back either way.
    EXPECT_EQ(with_op.ID, first.ID);
  }
  WalletHistory fresh = NewHistory<WalletHistory>("k-2");
  fresh.Op = "pay";
  ASSERT_THAT(fresh.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_GT(fresh.ID, first.ID);

  // ID set, key present, Op empty: `op` by id and key (the default again,
  // since an update sets every column but `id`).
  WalletHistory by_both = NewHistory<WalletHistory>("k-2");
  // The row still holds "pay" from `fresh`, so "undefined" below shows that the update really
  // overwrote `op`.
  by_both.ID = fresh.ID;
  ASSERT_THAT(by_both.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(by_both.ID, fresh.ID);
  EXPECT_EQ(by_both.Op, "undefined");

  // ID set and another row's key: that row is updated and its id, which
  // the database reports, is taken.
  WalletHistory other_id = NewHistory<WalletHistory>("k-2");
  // An id that no row may hold, so that the conflict can only be on "k-2". The failed find at the
  // end of this block confirms that no row was added under it.
  other_id.ID = fresh.ID + 500;
  other_id.Balance = Dec("7");
  Error other_err = other_id.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer());
  ASSERT_THAT(other_err, IsOk());
  EXPECT_EQ(other_id.ID, fresh.ID);
  EXPECT_EQ(other_id.Op, "undefined");
  EXPECT_THAT(FindWalletHistory(ctx_, db_, fresh.ID + 500), IsError(ErrNoRows()));

  // ID set, key present, Op set: a new row with the caller's id; nothing read.
  WalletHistory all = NewHistory<WalletHistory>("k-3");
  all.ID = 1000;
  all.Op = "income";
  ASSERT_THAT(all.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(all.ID, 1000);
  EXPECT_EQ((*FindWalletHistory(ctx_, db_, 1000))->Op, "income");

  // ID set, key absent, Op empty: `op` by id.
  WalletHistory by_id = NewHistory<WalletHistory>(std::nullopt);
  // The conflict is on the primary key. The update also covers the absent key, so the row's "k-3"
  // becomes NULL and "income" gives way to the default.
  by_id.ID = 1000;
  ASSERT_THAT(by_id.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(by_id.Op, "undefined");
  EXPECT_FALSE((*FindWalletHistory(ctx_, db_, 1000))->TRXUniqueKey.has_value());

  // ID 0, key absent: refused, nothing written.
  const int64_t rows = Count("wallet_history");
  // With no id and a NULL key, neither unique column can conflict, so an upsert could only ever
  // insert; the model returns an error instead.
  WalletHistory nothing = NewHistory<WalletHistory>(std::nullopt);
  EXPECT_EQ(nothing.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  EXPECT_EQ(Count("wallet_history"), rows);
}

TEST_F(WalletTablesDbTest, InsertIgnoreAndAnEmptyKey) {
  WalletHistory first = NewHistory<WalletHistory>("");  // present and empty: a key
  first.Op = "pay";
  ASSERT_THAT(first.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_GT(first.ID, 0);

  // With no update columns the conflicting write is ignored and the id of
  // the row with the same key is read back.
  WalletHistory ignored = NewHistory<WalletHistory>("");
  ignored.Op = "pay";
  // Differs from the stored 100 on purpose: with equal balances, an update and an ignored write
  // would look the same.
  ignored.Balance = Dec("1");
  ASSERT_THAT(ignored.Upsert(ctx_, db_, Columns::None(), Columns::Infer()), IsOk());
  EXPECT_EQ(ignored.ID, first.ID);
  EXPECT_EQ(Plain((*FindWalletHistory(ctx_, db_, first.ID))->Balance), "100.0000000000");
  EXPECT_EQ(Count("wallet_history"), 1);

  // Both packages meet the same row through the empty key.
  sdk::WalletHistory theirs = NewHistory<sdk::WalletHistory>("");
  theirs.Op = "pay";
  ASSERT_THAT(theirs.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(theirs.ID, first.ID);
  EXPECT_EQ(Count("wallet_history"), 1);
}

TEST_F(WalletTablesDbTest, UpsertsDifferingInSetUniqueColumnsUseTwoPlans) {
  // Plans are cached per table model and outlive a single test, so the exact count of 2 below
  // holds only if the cache starts empty.
  orm::table::TableModelTestPeer<WalletHistoryTable>::Reset();
  WalletHistory by_both = NewHistory<WalletHistory>("two-plans");
  by_both.ID = 50;
  by_both.Op = "pay";
  // Copied before either upsert, so the records differ only in the key. The second plan therefore
  // comes from which unique columns are set: id and key, then id alone. Both writes meet row 50,
  // and the second clears its key.
  WalletHistory by_id = by_both;
  by_id.TRXUniqueKey.reset();
  ASSERT_THAT(by_both.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_THAT(by_id.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(HistoryPeer::UpsertCache().size(), 2u);
  EXPECT_EQ(Count("wallet_history"), 1);
  EXPECT_FALSE((*FindWalletHistory(ctx_, db_, 50))->TRXUniqueKey.has_value());
}

TEST_F(WalletTablesDbTest, AccountAndValueUpsertsKeepTheCallersId) {
  WalletAccount account;
  account.ID = 77;
  account.UID = 7;
  account.Type = "gold_normal";
  account.Balance = Dec("10");
  ASSERT_THAT(account.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  account.Balance = Dec("11");
  ASSERT_THAT(account.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(account.ID, 77);
  EXPECT_EQ(Plain((*FindWalletAccount(ctx_, db_, 77))->Balance), "11.0000000000");
  EXPECT_EQ(Count("wallet_account"), 1);

  WalletValue value;
  value.ID = 5;
  value.BalanceRemained = Dec("0.1");
  ASSERT_THAT(value.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_THAT(value.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()), IsOk());  // no change
  EXPECT_EQ(value.ID, 5);
  EXPECT_EQ(Count("wallet_value"), 1);
}

TEST_F(WalletTablesDbTest, DecimalsKeepEveryDigitAtTheColumnsScale) {
  struct Case {
    const char* written;
    const char* read;
  };
  // The longest values have 30 and 40 digits at the column's scale, far more than a double can
  // hold, so a detour through floating point would show. "1E+3" checks that an exponent is stored
  // as its plain value.
  const Case kCases[] = {
      {"12345678901234567890.1234567890", "12345678901234567890.1234567890"},
      {"-98765432109876543210.9876543210", "-98765432109876543210.9876543210"},
      {"123456789012345678901234567890", "123456789012345678901234567890.0000000000"},
      {"0", "0.0000000000"},
      {"-0.0000000001", "-0.0000000001"},
      {"1E+3", "1000.0000000000"},
      {"2.50", "2.5000000000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.written);
    // No key, so the seven inserts can't collide on the unique column.
    WalletHistory h = NewHistory<WalletHistory>(std::nullopt);
    h.BalanceChange = Dec(c.written);
    h.Balance = Dec(c.written);
    ASSERT_THAT(h.Insert(ctx_, db_, Columns::Infer()), IsOk());
    auto found = FindWalletHistory(ctx_, db_, h.ID);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(Plain((*found)->BalanceChange), c.read);
    EXPECT_EQ(Plain((*found)->Balance), c.read);
    // The number read is the one written.
    EXPECT_EQ((*found)->Balance.number()->Cmp(*h.Balance.number()), 0);
  }
}

TEST_F(WalletTablesDbTest, DecimalsThatCannotBeWrittenSendNothing) {
  struct Case {
    const char* name;
    Decimal balance;
    std::string refusal;
  };
  const Case kCases[] = {
      {"NaN", Decimal(DecimalNumber::NaN()), "refusing to allow NaN into database"},
      {"infinity", Decimal(DecimalNumber::Infinity(false)),
       "refusing to allow infinity into database"},
      {"-infinity", Decimal(DecimalNumber::Infinity(true)),
       "refusing to allow infinity into database"},
      {"no number", Decimal(), "refusing to allow a decimal without a number into database"},
  };
  // The target of the refused updates, and the one row the count in the loop expects. The loop's
  // own records use another key, so an insert that got through would raise the count to 2.
  WalletHistory stored = NewHistory<WalletHistory>("stored");
  ASSERT_THAT(stored.Insert(ctx_, db_, Columns::Infer()), IsOk());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WalletHistory h = NewHistory<WalletHistory>("refused");
    h.BalanceChange = c.balance;
    EXPECT_EQ(h.Insert(ctx_, db_, Columns::Infer()).Text(),
              "quava: unable to insert into wallet_history: " + c.refusal);
    EXPECT_EQ(h.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).Text(),
              "quava: unable to upsert for wallet_history: " + c.refusal);
    WalletHistory changed = stored;
    changed.Balance = c.balance;
    // A valid change next to the refused decimal: if the statement were sent with only the bad
    // column left out, the stored subject would no longer be "s".
    changed.Subject = "changed";
    EXPECT_EQ(changed.Update(ctx_, db_, Columns::Infer()).error().Text(),
              "quava: unable to update wallet_history row: " + c.refusal);
    EXPECT_EQ(Count("wallet_history"), 1);
    EXPECT_EQ((*FindWalletHistory(ctx_, db_, stored.ID))->Subject, "s");
  }
}

}  // namespace
}  // namespace mallsvc::common::payment::models::quava
