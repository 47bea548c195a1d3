/*
 * Runs queries against a fake executor that hands back queued results and records the calls it
 * receives. The tests cover where the debug echo goes, the exact text and arguments sent, reuse of
 * a built statement, how failures surface in the returning and the throwing forms, and
 * cancellation. Results and errors are queued before the call that should receive them.
 */
#include "orm/queries/query.h"

#include <gtest/gtest.h>

#include <sstream>

#include "orm/quelm/debug.h"
#include "orm/quelm/error.h"
#include "orm/quelm/fake_executor.h"
#include "orm/queries/qm/qm.h"
#include "testing/matchers.h"

namespace mallsvc::orm::queries {
namespace {

using quelm::FakeExecutor;
using quelm::Value;
using testenv::IsError;
using testenv::IsOk;

Query NewQuery(std::initializer_list<qm::QueryMod> mods) {
  Query q;
  SetDialect(&q, &drivers::kMysqlDialect);
  qm::Apply(&q, mods);
  return q;
}

// Restores the global debug switches after a test.
class DebugGuard {
 public:
  // The switches are process-wide, so a test's changes would otherwise leak into the next one, and
  // the writer would keep pointing at a stream local to the finished test.
  DebugGuard() : mode_(quelm::DebugMode.load()), writer_(quelm::DebugWriter.load()) {}
  ~DebugGuard() {
    quelm::DebugMode = mode_;
    quelm::DebugWriter = writer_;
  }

 private:
  bool mode_;
  std::ostream* writer_;
};

TEST(QueryExecution, DebugEchoFollowsContextThenGlobals) {
  DebugGuard guard;
  std::ostringstream global_out, ctx_out;
  quelm::DebugWriter = &global_out;
  FakeExecutor fake;
  const Context bg = Context::Background();

  struct Case {
    std::string name;
    bool global;
    Context ctx;
    std::string want_global;
    std::string want_ctx;
  };
  // The arguments follow the statement on their own line, in brackets and separated by a space,
  // here 7 and x.
  const std::string echo = "SELECT * FROM `t` WHERE (a = ?) AND (b = ?);\n[7 x]\n";
  const std::vector<Case> cases = {
      {"off everywhere", false, bg, "", ""},
      {"global on", true, bg, echo, ""},
      {"context false beats global true", true, quelm::WithDebug(bg, false), "", ""},
      {"context true, context writer", false,
       quelm::WithDebugWriter(quelm::WithDebug(bg, true), &ctx_out), "", echo},
      {"non-boolean context value is ignored", true, bg.WithValue(std::string(quelm::kCtxDebug), 1),
       echo, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share both streams, so they are emptied to keep one case's echo out of the next
    // comparison.
    global_out.str("");
    ctx_out.str("");
    quelm::DebugMode = c.global;
    Query q = NewQuery({qm::From("t"), qm::Where("a = ?", 7), qm::Where("b = ?", "x")});
    ASSERT_THAT(q.QueryContext(c.ctx, fake), IsOk());
    EXPECT_EQ(global_out.str(), c.want_global);
    EXPECT_EQ(ctx_out.str(), c.want_ctx);
  }
}

TEST(QueryExecution, SendsTheBuiltStatementOnceAndAgainUnchanged) {
  FakeExecutor fake;
  // The second number is the affected row count checked below.
  fake.PushExec(quelm::ExecResult(4, 1));
  Query q = NewQuery({qm::From("t"), qm::WhereIn("id IN ?", uint64_t{1}, uint64_t{2})});
  q.del = true;
  Result<quelm::ExecResult> r = q.ExecContext(Context::Background(), fake);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r->RowsAffected(), 1);
  // This condition is added after the first build, so the second run must still send the old
  // DELETE with arguments 1 and 2.
  qm::Apply(&q, {qm::Where("x = ?", 3)});
  ASSERT_THAT(q.Exec(fake), IsOk());

  Query raw = Raw("SELECT 1", {Value("a")});
  ASSERT_THAT(raw.QueryRows(fake), IsOk());

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].exec);
  EXPECT_EQ(calls[0].query, "DELETE FROM `t` WHERE (`id` IN (?,?));");
  EXPECT_EQ(calls[0].args, (std::vector<Value>{uint64_t{1}, uint64_t{2}}));
  EXPECT_EQ(calls[1].query, calls[0].query);
  EXPECT_EQ(calls[1].args, calls[0].args);
  EXPECT_FALSE(calls[2].exec);
  EXPECT_EQ(calls[2].query, "SELECT 1");
  EXPECT_EQ(calls[2].args, (std::vector<Value>{"a"}));
}

TEST(QueryExecution, ErrorsComeBackUnwrappedAndPanickingFormsThrow) {
  FakeExecutor fake;
  Error down = Error::New("server gone");
  fake.PushError(down);
  Query q = NewQuery({qm::From("t")});
  EXPECT_THAT(q.QueryContext(Context::Background(), fake), IsError(down));

  // Queued again for the second query, whose thrown error must still match the original.
  fake.PushError(down);
  Query p = NewQuery({qm::From("t")});
  EXPECT_THAT([&] { p.ExecP(fake); },
              testenv::PanicsWithError(::testing::AllOf(
                  testenv::HasErrorText("server gone"), testenv::IsError(down),
                  ::testing::ResultOf([](const Error& e) { return e.As<quelm::QuelmError>(); },
                                      ::testing::NotNull()))));

  // A single-row read of nothing gives the no-rows sentinel itself.
  fake.PushRows(quelm::MakeRows({"n"}, {}));
  // The queued result has a column but no rows, so the error is expected from Scan.
  Query c = NewQuery({qm::From("t")});
  int64_t n = 0;
  EXPECT_EQ(c.QueryRowContext(Context::Background(), fake).Scan(&n), quelm::ErrNoRows());
}

TEST(QueryExecution, CancelledContextSendsNothing) {
  FakeExecutor fake;
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  // The context is already cancelled when the query runs, so the error must come back with no call
  // recorded.
  Query q = NewQuery({qm::From("t")});
  EXPECT_THAT(q.QueryContext(ctx, fake), IsError(Context::ErrCanceled()));
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace mallsvc::orm::queries
