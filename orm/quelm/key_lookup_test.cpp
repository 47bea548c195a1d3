// Lookups by key shared by the branches of a wave, on a table of our own
// that answers as the server does (rows in key order) and counts statements.
#include "orm/quelm/key_lookup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orm/quelm/memo_executor.h"
#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/wave.h"

namespace mallsvc::orm::quelm {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using util::Together;
using util::TogetherGathered;

// "SELECT * FROM t WHERE id IN (?,...)" for `n` keys.
std::string TextFor(const std::string& table, size_t n) {
  std::string text = "SELECT * FROM " + table + " WHERE id IN (";
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ",?";
  return text + ")";
}

// A table of (id, name) rows read by id lists: rows in key order, each
// statement recorded. A read waits for a socket first (as a server's answer
// would: the wave's other branches run meanwhile) when `wait_fd` is set.
class KeyedTable final : public ContextExecutor {
 public:
  struct Call {
    std::string query;
    std::vector<Value> args;
    bool each = false;  // read row by row (QueryEachContext)
  };

  explicit KeyedTable(std::map<int64_t, std::string> rows, bool text_cells = false)
      : rows_(std::move(rows)), text_cells_(text_cells) {}

  Result<ExecResult> ExecContext(const Context&, const std::string&,
                                 std::span<const Value>) override {
    return ExecResult();
  }
  Result<Rows> QueryContext(const Context&, const std::string& query,
                            std::span<const Value> args) override {
    const size_t index = calls.size();
    calls.push_back(Call{query, std::vector<Value>(args.begin(), args.end())});
    if (wait_fd >= 0 && util::WaitReady(wait_fd, POLLIN, 5000) != 1) return Error::New("no wait");
    if (fail && (fail_call < 0 || index == static_cast<size_t>(fail_call))) return fail;
    Rows out(std::vector<std::string>{"id", "name"});
    for (const auto& [id, name] : rows_) {
      bool asked = false;
      for (const Value& v : args) {
        asked |= (v.kind() == Value::Kind::kInt && v.int_value() == id) ||
                 (v.kind() == Value::Kind::kUint && id >= 0 &&
                  v.uint_value() == static_cast<uint64_t>(id));
      }
      if (!asked) continue;
      if (text_cells_) {
        out.AddBytes(std::to_string(id));
      } else {
        out.AddInt(id);
      }
      out.AddText(name);
    }
    return out;
  }
  Error QueryEachContext(const Context& ctx, const std::string& query, std::span<const Value> args,
                         RowSink& sink) override {
    Result<Rows> rows = QueryContext(ctx, query, args);
    calls.back().each = true;
    if (!rows.ok()) return rows.error();
    return FeedRows(*rows, sink);
  }

  std::vector<Call> calls;
  int wait_fd = -1;
  Error fail;
  int fail_call = -1;  // fails only this statement (from 0) when set

 private:
  std::map<int64_t, std::string> rows_;
  bool text_cells_;
};

// An always-ready socket to wait on.
struct Ready {
  int fds[2] = {-1, -1};
  Ready() {
    if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) throw std::runtime_error("pipe");
  }
  ~Ready() {
    close(fds[0]);
    close(fds[1]);
  }
};

std::vector<Value> Keys(const std::vector<int64_t>& ids) {
  return std::vector<Value>(ids.begin(), ids.end());
}

// The names of `rows`, in order; "error: ..." for a failed read.
std::vector<std::string> Names(Result<Rows> rows) {
  if (!rows.ok()) return {"error: " + rows.error().Text()};
  std::vector<std::string> names;
  while (rows->Next()) names.emplace_back(rows->Get(1).s);
  return names;
}

const std::map<int64_t, std::string> kTable = {
    {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {9, "nine"}};

class KeyLookupTest : public ::testing::Test {
 protected:
  KeyLookup lookup_{"id", [](size_t n) { return TextFor("t", n); }};
  Ready ready_;
};

// Reads `ids` through `exec` as a lookup (its own statement).
Result<Rows> Read(ContextExecutor& exec, const Context& ctx, const std::vector<int64_t>& ids) {
  const std::vector<Value> keys = Keys(ids);
  return exec.QueryContext(ctx, TextFor("t", keys.size()), keys);
}

TEST_F(KeyLookupTest, BranchesOfAWaveShareOneStatementAndGetWhatEachAloneWouldGet) {
  // Duplicates, absent ids, a branch that learns its ids after a read of its
  // own, and the order of each list unlike the table's.
  const std::vector<std::vector<int64_t>> lists = {{3, 1, 3}, {9, 2, 7}, {4, 1}};
  KeyedTable alone_table(kTable);
  std::vector<std::vector<std::string>> alone;
  for (const auto& ids : lists) alone.push_back(Names(Read(alone_table, Context::Background(), ids)));
  ASSERT_EQ(alone, (std::vector<std::vector<std::string>>{
                       {"one", "three"}, {"two", "nine"}, {"one", "four"}}));

  KeyedTable table(kTable);
  table.wait_fd = ready_.fds[0];
  KeyLookupExecutor exec(lookup_, table);
  std::vector<std::vector<std::string>> got(3);
  TogetherGathered([&] { got[0] = Names(Read(exec, Context::Background(), lists[0])); },
                   [&] {
                     KeyedTable before(kTable);
                     before.wait_fd = ready_.fds[0];
                     ASSERT_THAT(Read(before, Context::Background(), {1}), IsOk());  // its first read
                     got[1] = Names(Read(exec, Context::Background(), lists[1]));
                   },
                   [&] { got[2] = Names(Read(exec, Context::Background(), lists[2])); });
  EXPECT_EQ(got, alone);
  ASSERT_EQ(table.calls.size(), 1u);
  EXPECT_EQ(table.calls[0].query, TextFor("t", 6));
  std::vector<int64_t> sent;
  for (const Value& v : table.calls[0].args) sent.push_back(v.int_value());
  EXPECT_EQ(sent, (std::vector<int64_t>{1, 2, 3, 4, 7, 9})) << "each key once";
}

// Reads the split must not touch: each goes as its own statement.
TEST_F(KeyLookupTest, ReadsThatAreNotSharedGoAsTheirOwnStatement) {
  KeyLookup other{"id", [](size_t n) { return TextFor("u", n); }};
  std::vector<int64_t> many(kMaxGatheredKeys);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int64_t>(i) + 100;
  struct Case {
    std::string name;
    std::function<void(KeyedTable&)> run;
    size_t statements;
  };
  const std::vector<Case> cases = {
      {"outside a wave",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         ASSERT_THAT(Read(exec, Context::Background(), {1, 2}), IsOk());
       },
       1},
      {"a branch alone with its lookup",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         Together([&] { ASSERT_THAT(Read(exec, Context::Background(), {1}), IsOk()); },
                  [&] { ASSERT_THAT(Read(t, Context::Background(), {2}), IsOk()); });
       },
       2},
      {"two lookups of different statements",
       [&](KeyedTable& t) {
         KeyLookupExecutor a(lookup_, t), b(other, t);
         Together([&] { ASSERT_THAT(Read(a, Context::Background(), {1}), IsOk()); },
                  [&] {
                    std::vector<Value> keys = Keys({2});
                    ASSERT_THAT(b.QueryContext(Context::Background(), TextFor("u", 1), keys),
                                IsOk());
                  });
       },
       2},
      {"a branch that learns its keys after a read of its own, under a plain Together",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         Together([&] { ASSERT_THAT(Read(exec, Context::Background(), {1}), IsOk()); },
                  [&] {
                    KeyedTable before(kTable);
                    before.wait_fd = ready_.fds[0];
                    ASSERT_THAT(Read(before, Context::Background(), {1}), IsOk());
                    ASSERT_THAT(Read(exec, Context::Background(), {2}), IsOk());
                  });
       },
       2},
      {"one branch's list empty",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         Together([&] { ASSERT_THAT(Read(exec, Context::Background(), {1}), IsOk()); },
                  [&] { ASSERT_THAT(Read(exec, Context::Background(), {}), IsOk()); });
       },
       2},
      {"keys that are not integers",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         const std::vector<Value> text_keys = {Value("1")};
         Together([&] { ASSERT_THAT(Read(exec, Context::Background(), {1}), IsOk()); },
                  [&] {
                    ASSERT_THAT(exec.QueryContext(Context::Background(), TextFor("t", 1), text_keys),
                                IsOk());
                  });
       },
       2},
      {"a list of more keys than a statement may hold",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         std::vector<Value> too_many = Keys(many);
         too_many.emplace_back(int64_t{1});
         Together(
             [&] {
               ASSERT_THAT(exec.QueryContext(Context::Background(),
                                             TextFor("t", too_many.size()), too_many),
                           IsOk());
             },
             [&] { ASSERT_THAT(Read(exec, Context::Background(), {1}), IsOk()); });
       },
       2},
      {"the same statement read on the plain handle (an ORDER BY or LIMIT read is not declared)",
       [&](KeyedTable& t) {
         Together([&] { ASSERT_THAT(Read(t, Context::Background(), {1}), IsOk()); },
                  [&] { ASSERT_THAT(Read(t, Context::Background(), {2}), IsOk()); });
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedTable table(kTable);
    table.wait_fd = ready_.fds[0];
    c.run(table);
    ASSERT_EQ(table.calls.size(), c.statements);
  }
}

TEST_F(KeyLookupTest, KeysReadAsTextAreSplitAsNumbers) {
  KeyedTable table(kTable, /*text_cells=*/true);
  KeyLookupExecutor exec(lookup_, table);
  std::vector<std::string> a, b;
  Together([&] { a = Names(Read(exec, Context::Background(), {2, 9})); },
           [&] { b = Names(Read(exec, Context::Background(), {3})); });
  EXPECT_EQ(a, (std::vector<std::string>{"two", "nine"}));
  EXPECT_EQ(b, (std::vector<std::string>{"three"}));
  EXPECT_EQ(table.calls.size(), 1u);
}

TEST_F(KeyLookupTest, AFailingUnionFailsEveryBranchWithItsError) {
  KeyedTable table(kTable);
  table.fail = Error::New("Error 1146: Table 'zorvan.t' doesn't exist");
  KeyLookupExecutor exec(lookup_, table);
  Result<Rows> a = util::NotRead(), b = util::NotRead();
  Together([&] { a = Read(exec, Context::Background(), {1}); },
           [&] { b = Read(exec, Context::Background(), {2}); });
  EXPECT_EQ(table.calls.size(), 1u);
  EXPECT_EQ(a.error(), table.fail);
  EXPECT_EQ(b.error(), table.fail);
}

TEST_F(KeyLookupTest, TheMemoKeepsEachBranchsOwnAnswer) {
  auto table = std::make_shared<KeyedTable>(kTable);
  MemoExecutor memo("db", table);
  KeyLookupExecutor exec(lookup_, memo);
  const Context call = util::WithCallScope(Context::Background());
  std::vector<std::string> a, b;
  Together([&] { a = Names(Read(exec, call, {1, 3})); }, [&] { b = Names(Read(exec, call, {4})); });
  ASSERT_EQ(table->calls.size(), 1u);
  // Each list again, in a wave and outside one: answered by the memo.
  std::vector<std::string> a2, b2;
  Together([&] { a2 = Names(Read(exec, call, {1, 3})); }, [&] { b2 = Names(Read(memo, call, {4})); });
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, (std::vector<std::string>{"four"}));
  EXPECT_EQ(table->calls.size(), 1u);
  // The union itself was not a branch's read: it is sent.
  EXPECT_EQ(Names(Read(exec, call, {1, 3, 4})), (std::vector<std::string>{"one", "three", "four"}));
  EXPECT_EQ(table->calls.size(), 2u);
  // A list kept and one not: only the other is sent, as its own statement.
  Together([&] { (void)Read(exec, call, {1, 3}); }, [&] { (void)Read(exec, call, {2}); });
  ASSERT_EQ(table->calls.size(), 3u);
  EXPECT_EQ(table->calls[2].args.size(), 1u);
}

// The names a sink is given, in order.
class NameSink final : public RowSink {
 public:
  void Begin(const std::shared_ptr<const ColumnSet>&) override { names.clear(); }
  bool Row(std::span<const Cell> cells) override {
    names.emplace_back(cells[1].s);
    return true;
  }
  std::vector<std::string> names;
};

// Reads `ids` through `exec` row by row; "error: ..." for a failed read.
std::vector<std::string> ReadEach(ContextExecutor& exec, const Context& ctx,
                                  const std::vector<int64_t>& ids) {
  const std::vector<Value> keys = Keys(ids);
  NameSink sink;
  if (Error err = exec.QueryEachContext(ctx, TextFor("t", keys.size()), keys, sink); err) {
    return {"error: " + err.Text()};
  }
  return sink.names;
}

// A reader that takes its rows one at a time gets them as they come when its
// lookup goes alone, with nothing holding the whole result between (the
// table is read row by row, as outside a wave), and from the union when it
// is shared; the memo keeps its answer either way.
TEST_F(KeyLookupTest, ARowByRowReaderAloneInItsBatchTakesTheRowsAsTheyCome) {
  struct Case {
    std::string name;
    bool memo;
    bool shared;  // another branch reads the lookup too
    bool fail;
  };
  const std::vector<Case> cases = {
      {"alone", false, false, false},
      {"alone, through the memo", true, false, false},
      {"alone, failing", true, false, true},
      {"shared", false, true, false},
      {"shared, through the memo", true, true, false},
      {"shared, failing", true, true, true},
  };
  const Error failure = Error::New("Error 2013: Lost connection to server during query");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = std::make_shared<KeyedTable>(kTable);
    table->wait_fd = ready_.fds[0];
    if (c.fail) table->fail = failure;
    MemoExecutor memo("db", table);
    KeyLookupExecutor exec(lookup_, c.memo ? static_cast<ContextExecutor&>(memo) : *table);
    const Context call = util::WithCallScope(Context::Background());
    std::vector<std::string> mine, other;
    Together([&] { mine = ReadEach(exec, call, {9, 3}); },
             [&] {
               if (c.shared) {
                 other = Names(Read(exec, call, {1}));
               } else {
                 KeyedTable elsewhere(kTable);
                 elsewhere.wait_fd = ready_.fds[0];
                 other = Names(Read(elsewhere, call, {1}));
               }
             });
    if (c.fail) {
      EXPECT_EQ(mine, std::vector<std::string>{"error: " + failure.Text()});
      continue;
    }
    EXPECT_EQ(mine, (std::vector<std::string>{"three", "nine"}));
    EXPECT_EQ(other, std::vector<std::string>{"one"});
    ASSERT_EQ(table->calls.size(), 1u);
    EXPECT_EQ(table->calls[0].args.size(), c.shared ? 3u : 2u);
    EXPECT_TRUE(table->calls[0].each) << "read row by row, alone or as the union";
    if (!c.memo) continue;
    EXPECT_EQ(ReadEach(exec, call, {9, 3}), mine);
    EXPECT_EQ(table->calls.size(), 1u) << "kept by the memo";
  }
}

// Lists whose union passes kMaxGatheredKeys: one statement per that many keys,
// each list still getting exactly its own rows in its own order.
TEST_F(KeyLookupTest, AUnionOfMoreKeysThanAStatementMayHoldGoesInPartsAndEachGetsItsOwnRows) {
  std::map<int64_t, std::string> big;
  for (int64_t id = 1; id <= 2500; ++id) big[id] = "n" + std::to_string(id);
  std::vector<int64_t> down, overlapping;
  for (int64_t id = 999; id >= 1; --id) down.push_back(id);
  for (int64_t id = 500; id <= 1498; ++id) overlapping.push_back(id);
  const std::vector<std::vector<int64_t>> lists = {down, overlapping, {2400, 3, 3, 99999}};
  KeyedTable alone_table(big);
  std::vector<std::vector<std::string>> alone;
  for (const auto& ids : lists) alone.push_back(Names(Read(alone_table, Context::Background(), ids)));

  KeyedTable table(big);
  table.wait_fd = ready_.fds[0];
  KeyLookupExecutor exec(lookup_, table);
  std::vector<std::vector<std::string>> got(3);
  Together([&] { got[0] = Names(Read(exec, Context::Background(), lists[0])); },
           [&] { got[1] = Names(Read(exec, Context::Background(), lists[1])); },
           [&] { got[2] = Names(Read(exec, Context::Background(), lists[2])); });
  EXPECT_EQ(got, alone);
  // The union: 1..1498, 2400 and 99999, each once, in two statements.
  ASSERT_EQ(table.calls.size(), 2u);
  size_t asked = 0;
  for (const KeyedTable::Call& call : table.calls) {
    EXPECT_LE(call.args.size(), kMaxGatheredKeys);
    EXPECT_EQ(call.query, TextFor("t", call.args.size()));
    asked += call.args.size();
  }
  EXPECT_EQ(asked, 1500u);

  // One part failing fails every list with its error, and nothing more is sent.
  for (int failing : {0, 1}) {
    SCOPED_TRACE(failing);
    KeyedTable broken(big);
    broken.wait_fd = ready_.fds[0];
    broken.fail = Error::New("Error 2013: Lost connection to server during query");
    broken.fail_call = failing;
    KeyLookupExecutor broken_exec(lookup_, broken);
    Result<Rows> a = util::NotRead(), b = util::NotRead();
    Together([&] { a = Read(broken_exec, Context::Background(), lists[0]); },
             [&] { b = Read(broken_exec, Context::Background(), lists[1]); });
    EXPECT_EQ(broken.calls.size(), 2u);
    EXPECT_EQ(a.error(), broken.fail);
    EXPECT_EQ(b.error(), broken.fail);
  }
}

// Rows by a key column in the order of another (a commodity's rows by id):
// the parts' rows are merged by that column.
TEST(KeyLookupOrder, PartsAreMergedByTheOrderColumn) {
  // (id, cid) rows in id order, read by cid.
  class ByCid final : public ContextExecutor {
   public:
    Result<ExecResult> ExecContext(const Context&, const std::string&,
                                   std::span<const Value>) override {
      return ExecResult();
    }
    Result<Rows> QueryContext(const Context&, const std::string&,
                              std::span<const Value> args) override {
      ++statements;
      Rows out(std::vector<std::string>{"id", "cid"});
      for (int64_t id = 1; id <= 3000; ++id) {
        const int64_t cid = CidOf(id);
        const bool asked = std::any_of(args.begin(), args.end(),
                                       [&](const Value& v) { return v.int_value() == cid; });
        if (!asked) continue;
        out.AddInt(id);
        out.AddInt(cid);
      }
      return out;
    }
    static int64_t CidOf(int64_t id) { return id * 7919 % 1500 + 1; }
    int statements = 0;
  };
  const auto ids = [](Result<Rows> rows) {
    std::vector<int64_t> out;
    if (!rows.ok()) return out;
    while (rows->Next()) out.push_back(rows->Get(0).i);
    return out;
  };
  const auto read = [](ContextExecutor& exec, const std::vector<int64_t>& cids) {
    const std::vector<Value> keys = Keys(cids);
    return exec.QueryContext(Context::Background(), TextFor("d", keys.size()), keys);
  };
  std::vector<int64_t> low, high;
  for (int64_t cid = 1; cid <= 999; ++cid) low.push_back(cid);
  for (int64_t cid = 1500; cid >= 700; --cid) high.push_back(cid);
  const std::vector<int64_t> few = {1400, 5, 5};
  ByCid alone_table;
  const std::vector<int64_t> low_alone = ids(read(alone_table, low));
  const std::vector<int64_t> high_alone = ids(read(alone_table, high));
  const std::vector<int64_t> few_alone = ids(read(alone_table, few));
  ASSERT_EQ(low_alone.size(), 1998u);

  KeyLookup lookup("cid", [](size_t n) { return TextFor("d", n); }, "id");
  ByCid table;
  KeyLookupExecutor exec(lookup, table);
  std::vector<int64_t> low_got, high_got, few_got;
  Together([&] { low_got = ids(read(exec, low)); }, [&] { high_got = ids(read(exec, high)); },
           [&] { few_got = ids(read(exec, few)); });
  EXPECT_EQ(low_got, low_alone);
  EXPECT_EQ(high_got, high_alone);
  EXPECT_EQ(few_got, few_alone);
  EXPECT_EQ(table.statements, 2) << "1,500 cids in two statements";
}

TEST(SplitByKey, EachListReadsItsRowsInPlaceInOrderWithTheFaults) {
  Rows rows(std::vector<std::string>{"id", "name"});
  for (int64_t i = 1; i <= 3; ++i) {
    rows.AddInt(i);
    rows.AddText(std::string(40, static_cast<char>('a' + i)));
  }
  rows.FailAfterRows(Error::New("broken"));
  const std::vector<Value> odd = Keys({3, 1}), none = Keys({7});
  const std::vector<std::span<const Value>> lists = {odd, none};
  std::optional<std::vector<Rows>> split = SplitByKey(rows, 0, lists);
  ASSERT_TRUE(split.has_value());
  Rows& kept = (*split)[0];
  std::vector<int64_t> ids;
  while (kept.Next()) ids.push_back(kept.Get(0).i);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
  EXPECT_THAT(kept.Err(), HasErrorText("broken"));
  EXPECT_TRUE(kept.is_view());
  EXPECT_EQ(kept.CellAt(1, 1).s.data(), rows.CellAt(2, 1).s.data()) << "no copy";
  EXPECT_EQ((*split)[1].num_rows(), 0u);
}

// Rows of (id, name), ids `ids`, each name its id's letter repeated 40 times.
Rows IdsAndNames(const std::vector<int64_t>& ids) {
  Rows rows(std::vector<std::string>{"id", "name"});
  for (int64_t id : ids) {
    rows.AddInt(id);
    rows.AddText(std::string(40, static_cast<char>('a' + id)));
  }
  return rows;
}

// What a result gives by each way of reading it.
struct Reading {
  std::vector<std::string> cursor;  // Next, Get and Current
  std::vector<std::string> scan;    // Scan
  std::vector<std::string> cells;   // CellAt, one past the last row and column
  std::vector<std::string> fed;     // FeedRows
  std::string err;                  // Err after the rows
  bool operator==(const Reading&) const = default;
};
std::string Text(const Cell& c) {
  if (c.is_null()) return "null";
  return c.kind == Cell::Kind::kInt ? std::to_string(c.i) : std::string(c.s);
}
Reading ReadAll(const Rows& rows) {
  Reading out;
  Rows cursor = rows.Clone();
  while (cursor.Next()) {
    out.cursor.push_back(Text(cursor.Get(0)) + " " + Text(cursor.Get(1)) + " " +
                         Text(cursor.Current()[1]) + " " + Text(cursor.Get(2)));
  }
  out.err = cursor.Err() ? cursor.Err().Text() : "";
  Rows scanned = rows.Clone();
  while (scanned.Next()) {
    int64_t id = 0;
    std::string name;
    if (Error err = scanned.Scan(&id, &name); err) out.scan.push_back(err.Text());
    out.scan.push_back(std::to_string(id) + " " + name);
  }
  for (size_t r = 0; r <= rows.num_rows(); ++r) {
    for (size_t c = 0; c <= rows.num_columns(); ++c) out.cells.push_back(Text(rows.CellAt(r, c)));
  }
  struct Sink : RowSink {
    void Begin(const std::shared_ptr<const ColumnSet>& columns) override {
      rows.push_back("begin " + std::to_string(columns->names.size()));
    }
    bool Row(std::span<const Cell> cells) override {
      rows.push_back(Text(cells[0]) + " " + Text(cells[1]));
      return true;
    }
    std::vector<std::string> rows;
  } sink;
  Rows fed = rows.Clone();
  if (Error err = FeedRows(fed, sink); err) sink.rows.push_back(err.Text());
  out.fed = sink.rows;
  return out;
}

// A view reads as a result of its rows alone would, by every way of reading
// it, and without copying them; a row added to it copies its rows first.
TEST(RowsView, ReadsAsAResultOfItsRowsAloneWithoutCopyingThem) {
  struct Case {
    const char* name;
    std::vector<uint32_t> rows;  // of the store (ids 1..5 at rows 0..4)
    std::vector<uint32_t> then;  // a view of that view's rows, when not empty
  };
  const Case cases[] = {
      {"no rows", {}, {}},
      {"all rows", {0, 1, 2, 3, 4}, {}},
      {"some rows out of the store's order", {4, 1, 3}, {}},
      {"a view of a view", {4, 1, 3}, {2, 0}},
  };
  Rows store = IdsAndNames({1, 2, 3, 4, 5});
  store.FailAfterRows(Error::New("broken"));
  store.Share();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> ids;
    for (uint32_t r : c.rows) ids.push_back(r + 1);
    Rows view = store.View(c.rows);
    if (!c.then.empty()) {
      std::vector<int64_t> picked;
      for (uint32_t r : c.then) picked.push_back(ids[r]);
      ids = picked;
      view = view.View(c.then);
    }
    Rows own = IdsAndNames(ids);
    own.FailAfterRows(Error::New("broken"));
    EXPECT_TRUE(view.is_view());
    EXPECT_EQ(view.num_rows(), ids.size());
    EXPECT_EQ(ReadAll(view), ReadAll(own));
    EXPECT_EQ(ReadAll(view.Clone()), ReadAll(own)) << "a clone";
    const Rows copy = view.Compact();
    EXPECT_FALSE(copy.is_view());
    EXPECT_EQ(ReadAll(copy), ReadAll(own)) << "a copy of its own";
    EXPECT_EQ(copy.HeldBytes(), view.CompactHeldBytes());
    EXPECT_GE(view.HeldBytes(), store.HeldBytes()) << "a view holds all the cells";
    for (size_t r = 0; r < ids.size(); ++r) {
      EXPECT_EQ(view.CellAt(r, 1).s.data(), store.CellAt(ids[r] - 1, 1).s.data()) << "in place";
    }
    // A row added to a clone of the view copies its rows first: the view,
    // its store and the other clones read as before.
    Rows added = view.Clone();
    added.AddInt(9);
    added.AddText("nine");
    own.AddInt(9);
    own.AddText("nine");
    EXPECT_FALSE(added.is_view());
    EXPECT_EQ(ReadAll(added), ReadAll(own));
    // So does one added while a cursor is on a row: the cursor stays on it.
    Rows reading = view.Clone();
    if (reading.Next() && reading.Next()) {
      const std::string on = Text(reading.Get(1));
      reading.AddInt(9);
      reading.AddText("nine");
      EXPECT_EQ(Text(reading.Get(1)), on);
      EXPECT_EQ(Text(reading.Current()[1]), on);
    }
    EXPECT_EQ(view.num_rows(), ids.size());
    EXPECT_EQ(store.num_rows(), 5u);
  }
}

// A view outlives the result it was made of and the other views of its cells.
TEST(RowsView, OutlivesTheResultAndTheOtherViews) {
  Rows view = Rows::WithoutSpares(nullptr);
  {
    Rows store = IdsAndNames({1, 2, 3});
    store.Share();
    Rows other = store.View({0, 1});
    view = store.View({2, 0});
  }
  EXPECT_EQ(ReadAll(view), ReadAll(IdsAndNames({3, 1})));
}

TEST(RowsShared, CursorsReadTheSameCellsAndAnAddedCellCopiesThemFirst) {
  Rows rows(std::vector<std::string>{"id", "name"});
  for (int64_t i = 1; i <= 3; ++i) {
    rows.AddInt(i);
    rows.AddText(std::string(40, static_cast<char>('a' + i)));
  }
  rows.FailAfterRows(Error::New("broken"));
  rows.Share();
  Rows a = rows.Clone();
  Rows b = rows.Clone();
  ASSERT_TRUE(a.Next());
  ASSERT_TRUE(b.Next());
  ASSERT_TRUE(b.Next());
  EXPECT_EQ(a.Get(0).i, 1);
  EXPECT_EQ(b.Get(0).i, 2);
  EXPECT_EQ(a.Get(1).s.data(), rows.CellAt(0, 1).s.data()) << "no copy";
  // A cell added to one copies its cells first; the others keep theirs.
  b.AddInt(4);
  b.AddText("d");
  EXPECT_EQ(b.num_rows(), 4u);
  EXPECT_EQ(b.Get(1).s, std::string(40, 'c'));
  EXPECT_EQ(rows.num_rows(), 3u);
  EXPECT_EQ(a.num_rows(), 3u);
  while (a.Next()) {
  }
  EXPECT_THAT(a.Err(), HasErrorText("broken"));
}

}  // namespace
}  // namespace mallsvc::orm::quelm
