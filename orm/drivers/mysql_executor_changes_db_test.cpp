#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "orm/drivers/mysql_executor_db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::orm::drivers {
namespace {

using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;

// A statement prepared once keeps reading right when its table changes under
// it: the columns, their types and their values follow the table (a changed
// number of columns costs the connection), and records still bind.
TEST_F(MysqlExecutorTest, ResultColumnsFollowTableChanges) {
  MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (?, ?)", {uint64_t{5}, uint64_t{6}});
  const std::string sql = "SELECT * FROM orders WHERE id > ?";
  struct Step {
    std::string name;
    std::vector<std::string> changes;  // run before the statement
    std::vector<std::string> names;
    std::vector<std::string_view> types;
    std::string last;  // the last column's value, as the server's text or a number
  };
  const Step steps[] = {
      {"as created",
       {},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
      {"again, unchanged",
       {},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
      {"a column added",
       {"ALTER TABLE orders ADD COLUMN note VARCHAR(300) NOT NULL DEFAULT 'longer than a short "
        "buffer: 0123456789012345678901234567890123456789'"},
       {"id", "cid", "join_num", "note"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED", "VARCHAR"},
       "longer than a short buffer: 0123456789012345678901234567890123456789"},
      {"a type changed",
       {"UPDATE orders SET note = LEFT(note, 2)",
        "ALTER TABLE orders MODIFY note VARCHAR(2) NOT NULL"},
       {"id", "cid", "join_num", "note"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED", "VARCHAR"},
       "lo"},
      {"a column dropped",
       {"ALTER TABLE orders DROP COLUMN note"},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const std::string& change : step.changes) MustExec(*db_, change);
    Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, std::vector<Value>{uint64_t{0}});
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ(rows->column_names(), step.names);
    EXPECT_EQ(rows->column_set()->types, step.types);
    ASSERT_TRUE(rows->Next());
    std::string last;
    const quelm::Cell cell = rows->Get(step.names.size() - 1);
    switch (cell.kind) {
      case quelm::Cell::Kind::kBytes:
        last = std::string(cell.s);
        break;
      case quelm::Cell::Kind::kInt:
        last = std::to_string(cell.i);
        break;
      case quelm::Cell::Kind::kUint:
        last = std::to_string(cell.u);
        break;
      default:
        last = "?";
    }
    EXPECT_EQ(last, step.last);
    Order o;
    Query q = queries::Raw(sql, {uint64_t{0}});
    ASSERT_THAT(queries::Bind(q, ctx_, *db_, &o), IsOk());
    EXPECT_EQ(o.cid, 5u);
    EXPECT_EQ(o.join_num, 6u);
  }
}

// Binding while rows are read gives what binding the whole result set gives:
// the same records, the same errors, rows before a failing one kept, and the
// connection clean for the next statement.
TEST_F(MysqlExecutorTest, StreamedBindingMatchesBindingTheWholeResult) {
  for (const char* v : {"'a'", "'b'", "NULL", "'d'"}) {
    MustExec(*db_, std::string("INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,"
                               "bin,n_txt) VALUES (1,2,3,4,5,6,7,8,9.5,10.25,'t','b',") +
                       v + ")");
  }
  ASSERT_TRUE(db_->StreamsRows());
  struct Case {
    std::string name;
    std::string sql;
  };
  const Case cases[] = {
      {"every column in order", "SELECT * FROM kinds ORDER BY id"},
      {"some columns, another order", "SELECT n_txt, txt, id FROM kinds ORDER BY id"},
      {"no row", "SELECT * FROM kinds WHERE id > 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole result, bound by the executor-independent path of a fake.
    auto whole = [&] {
      Result<quelm::Rows> rows = db_->QueryContext(ctx_, c.sql, {});
      EXPECT_THAT(rows, IsOk());
      auto fake = std::make_unique<quelm::FakeExecutor>();
      fake->PushRows(std::move(rows).value());
      return fake;
    };
    std::vector<Kinds> streamed = {Kinds{}}, kept = {Kinds{}};  // earlier elements stay
    Query q1 = queries::Raw(c.sql), q2 = queries::Raw(c.sql);
    ASSERT_THAT(queries::Bind(q1, ctx_, *db_, &streamed), IsOk());
    ASSERT_THAT(queries::Bind(q2, ctx_, *whole(), &kept), IsOk());
    ASSERT_EQ(streamed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(streamed[i].id, kept[i].id);
      EXPECT_EQ(streamed[i].txt, kept[i].txt);
      EXPECT_EQ(streamed[i].n_txt, kept[i].n_txt);
      EXPECT_EQ(streamed[i].f64, kept[i].f64);
      Result<Value> d1 = streamed[i].dec.Value(), d2 = kept[i].dec.Value();
      ASSERT_EQ(d1.ok(), d2.ok());
      if (d1.ok()) {
        EXPECT_EQ(d1->text(), d2->text());
      }
    }
    Kinds one_streamed, one_kept;
    Query q3 = queries::Raw(c.sql), q4 = queries::Raw(c.sql);
    Error e1 = queries::Bind(q3, ctx_, *db_, &one_streamed);
    Error e2 = queries::Bind(q4, ctx_, *whole(), &one_kept);
    EXPECT_EQ(e1.Text(), e2.Text());
    EXPECT_EQ(one_streamed.id, one_kept.id);
  }

  // A NULL in the third row fails a plain field: two records kept, same text.
  const std::string sql = "SELECT n_txt FROM kinds ORDER BY id";
  std::vector<std::unique_ptr<Plain>> streamed, kept;
  Query q1 = queries::Raw(sql), q2 = queries::Raw(sql);
  Error e1 = queries::Bind<PlainTable>(q1, ctx_, *db_, &streamed);
  Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, {});
  ASSERT_THAT(rows, IsOk());
  quelm::FakeExecutor fake;
  fake.PushRows(std::move(rows).value());
  Error e2 = queries::Bind<PlainTable>(q2, ctx_, fake, &kept);
  EXPECT_EQ(e1.Text(),
            "failed to bind pointers to obj: scan error on column index 0, name \"n_txt\": "
            "converting NULL to string is unsupported");
  EXPECT_EQ(e1.Text(), e2.Text());
  ASSERT_EQ(streamed.size(), 2u);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(streamed[1]->n_txt, "b");

  // A failing statement leaves a list as it was.
  std::vector<Kinds> untouched = {Kinds{}};
  Query bad = queries::Raw("SELECT * FROM no_such_table");
  Error e3 = queries::Bind(bad, ctx_, *db_, &untouched);
  EXPECT_EQ(e3.Text().rfind("bind failed to execute query: ", 0), 0u) << e3.Text();
  EXPECT_EQ(untouched.size(), 1u);

  // The connection was left clean: the next statement works.
  Result<quelm::Rows> next = db_->QueryContext(ctx_, "SELECT COUNT(*) FROM kinds", {});
  ASSERT_THAT(next, IsOk());
  ASSERT_TRUE(next->Next());
  int64_t n = 0;
  ASSERT_THAT(next->Scan(&n), IsOk());
  EXPECT_EQ(n, 4);
}

TEST_F(MysqlExecutorTest, KilledConnectionsAreReplaced) {
  auto admin_pool = MustOpen(testenv::MysqlDsn(kScratchDb));
  MysqlExecutor admin(admin_pool);
  auto connection_id = [&] {
    Result<quelm::Rows> rows =
        db_->QueryContext(ctx_, "SELECT CONNECTION_ID()", std::vector<Value>{});
    EXPECT_THAT(rows, IsOk());
    uint64_t id = 0;
    if (rows.ok() && rows->Next()) {
      EXPECT_THAT(rows->Scan(&id), IsOk());
    }
    return id;
  };

  // Killed while idle in the pool: the next statement runs on a fresh connection.
  uint64_t first = connection_id();
  MustExec(admin, "KILL " + std::to_string(first));
  uint64_t second = connection_id();
  EXPECT_NE(second, first);

  // Killed while idle a moment (the server has closed it), then a write: the
  // write is not lost with it but runs on a fresh connection.
  MustExec(admin, "KILL " + std::to_string(second));
  int listed = 1;
  for (int i = 0; listed != 0 && i < 20000; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Result<quelm::Rows> rows = admin.QueryContext(
        ctx_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
        std::vector<Value>{second});
    ASSERT_THAT(rows, IsOk());
    ASSERT_TRUE(rows->Next());
    ASSERT_THAT(rows->Scan(&listed), IsOk());
  }
  ASSERT_EQ(listed, 0);
  MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (2, 1)");
  EXPECT_NE(connection_id(), second);

  // Killed while a SELECT runs: the SELECT is run again on a fresh connection.
  std::atomic<bool> done{false};
  Result<quelm::Rows> slow = Error::New("not run");
  std::thread t([&] {
    slow = db_->QueryContext(ctx_, "SELECT SLEEP(?), CONNECTION_ID()", std::vector<Value>{0.3});
    done = true;
  });
  uint64_t victim = 0;
  while (!done && victim == 0) {
    Result<quelm::Rows> p = admin.QueryContext(
        ctx_, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP%'",
        std::vector<Value>{});
    ASSERT_THAT(p, IsOk());
    if (p->Next()) {
      ASSERT_THAT(p->Scan(&victim), IsOk());
    }
  }
  ASSERT_NE(victim, 0u) << "the SELECT ended before it was seen running";
  MustExec(admin, "KILL " + std::to_string(victim));
  t.join();
  ASSERT_THAT(slow, IsOk());
  ASSERT_TRUE(slow->Next());
  uint64_t ran_on = 0;
  double slept = 0;
  ASSERT_THAT(slow->Scan(&slept, &ran_on), IsOk());
  EXPECT_NE(ran_on, victim);

  // Killed while a write runs: the write fails (it may have run), the next works.
  std::atomic<bool> wdone{false};
  Result<quelm::ExecResult> write = Error::New("not run");
  std::thread w([&] {
    write = db_->ExecContext(ctx_, "DO SLEEP(?)", std::vector<Value>{0.3});
    wdone = true;
  });
  uint64_t writer = 0;
  while (!wdone && writer == 0) {
    Result<quelm::Rows> p = admin.QueryContext(
        ctx_, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP%'",
        std::vector<Value>{});
    ASSERT_THAT(p, IsOk());
    if (p->Next()) {
      ASSERT_THAT(p->Scan(&writer), IsOk());
    }
  }
  ASSERT_NE(writer, 0u) << "the write ended before it was seen running";
  MustExec(admin, "KILL " + std::to_string(writer));
  w.join();
  const util::mysql_util::MysqlError* killed = write.error().As<util::mysql_util::MysqlError>();
  ASSERT_NE(killed, nullptr) << ::testing::PrintToString(write);
  EXPECT_TRUE(killed->ConnectionLost()) << write.error().Text();
  MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (1, 1)");
}

// Once a call's context is cancelled its statements are not sent: neither
// one started after the cancellation nor one still waiting for a connection.
TEST_F(MysqlExecutorTest, CancelledCallSendsNoStatement) {
  const std::string insert = "INSERT INTO orders (cid, join_num) VALUES (7, 1)";
  auto [cancelled, cancel_now] = Context::Background().WithCancel();
  cancel_now.Cancel();
  Result<quelm::ExecResult> early = db_->ExecContext(cancelled, insert, std::vector<Value>{});
  EXPECT_THAT(early, IsError(Context::ErrCanceled()));

  Result<std::shared_ptr<Pool>> one =
      OpenPool(testenv::MysqlDsn(kScratchDb), util::mysql_util::PoolLimits{.max_open = 1});
  ASSERT_THAT(one, IsOk());
  MysqlExecutor queued_db(*one);
  Result<Pool::Lease> held = (*one)->Acquire(ctx_);
  ASSERT_THAT(held, IsOk());
  auto [ctx, cancel] = Context::Background().WithCancel();
  Result<quelm::ExecResult> queued = Error::New("not run");
  std::thread t([&, ctx = ctx] { queued = queued_db.ExecContext(ctx, insert, {}); });
  while ((*one)->GetStats().waiting == 0) std::this_thread::yield();
  cancel.Cancel();
  t.join();
  EXPECT_THAT(queued, IsError(Context::ErrCanceled()));
  held->reset();

  uint64_t rows = 1;
  ASSERT_THAT(db_->QueryRowContext(ctx_, "SELECT COUNT(*) FROM orders", {}).Scan(&rows), IsOk());
  EXPECT_EQ(rows, 0u);
}

// A SELECT that the server does not answer within the DSN's read time-out
// fails once: asking again on another connection would keep the caller
// waiting the time-out a second time (a hung server hangs every connection).
TEST_F(MysqlExecutorTest, SelectPastTheReadTimeOutIsNotRunAgain) {
  MustExec(*db_, "DROP TABLE IF EXISTS runs");
  // Not transactional: a run is seen at once, while its statement still sleeps.
  MustExec(*db_, "CREATE TABLE runs (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE=MyISAM");
  MustExec(*db_, "DROP FUNCTION IF EXISTS slow_run");
  MustExec(*db_,
           "CREATE FUNCTION slow_run() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA BEGIN "
           "INSERT INTO runs VALUES (NULL); DO SLEEP(3); RETURN 1; END");

  std::string dsn = testenv::MysqlDsn(kScratchDb);
  dsn += (dsn.find('?') == std::string::npos ? "?" : "&") + std::string("readTimeout=1s");
  MysqlExecutor impatient(MustOpen(dsn));
  Result<quelm::Rows> slow =
      impatient.QueryContext(ctx_, "SELECT slow_run()", std::vector<Value>{});
  const util::mysql_util::MysqlError* lost = slow.error().As<util::mysql_util::MysqlError>();
  ASSERT_NE(lost, nullptr) << ::testing::PrintToString(slow);
  EXPECT_TRUE(lost->ConnectionLost()) << slow.error().Text();
  EXPECT_TRUE(lost->TimedOut()) << slow.error().Text();

  uint64_t runs = 0;
  ASSERT_THAT(db_->QueryRowContext(ctx_, "SELECT COUNT(*) FROM runs", {}).Scan(&runs), IsOk());
  EXPECT_EQ(runs, 1u);
  // The next statement runs on a fresh connection.
  Result<quelm::Rows> next = impatient.QueryContext(ctx_, "SELECT 1", std::vector<Value>{});
  EXPECT_THAT(next, IsOk());
  MustExec(*db_, "DROP FUNCTION slow_run");
}

}  // namespace
}  // namespace mallsvc::orm::drivers
