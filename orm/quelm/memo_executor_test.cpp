/*
 * Checks which statements MemoExecutor answers from a call's memo and which reach the wrapped
 * handle. Tests queue results on a FakeExecutor, run statements under a call scope, then compare
 * the rows they get and the length of the fake's call log, which grows when a statement is sent.
 * With nothing queued the fake succeeds with an empty result, so tests that only count sends push
 * nothing. The fixture is built anew for each test, so the memo and the log start empty.
 */
#include "orm/quelm/memo_executor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"
#include "util/call_scope.h"

namespace mallsvc::orm::quelm {
namespace {

using testenv::IsError;
using testenv::IsOk;

const std::string kSelect = "SELECT id, name FROM t WHERE id > ?";

// The NULL in the last cell shows that a kept copy still tells NULL from text. Read in full this
// gives four cells.
Rows TwoRows() { return MakeRows({"id", "name"}, {{"1", "a"}, {"2", std::nullopt}}); }

// The cells of every row of `rows` as texts ("-" for NULL), read with a cursor.
std::vector<std::string> ReadAll(Rows& rows) {
  std::vector<std::string> out;
  // Reading starts at the cursor's present position, so rows already passed are absent, and it
  // leaves the cursor at the end.
  while (rows.Next()) {
    for (size_t i = 0; i < rows.num_columns(); ++i) {
      Cell c = rows.Get(i);
      out.push_back(c.kind == Cell::Kind::kNull ? "-" : std::string(c.s));
    }
  }
  return out;
}

// Collects the rows given to it; wants `limit` rows at most.
struct ListSink : RowSink {
  explicit ListSink(size_t limit = SIZE_MAX) : limit(limit) {}
  void Begin(const std::shared_ptr<const ColumnSet>& columns) override {
    names = columns->names;
    cells.clear();
  }
  bool Row(std::span<const Cell> row) override {
    for (const Cell& c : row) cells.push_back(c.kind == Cell::Kind::kNull ? "-" : std::string(c.s));
    // The row is stored before the count is compared, so the row that reaches the limit is still
    // collected: with limit 1 the first row is kept and the answer is false.
    return ++rows < limit;
  }
  size_t limit;
  size_t rows = 0;
  std::vector<std::string> names;
  std::vector<std::string> cells;
};

class MemoExecutorTest : public ::testing::Test {
 protected:
  // Declared before `db_`, whose initializer uses it; members are built in this order.
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  MemoExecutor db_{"DB", fake_};
  Context call_ = util::WithCallScope(Context::Background());
  // The explicit int64_t matters, as the kind of an argument is part of the memo key.
  std::vector<Value> args_{int64_t{0}};
};

TEST_F(MemoExecutorTest, ARepeatedReadIsNotSentAndEachCallerHasItsOwnCursor) {
  fake_->PushRows(TwoRows());
  Result<Rows> first = db_.QueryContext(call_, kSelect, args_);
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->Next());  // this caller moves on; the next one starts afresh
  Result<Rows> second = db_.QueryContext(call_, kSelect, args_);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(ReadAll(*second), (std::vector<std::string>{"1", "a", "2", "-"}));
  // `first` had already passed row 1, and reading `second` to its end did not move it, so only row
  // 2 remains.
  EXPECT_EQ(ReadAll(*first), (std::vector<std::string>{"2", "-"}));
  Row row = db_.QueryRowContext(call_, kSelect, args_);
  std::string id;
  std::optional<std::string> name;
  ASSERT_THAT(row.Scan(&id, &name), IsOk());
  EXPECT_EQ(id, "1");
  EXPECT_EQ(fake_->calls().size(), 1u);
}

// The memo holds one copy of an answer: the caller's own rows when their
// buffers hold little beyond the cells (shared with later readers), else a
// copy of exactly the cells.
TEST_F(MemoExecutorTest, AnAnswerIsKeptOnceAndLaterReadersShareIt) {
  struct Case {
    std::string name;
    bool spare_room;  // the result's buffers far larger than its cells
    bool caller_shares;
  };
  for (const Case& c : std::vector<Case>{{"exact buffers", false, true},
                                         {"buffers with room to spare", true, false}}) {
    SCOPED_TRACE(c.name);
    // Both cases send the same statement, so each needs a call of its own; otherwise the first
    // case's answer would serve the second.
    const Context call = util::WithCallScope(Context::Background());
    Rows rows = TwoRows().Compact();
    // Pushes the buffers past the compact size plus a quarter, the limit up to which Keep shares
    // the caller's rows instead of copying them.
    if (c.spare_room) rows.Reserve(1 << 12, 1 << 16);
    const size_t exact = rows.CompactHeldBytes();
    fake_->PushRows(std::move(rows));
    Result<Rows> first = db_.QueryContext(call, kSelect, args_);
    ASSERT_THAT(first, IsOk());
    // Keep marks the caller's rows shared only when it keeps them as they are; after a compact
    // copy they stay unshared.
    EXPECT_EQ(first->shared(), c.caller_shares);
    Result<Rows> second = db_.QueryContext(call, kSelect, args_);
    Result<Rows> third = db_.QueryContext(call, kSelect, args_);
    ASSERT_THAT(second, IsOk());
    ASSERT_THAT(third, IsOk());
    // Equal addresses mean that both cursors read the same text buffer.
    EXPECT_EQ(second->CellAt(0, 1).s.data(), third->CellAt(0, 1).s.data()) << "no copy per reader";
    EXPECT_EQ(ReadAll(*second), (std::vector<std::string>{"1", "a", "2", "-"}));
    EXPECT_EQ(ReadAll(*first), ReadAll(*third));
    // What the memo holds: the cells once, not the spare room.
    EXPECT_LT(util::CallMemoOf(call)->held(), exact + 1024);
  }
  EXPECT_EQ(fake_->calls().size(), 2u);
}

TEST_F(MemoExecutorTest, OnlyTheSameStatementWithTheSameArgumentsOnTheSameHandleIsAnswered) {
  // Wraps the same fake, so only the name in the key differs and one log counts the sends of both
  // handles.
  MemoExecutor other("DB2", fake_);
  // Against the int 0 of `args_`: another value, then four other kinds, then no argument at all.
  // The int and the unsigned 0 have the same bytes, so only the kind byte in the key separates
  // them.
  const std::vector<std::vector<Value>> differing = {{int64_t{1}},        {uint64_t{0}}, {"0"},
                                                     {Value::Bytes("0")}, {nullptr},     {}};
  ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk());
  for (const auto& args : differing) ASSERT_THAT(db_.QueryContext(call_, kSelect, args), IsOk());
  ASSERT_THAT(db_.QueryContext(call_, kSelect + " ", args_), IsOk());
  ASSERT_THAT(other.QueryContext(call_, kSelect, args_), IsOk());
  // The six differing lists, plus the first read, the one with a trailing space and the one on the
  // other handle: nine sends.
  EXPECT_EQ(fake_->calls().size(), differing.size() + 3);
}

TEST_F(MemoExecutorTest, AWriteOrAnyStatementButASelectForgetsTheCallsReads) {
  MemoExecutor master("DBMaster", fake_);
  struct Case {
    const char* name;
    std::function<Error()> write;
  };
  const std::vector<Case> cases = {
      {"exec on another handle",
       [&] { return master.ExecContext(call_, "UPDATE t SET a=1", {}).error(); }},
      {"query that is not a SELECT",
       [&] { return db_.QueryContext(call_, "SHOW TABLES", {}).error(); }},
      {"failing exec", [&] {
         // Queued just before the write, so that the write takes the error. The result is then
         // turned round: a failed exec counts as success here, which lets the loop check all cases
         // alike.
         fake_->PushError(Error::New("lost"));
         return master.ExecContext(call_, "DELETE FROM t", {}).ok()
                    ? Error::New("the fake did not fail")
                    : Error();
       }}};
  for (const Case& c : cases) {
    // The cases share one call, so the first sends three statements and each later one two, its
    // opening reads being served by the answer kept at the end of the case before.
    const size_t before = fake_->calls().size();
    ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk()) << c.name;
    ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk()) << c.name;
    ASSERT_THAT(c.write(), IsOk()) << c.name;
    ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk()) << c.name;
    // The first read (or none, when kept from the case before), the write, the read after it.
    EXPECT_LE(fake_->calls().size() - before, 3u) << c.name;
    EXPECT_EQ(fake_->calls().back().query, kSelect) << c.name;
    // The write followed by the read as the last two sends proves that the read was not answered
    // from the memo.
    EXPECT_NE(fake_->calls()[fake_->calls().size() - 2].query, kSelect) << c.name;
  }
}

TEST_F(MemoExecutorTest, ErrorsAndFaultyResultsAreNotRemembered) {
  const Error gone = Error::New("server gone");
  fake_->PushError(gone);
  EXPECT_THAT(db_.QueryContext(call_, kSelect, args_), IsError(gone));
  Rows faulty = TwoRows();
  // The query itself still succeeds; the fault shows only while reading, so QueryVia has to ask
  // HasFaults before it keeps the rows.
  faulty.FailAfterRows(Error::New("lost mid-result"));
  fake_->PushRows(std::move(faulty));
  ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk());
  fake_->PushRows(TwoRows());
  Result<Rows> rows = db_.QueryContext(call_, kSelect, args_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(ReadAll(*rows).size(), 4u);
  EXPECT_EQ(fake_->calls().size(), 3u);

  // An invalid argument goes to the handle, which gives its error, each time.
  const std::vector<Value> invalid{Value::Invalid(Error::New("NaN"))};
  // MemoKey gives no key for an invalid argument, so the route's key is empty and the read
  // bypasses the memo.
  EXPECT_EQ(db_.QueryContext(call_, kSelect, invalid).error().Text(), "NaN");
  EXPECT_EQ(db_.QueryContext(call_, kSelect, invalid).error().Text(), "NaN");
}

TEST_F(MemoExecutorTest, WithoutAMemoOrOnceTheCallIsDoneEveryStatementGoesThrough) {
  ASSERT_THAT(db_.QueryContext(Context::Background(), kSelect, args_), IsOk());
  ASSERT_THAT(db_.QueryContext(Context::Background(), kSelect, args_), IsOk());
  EXPECT_EQ(fake_->calls().size(), 2u);
  // Nothing of another call is seen.
  ASSERT_THAT(db_.QueryContext(call_, kSelect, args_), IsOk());
  ASSERT_THAT(db_.QueryContext(util::WithCallScope(Context::Background()), kSelect, args_), IsOk());
  EXPECT_EQ(fake_->calls().size(), 4u);
  // A call that is done fails as the handle fails it, though its answer is kept.
  auto [done, cancel] = call_.WithCancel();
  // RouteOf builds no key for a context that is done, so the kept answer is not consulted.
  cancel.Cancel();
  EXPECT_EQ(db_.QueryContext(done, kSelect, args_).error(), Context::ErrCanceled());
  ListSink sink;
  EXPECT_EQ(db_.QueryEachContext(done, kSelect, args_, sink), Context::ErrCanceled());
  // Still four: the fake refuses a cancelled context without logging a call.
  EXPECT_EQ(fake_->calls().size(), 4u);
}

TEST_F(MemoExecutorTest, StreamedRowsAreKeptWholeEvenWhenTheFirstReaderStopsEarly) {
  fake_->PushRows(TwoRows());
  // After one row this sink wants no more, but CollectingSink keeps asking for rows while its copy
  // is alive, without passing them on.
  ListSink first(1);
  ASSERT_THAT(db_.QueryEachContext(call_, kSelect, args_, first), IsOk());
  EXPECT_EQ(first.cells, (std::vector<std::string>{"1", "a"}));
  ListSink second;
  ASSERT_THAT(db_.QueryEachContext(call_, kSelect, args_, second), IsOk());
  EXPECT_EQ(second.names, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(second.cells, (std::vector<std::string>{"1", "a", "2", "-"}));
  // Streamed and cursor reads use the same key, so an answer kept by one serves the other.
  Result<Rows> rows = db_.QueryContext(call_, kSelect, args_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(ReadAll(*rows), second.cells);
  EXPECT_EQ(fake_->calls().size(), 1u);
}

TEST_F(MemoExecutorTest, PastTheBudgetReadsAreSentAgain) {
  // 16 << 10 is 16384 bytes, less than the single text of 20000.
  const Context small = util::WithCallScope(Context::Background(), {.memo_budget = 16 << 10});
  Rows big = MakeRows({"t"}, {{std::string(20000, 'x')}});
  fake_->PushRows(big.Clone());
  fake_->PushRows(big.Clone());
  fake_->PushRows(big.Clone());
  ListSink sink;
  ASSERT_THAT(db_.QueryEachContext(small, kSelect, args_, sink), IsOk());
  ASSERT_THAT(db_.QueryContext(small, kSelect, args_), IsOk());
  ASSERT_THAT(db_.QueryContext(small, kSelect, args_), IsOk());
  EXPECT_EQ(fake_->calls().size(), 3u);
  // A refused answer leaves nothing charged to the budget, which is why the small result below can
  // still be kept.
  EXPECT_EQ(util::CallMemoOf(small)->held(), 0u);
  // A small result still fits.
  fake_->PushRows(TwoRows());
  ASSERT_THAT(db_.QueryContext(small, "SELECT 1", {}), IsOk());
  ASSERT_THAT(db_.QueryContext(small, "SELECT 1", {}), IsOk());
  EXPECT_EQ(fake_->calls().size(), 4u);
}

TEST_F(MemoExecutorTest, TasksOfOneCallShareTheMemoFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One slot per thread, so that the threads count without a lock.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Seven different keys, the same for all threads, so they compete for the same answers.
        const std::vector<Value> args{int64_t{i % 7}};
        Result<Rows> rows = db_.QueryContext(call_, kSelect, args);
        // The fake's queue is empty: every answer is an empty result.
        if (!rows.ok() || rows->Next()) ++wrong[t];
        // Runs at rounds 0, 50, 100 and 150, so answers are forgotten while other threads may be
        // reading them.
        if (i % 50 == 0) (void)db_.ExecContext(call_, "UPDATE t SET a=1", {});
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  // 800 reads and 16 writes are issued, so fewer than 800 sends means that at least 17 reads came
  // from the memo.
  EXPECT_LT(fake_->calls().size(), size_t{kThreads * kRounds});
}

}  // namespace
}  // namespace mallsvc::orm::quelm
