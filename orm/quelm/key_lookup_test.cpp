// Lookups by key shared by the branches of a wave, on a table of our own
// that answers as the server does (rows in key order) and counts statements.
#include "orm/quelm/key_lookup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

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
  };

  explicit KeyedTable(std::map<int64_t, std::string> rows, bool text_cells = false)
      : rows_(std::move(rows)), text_cells_(text_cells) {}

  Result<ExecResult> ExecContext(const Context&, const std::string&,
                                 std::span<const Value>) override {
    return ExecResult();
  }
  Result<Rows> QueryContext(const Context&, const std::string& query,
                            std::span<const Value> args) override {
    calls.push_back(Call{query, std::vector<Value>(args.begin(), args.end())});
    if (wait_fd >= 0 && util::WaitReady(wait_fd, POLLIN, 5000) != 1) return Error::New("no wait");
    if (fail) return fail;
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

  std::vector<Call> calls;
  int wait_fd = -1;
  Error fail;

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
  Together([&] { got[0] = Names(Read(exec, Context::Background(), lists[0])); },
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
      {"a union of more keys than a list may hold",
       [&](KeyedTable& t) {
         KeyLookupExecutor exec(lookup_, t);
         Together([&] { ASSERT_THAT(Read(exec, Context::Background(), many), IsOk()); },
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
    for (const KeyedTable::Call& call : table.calls) {
      EXPECT_LE(call.args.size(), kMaxGatheredKeys) << "no union beyond the list's bound";
    }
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

TEST(RowsFiltered, KeepsTheMarkedRowsInOrderWithTheirFaults) {
  Rows rows(std::vector<std::string>{"id", "name"});
  for (int64_t i = 1; i <= 3; ++i) {
    rows.AddInt(i);
    rows.AddText("n" + std::to_string(i));
  }
  rows.FailAfterRows(Error::New("broken"));
  Rows kept = rows.Filtered({true, false, true});
  std::vector<int64_t> ids;
  while (kept.Next()) ids.push_back(kept.Get(0).i);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
  EXPECT_THAT(kept.Err(), HasErrorText("broken"));
}

}  // namespace
}  // namespace mallsvc::orm::quelm
