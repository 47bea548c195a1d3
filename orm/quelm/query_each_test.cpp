/*
 * Checks that QueryEachContext on a FakeExecutor passes a queued result to a RowSink, stops when
 * the sink returns false, and returns a queued failure as its error. Recorder copies what it is
 * handed, so the checks can compare it after the call. One fake serves the whole test: each result
 * or error is queued just before the read that takes it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orm/quelm/executor.h"
#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"

namespace mallsvc::orm::quelm {
namespace {

using testenv::IsOk;

// Records what it is handed; wants at most `limit` rows.
class Recorder final : public RowSink {
 public:
  explicit Recorder(size_t limit) : limit_(limit) {}
  void Begin(const std::shared_ptr<const ColumnSet>& columns) override {
    names = columns->names;
    rows.clear();
  }
  bool Row(std::span<const Cell> cells) override {
    std::vector<std::string> row;
    // NULL becomes the word NULL, so a text cell holding that word would look the same here.
    for (const Cell& c : cells) row.push_back(c.is_null() ? "NULL" : std::string(c.s));
    rows.push_back(row);
    // The row is stored before the limit is tested: with a limit of 1 the first row is kept, then
    // 1 < 1 asks to stop.
    return rows.size() < limit_;
  }
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;

 private:
  size_t limit_;
};

TEST(QueryEachContext, ByDefaultHandsOverTheRowsOfQueryContext) {
  const Context ctx = Context::Background();
  FakeExecutor fake;
  EXPECT_FALSE(fake.StreamsRows());
  fake.PushRows(MakeRows({"id", "name"}, {{"1", "a"}, {"2", std::nullopt}, {"3", "c"}}));
  Recorder all(10);
  ASSERT_THAT(fake.QueryEachContext(ctx, "SELECT", {}, all), IsOk());
  EXPECT_EQ(all.names, (std::vector<std::string>{"id", "name"}));
  const std::vector<std::vector<std::string>> want = {{"1", "a"}, {"2", "NULL"}, {"3", "c"}};
  EXPECT_EQ(all.rows, want);

  fake.PushRows(MakeRows({"id"}, {{"1"}, {"2"}, {"3"}}));
  Recorder first(1);
  ASSERT_THAT(fake.QueryEachContext(ctx, "SELECT", {}, first), IsOk());
  EXPECT_EQ(first.rows.size(), 1u);  // no row after the sink said stop

  struct Case {
    std::string name;
    std::function<void(Rows&)> fault;
    std::string want;
  };
  // Each fault is applied to a one-row result before it is queued. The Recorder's limit of 10
  // keeps the sink from stopping first.
  const std::vector<Case> cases = {
      {"columns", [](Rows& r) { r.FailColumns(Error::New("no columns")); }, "no columns"},
      {"close", [](Rows& r) { r.FailClose(Error::New("close failed")); }, "close failed"},
      {"after the rows", [](Rows& r) { r.FailAfterRows(Error::New("late")); }, "late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows = MakeRows({"id"}, {{"1"}});
    c.fault(rows);
    fake.PushRows(std::move(rows));
    Recorder r(10);
    EXPECT_EQ(fake.QueryEachContext(ctx, "SELECT", {}, r).Text(), c.want);
  }
  fake.PushError(Error::New("refused"));
  Recorder none(10);
  EXPECT_EQ(fake.QueryEachContext(ctx, "SELECT", {}, none).Text(), "refused");
  EXPECT_TRUE(none.rows.empty());
}

}  // namespace
}  // namespace mallsvc::orm::quelm
