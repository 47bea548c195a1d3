#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/matchers.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/call_scope.h"
#include "util/mysql_util/pool.h"
#include "util/wave.h"

namespace mallsvc::util::mysql_util {
namespace {

using std::chrono::milliseconds;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::Truly;

// Predicates for Truly(), which shows the result when they fail: `r` failed
// with a MysqlError that lost the connection, or that waited out a time-out.
bool LostConnection(const Result<int64_t>& r) {
  const MysqlError* err = r.error().As<MysqlError>();
  return err != nullptr && err->ConnectionLost();
}
bool TimedOut(const Result<int64_t>& r) {
  const MysqlError* err = r.error().As<MysqlError>();
  return err != nullptr && err->TimedOut();
}

// Runs `sql` (one row, one integer column) through the connection's statement cache.
Result<int64_t> QueryInt(Conn& conn, const std::string& sql) {
  Result<MYSQL_STMT*> prepared = conn.Prepare(sql);
  if (!prepared.ok()) return prepared.error();
  MYSQL_STMT* stmt = *prepared;
  if (mysql_stmt_execute(stmt) != 0) return StmtError(conn, stmt);
  long long value = 0;
  my_bool is_null = 0;
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &value;
  bind.is_null = &is_null;
  if (mysql_stmt_bind_result(stmt, &bind) != 0) return StmtError(conn, stmt);
  int rc = mysql_stmt_fetch(stmt);
  if (rc == 1) return StmtError(conn, stmt);
  mysql_stmt_free_result(stmt);
  if (rc == MYSQL_NO_DATA) return Error::New("no row");
  return static_cast<int64_t>(value);
}

// Acquires a connection for `ctx` and runs `sql` on it.
Result<int64_t> PoolQueryInt(Pool& pool, const std::string& sql,
                             const Context& ctx = Context::Background()) {
  Result<Pool::Lease> lease = pool.Acquire(ctx);
  if (!lease.ok()) return lease.error();
  return QueryInt(**lease, sql);
}

std::string DsnVia(int port, const std::string& db) {
  return testenv::MysqlUser() + ":" + testenv::MysqlPassword() +
         "@tcp(127.0.0.1:" + std::to_string(port) + ")/" + db;
}

std::shared_ptr<Pool> MustOpen(const std::string& dsn, PoolLimits limits = {}) {
  Result<std::shared_ptr<Pool>> pool = OpenPool(dsn, limits);
  if (!pool.ok()) throw std::runtime_error(pool.error().Text());
  return *pool;
}

// Waits (without a time bound on the behaviour itself) until `done` holds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return done();
}

TEST(PoolDb, OpensWithServerDownAndWorksOnceItIsUp) {
  testenv::TcpForwarder server(testenv::MysqlHost(), testenv::MysqlPort());
  auto pool = MustOpen(DsnVia(server.port(), "zorvan"));

  Result<int64_t> down = PoolQueryInt(*pool, "SELECT 1");
  EXPECT_THAT(down, Truly(LostConnection));
  EXPECT_THAT(down, HasErrorText(Not(HasSubstr(testenv::MysqlPassword()))));
  EXPECT_EQ(pool->GetStats().open, 0);
  EXPECT_EQ(pool->GetStats().in_use, 0);

  server.Start();
  Result<int64_t> up = PoolQueryInt(*pool, "SELECT 1");
  ASSERT_THAT(up, IsOk());
  EXPECT_EQ(*up, 1);
  EXPECT_EQ(pool->GetStats().open, 1);
}

// A pool that looks at every idle connection before handing it out
// (the cases of connections in steady use: IdleConnectionsTheServerClosed).
TEST(PoolDb, StatementAfterServerRestartOrDropSucceeds) {
  testenv::TcpForwarder server(testenv::MysqlHost(), testenv::MysqlPort());
  server.Start();
  auto pool = MustOpen(DsnVia(server.port(), "zorvan"), PoolLimits{.peek_after_idle = milliseconds(0)});
  Result<int64_t> first = PoolQueryInt(*pool, "SELECT CONNECTION_ID()");
  ASSERT_THAT(first, IsOk());

  // Restart: down (the idle connection dies and a new one is refused), then up.
  server.Stop();
  EXPECT_THAT(PoolQueryInt(*pool, "SELECT 1"), Truly(LostConnection));
  EXPECT_EQ(pool->GetStats().open, 0);
  server.Start();
  Result<int64_t> second = PoolQueryInt(*pool, "SELECT CONNECTION_ID()");
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(*second, *first);

  // The server side drops an idle connection: the next statement reconnects.
  server.CutAll();
  Result<int64_t> third = PoolQueryInt(*pool, "SELECT CONNECTION_ID()");
  ASSERT_THAT(third, IsOk());
  EXPECT_NE(*third, *second);
  EXPECT_EQ(pool->GetStats().open, 1);
}

// Kills connection `id` from a connection of `admin` and waits until the
// server has closed its socket (its thread left the process list).
void KillAndWait(Pool& admin, int64_t id) {
  Result<Pool::Lease> lease = admin.Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  const std::string kill = "KILL CONNECTION " + std::to_string(id);
  ASSERT_EQ(mysql_real_query((*lease)->raw(), kill.data(), kill.size()), 0)
      << mysql_error((*lease)->raw());
  const std::string listed =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id);
  ASSERT_TRUE(Eventually([&] {
    Result<int64_t> n = QueryInt(**lease, listed);
    return n.ok() && *n == 0;
  }));
}

// Which idle connections the pool looks at before handing them out, against
// connections the server killed while they sat idle (a server that closed
// one is found before use, or fails the statement before anything ran) and
// ones it did not (never lost, never replaced).
TEST(PoolDb, IdleConnectionsTheServerClosed) {
  struct Case {
    const char* name;
    milliseconds peek_after;  // the pool's peek_after_idle
    int open;                 // connections opened (and given back) beforehand
    bool kill;                // the server kills them all
    bool check_first;         // the lease asks CheckAlive before its statement
    bool first_ok;            // the first statement after works
    bool same;                // ... on the connection used before
  };
  const Case cases[] = {
      {"idle past the peek time, killed: replaced", milliseconds(30), 1, true, false, true, false},
      {"idle past the peek time, alive: kept", milliseconds(30), 1, false, false, true, true},
      {"in steady use, killed: handed out as is", milliseconds(3600000), 1, true, false, false,
       false},
      {"in steady use, killed, looked at first: dropped", milliseconds(3600000), 1, true, true, true,
       false},
      {"in steady use, alive: kept, looked at", milliseconds(3600000), 1, false, true, true, true},
      {"in steady use, alive: kept", milliseconds(3600000), 1, false, false, true, true},
      {"two killed (a restart): the second is looked at after the first failed",
       milliseconds(3600000), 2, true, false, false, false},
  };
  auto admin = MustOpen(testenv::MysqlDsn("zorvan"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"),
                         PoolLimits{.max_idle_time = milliseconds(60000),
                                    .max_lifetime = milliseconds(60000),
                                    .peek_after_idle = c.peek_after});
    std::vector<int64_t> ids;
    {
      std::vector<Pool::Lease> leases;
      for (int i = 0; i < c.open; ++i) {
        Result<Pool::Lease> lease = pool->Acquire(Context::Background());
        ASSERT_THAT(lease, IsOk());
        Result<int64_t> id = QueryInt(**lease, "SELECT CONNECTION_ID()");
        ASSERT_THAT(id, IsOk());
        ids.push_back(*id);
        leases.push_back(std::move(*lease));
      }
    }
    if (c.kill) {
      for (int64_t id : ids) KillAndWait(*admin, id);
    }
    std::this_thread::sleep_for(c.peek_after < milliseconds(1000) ? 2 * c.peek_after
                                                                   : milliseconds(0));
    {
      Result<Pool::Lease> lease = pool->Acquire(Context::Background());
      ASSERT_THAT(lease, IsOk());
      if (c.check_first) {
        EXPECT_EQ((*lease)->CheckAlive(), !c.kill);
      }
      Result<int64_t> first = Error::New("not run");
      if (!c.check_first || !c.kill) first = QueryInt(**lease, "SELECT CONNECTION_ID()");
      if (c.check_first && c.kill) {
        // A write's way: the closed connection is dropped and another taken.
        lease->reset();
        Result<Pool::Lease> next = pool->Acquire(Context::Background());
        ASSERT_THAT(next, IsOk());
        EXPECT_TRUE((*next)->CheckAlive());
        first = QueryInt(**next, "SELECT CONNECTION_ID()");
      }
      if (c.first_ok) {
        ASSERT_THAT(first, IsOk());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), *first) != ids.end(), c.same);
      } else {
        EXPECT_THAT(first, Truly(LostConnection));
      }
    }
    // Whatever happened, the next statement works, on a connection alive.
    Result<int64_t> after = PoolQueryInt(*pool, "SELECT CONNECTION_ID()");
    ASSERT_THAT(after, IsOk());
    if (c.kill) {
      EXPECT_EQ(std::find(ids.begin(), ids.end(), *after), ids.end());
    }
    EXPECT_LE(pool->GetStats().open, c.open);
    EXPECT_EQ(pool->GetStats().in_use, 0);
  }
}

// A connection connected for the lease is not looked at again.
TEST(PoolDb, AConnectionMadeForTheLeaseIsNotLookedAt) {
  auto admin = MustOpen(testenv::MysqlDsn("zorvan"));
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.peek_after_idle = milliseconds(0)});
  Result<Pool::Lease> lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  Result<int64_t> id = QueryInt(**lease, "SELECT CONNECTION_ID()");
  ASSERT_THAT(id, IsOk());
  KillAndWait(*admin, *id);
  EXPECT_TRUE((*lease)->CheckAlive());  // connected for this lease: not looked at again
  EXPECT_THAT(QueryInt(**lease, "SELECT 1"), Truly(LostConnection));
  lease->reset();
  EXPECT_EQ(pool->GetStats().open, 0);
}

TEST(PoolDb, ConnectionLostWhileLeasedIsClosedOnRelease) {
  testenv::TcpForwarder server(testenv::MysqlHost(), testenv::MysqlPort());
  server.Start();
  auto pool = MustOpen(DsnVia(server.port(), "zorvan"));
  {
    Result<Pool::Lease> lease = pool->Acquire(Context::Background());
    ASSERT_THAT(lease, IsOk());
    ASSERT_THAT(QueryInt(**lease, "SELECT 1"), IsOk());
    server.CutAll();
    Result<int64_t> lost = QueryInt(**lease, "SELECT 2");
    EXPECT_THAT(lost, Truly(LostConnection));
  }
  EXPECT_EQ(pool->GetStats().open, 0);
  Result<int64_t> again = PoolQueryInt(*pool, "SELECT 3");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, 3);
}

TEST(PoolDb, FiftyConnectionLimitBlocksAndReleases) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  ASSERT_EQ(pool->Limits().max_open, 50);
  std::vector<Pool::Lease> leases;
  for (int i = 0; i < 50; ++i) {
    Result<Pool::Lease> lease = pool->Acquire(Context::Background());
    ASSERT_THAT(lease, IsOk());
    leases.push_back(std::move(*lease));
  }
  EXPECT_EQ(pool->GetStats().open, 50);
  EXPECT_EQ(pool->GetStats().in_use, 50);

  // A waiter that gives up when its context is cancelled.
  auto [cancellable, canceller] = Context::Background().WithCancel();
  Error cancelled;
  std::thread quitter([&, ctx = cancellable] {
    Result<Pool::Lease> lease = pool->Acquire(ctx);
    if (!lease.ok()) cancelled = lease.error();
  });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waits == 1; }));
  canceller.Cancel();
  quitter.join();
  EXPECT_THAT(cancelled, IsError(Context::ErrCanceled()));

  // A waiter that gets the connection given back.
  std::atomic<bool> got{false};
  Conn* received = nullptr;
  std::thread waiter([&] {
    Result<Pool::Lease> lease = pool->Acquire(Context::Background());
    ASSERT_THAT(lease, IsOk());
    received = lease->get();
    got = true;
    EXPECT_THAT(QueryInt(**lease, "SELECT 1"), IsOk());
  });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waits == 2; }));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(pool->GetStats().open, 50);
  Conn* given_back = leases.back().get();
  leases.pop_back();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(received, given_back);
  leases.clear();
  EXPECT_EQ(pool->GetStats().open, 50);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

// Starts a thread that acquires from `pool` under `ctx`, appends `index` to
// `order` once served (or `-index` when refused, with the error in `err`)
// and gives the connection back at once; returns when the thread waits.
// `hold` runs with the connection still taken, once the turn is noted.
std::thread StartWaiter(Pool& pool, const Context& ctx, int index, std::mutex& mu,
                        std::vector<int>& order, Error* err = nullptr,
                        std::function<void()> hold = nullptr) {
  const int waiting = pool.GetStats().waiting;
  std::thread t([&pool, &mu, &order, ctx, index, err, hold = std::move(hold)] {
    Result<Pool::Lease> lease = pool.Acquire(ctx);
    {
      std::lock_guard lk(mu);
      order.push_back(lease.ok() ? index : -index);
      if (!lease.ok() && err != nullptr) *err = lease.error();
    }
    if (lease.ok() && hold) hold();
  });
  EXPECT_TRUE(Eventually([&] { return pool.GetStats().waiting == waiting + 1; }));
  return t;
}

TEST(PoolDb, WaitersAreServedInArrivalOrder) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 2});
  Result<Pool::Lease> kept = pool->Acquire(Context::Background());
  Result<Pool::Lease> passed = pool->Acquire(Context::Background());
  ASSERT_THAT(kept, IsOk());
  ASSERT_THAT(passed, IsOk());
  constexpr int kWaiters = 12;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 1; i <= kWaiters; ++i) {
    threads.push_back(StartWaiter(*pool, Context::Background(), i, mu, order));
  }
  // One connection goes round: each waiter gives it to the next in line.
  passed->reset();
  for (std::thread& t : threads) t.join();
  std::vector<int> want;
  for (int i = 1; i <= kWaiters; ++i) want.push_back(i);
  EXPECT_EQ(order, want);
  Pool::Stats stats = pool->GetStats();
  EXPECT_EQ(stats.open, 2) << "served by hand-off, no connection added";
  EXPECT_EQ(stats.in_use, 1);
  EXPECT_EQ(stats.waiting, 0);
  EXPECT_EQ(stats.waits, kWaiters);
}

TEST(PoolDb, CancelledWaiterLeavesTheQueueAtOnce) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 2});
  Result<Pool::Lease> a = pool->Acquire(Context::Background());
  Result<Pool::Lease> b = pool->Acquire(Context::Background());
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::mutex mu;
  std::vector<int> order;
  Error refused;
  std::thread first = StartWaiter(*pool, Context::Background(), 1, mu, order);
  std::thread quitter = StartWaiter(*pool, ctx, 2, mu, order, &refused);
  std::thread last = StartWaiter(*pool, Context::Background(), 3, mu, order);
  cancel.Cancel();
  // The cancellation took the waiter out of the queue itself, before its
  // thread even ran again: nothing waits for a poll.
  EXPECT_EQ(pool->GetStats().waiting, 2);
  quitter.join();
  EXPECT_THAT(refused, IsError(Context::ErrCanceled()));
  a->reset();
  first.join();
  last.join();
  EXPECT_EQ(order, (std::vector<int>{-2, 1, 3}));
  EXPECT_EQ(pool->GetStats().open, 2);
}

TEST(PoolDb, SlotOfAClosedConnectionGoesToTheLongestWaiter) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 1});
  Result<Pool::Lease> lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  Result<int64_t> first_id = QueryInt(**lease, "SELECT CONNECTION_ID()");
  ASSERT_THAT(first_id, IsOk());
  Result<int64_t> waiter_id = Error::New("not served");
  std::thread waiter([&] { waiter_id = PoolQueryInt(*pool, "SELECT CONNECTION_ID()"); });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
  (*lease)->MarkBroken();
  lease->reset();
  waiter.join();
  ASSERT_THAT(waiter_id, IsOk());
  EXPECT_NE(*waiter_id, *first_id) << "the waiter connected anew in the freed slot";
  EXPECT_EQ(pool->GetStats().open, 1);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

TEST(PoolDb, IdleAndAgedConnectionsAreClosed) {
  {
    constexpr milliseconds kMaxIdle{1000};
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"), {5, kMaxIdle, milliseconds(60000)});
    const auto before = std::chrono::steady_clock::now();
    ASSERT_THAT(PoolQueryInt(*pool, "SELECT 1"), IsOk());
    const int open = pool->GetStats().open;
    // Kept while idle for less than its limit (seen so unless a busy
    // machine took longer since the call began), then closed.
    if (std::chrono::steady_clock::now() - before < kMaxIdle) {
      EXPECT_EQ(open, 1);
    }
    EXPECT_TRUE(Eventually([&] { return pool->GetStats().open == 0; }));
  }
  {
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"), {5, milliseconds(60000), milliseconds(200)});
    Result<Pool::Lease> lease = pool->Acquire(Context::Background());
    ASSERT_THAT(lease, IsOk());
    Result<int64_t> first = QueryInt(**lease, "SELECT CONNECTION_ID()");
    ASSERT_THAT(first, IsOk());
    std::this_thread::sleep_for(milliseconds(250));  // past the lifetime while leased
    lease->reset();
    EXPECT_EQ(pool->GetStats().open, 0);
    Result<int64_t> second = PoolQueryInt(*pool, "SELECT CONNECTION_ID()");
    ASSERT_THAT(second, IsOk());
    EXPECT_NE(*second, *first);
  }
}

TEST(PoolDb, ReusesConnectionsAndTheirStatements) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  Result<Pool::Lease> lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  Result<MYSQL_STMT*> a = (*lease)->Prepare("SELECT CONNECTION_ID()");
  Result<MYSQL_STMT*> b = (*lease)->Prepare("SELECT CONNECTION_ID()");
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(*a, *b);
  Result<int64_t> id = QueryInt(**lease, "SELECT CONNECTION_ID()");
  ASSERT_THAT(id, IsOk());
  lease->reset();

  lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  Result<MYSQL_STMT*> c = (*lease)->Prepare("SELECT CONNECTION_ID()");
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(*c, *a);
  EXPECT_EQ(*QueryInt(**lease, "SELECT CONNECTION_ID()"), *id);
  (*lease)->Forget("SELECT CONNECTION_ID()");
  EXPECT_EQ(*QueryInt(**lease, "SELECT CONNECTION_ID()"), *id);
  EXPECT_EQ(pool->GetStats().open, 1);
}

TEST(PoolDb, ThreadGetsBackTheConnectionItGaveBack) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  Result<Pool::Lease> x = pool->Acquire(Context::Background());
  Result<Pool::Lease> y = pool->Acquire(Context::Background());
  ASSERT_THAT(x, IsOk());
  ASSERT_THAT(y, IsOk());
  Conn* x_conn = x->get();
  x->reset();                               // this thread gave back x last
  std::thread([&] { y->reset(); }).join();  // y is the most recent idle one
  Result<Pool::Lease> z = pool->Acquire(Context::Background());
  ASSERT_THAT(z, IsOk());
  EXPECT_EQ(z->get(), x_conn);
  EXPECT_EQ(pool->GetStats().open, 2);
}

// Which connections a wave of two statements runs on: a call that holds one
// of the pool's connections gets a second only while more than half of the
// pool is free and no caller has waited for it in the last second; else its
// branches take turns on one connection. A pool of 8.
TEST(PoolDb, AWaveTakesASecondConnectionOnlyWhileThePoolIsQuiet) {
  struct Case {
    const char* name;
    int held;          // by other callers while the wave runs
    bool waited;       // a caller waited for the pool just before
    bool second_past;  // ... and a second has passed since
    bool two;          // the wave's statements ran on two connections
  };
  const Case cases[] = {
      {"quiet, nothing held", 0, false, false, true},
      {"quiet, two held", 2, false, false, true},
      {"three held: half of it once the wave holds one", 3, false, false, false},
      {"a caller has just waited", 0, true, false, false},
      {"a caller waited over a second ago", 0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 8});
    auto hold = [&](int n, std::vector<Pool::Lease>& leases) {
      for (int i = 0; i < n; ++i) {
        Result<Pool::Lease> lease = pool->Acquire(Context::Background());
        ASSERT_THAT(lease, IsOk());
        leases.push_back(std::move(*lease));
      }
    };
    if (c.waited) {
      std::vector<Pool::Lease> all;
      hold(8, all);
      std::thread waiter([&] { EXPECT_THAT(PoolQueryInt(*pool, "SELECT 1"), IsOk()); });
      ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
      all.pop_back();
      waiter.join();
    }
    if (c.second_past) std::this_thread::sleep_for(milliseconds(1100));
    std::vector<Pool::Lease> others;
    hold(c.held, others);
    const Context call = WithCallScope(Context::Background());
    Result<int64_t> slow = util::NotRead();
    Result<int64_t> quick = util::NotRead();
    util::Together(
        [&] { slow = PoolQueryInt(*pool, "SELECT CONNECTION_ID() + 0 * SLEEP(0.1)", call); },
        [&] { quick = PoolQueryInt(*pool, "SELECT CONNECTION_ID()", call); });
    ASSERT_THAT(slow, IsOk());
    ASSERT_THAT(quick, IsOk());
    EXPECT_EQ(*slow != *quick, c.two);
    EXPECT_EQ(pool->GetStats().waits, c.waited ? 1 : 0) << "the wave itself never waits";
  }
}

// Where a connection goes that a branch of a wave gives back while a sibling
// waits for it (a pool of 2, one connection held elsewhere): to the sibling
// when it is healthy and nobody is queued for the pool; to the queue first
// when another caller waits; closed when broken; back to the pool when the
// sibling's call was cancelled meanwhile.
TEST(PoolDb, AConnectionABranchGivesBackGoesToItsWaitingSiblingWhileNobodyQueues) {
  enum class Then { kHealthy, kBroken, kSiblingCancelled };
  struct Case {
    const char* name;
    Then then;
    bool queued;             // another caller waits for the pool meanwhile
    std::vector<int> order;  // 2: the sibling served, 1: the queued caller, -2: sibling refused
    bool same_connection;    // the sibling ran on the connection the branch gave back
    long long waits;
  };
  const Case cases[] = {
      {"healthy, nobody queued: to the sibling", Then::kHealthy, false, {2}, true, 0},
      {"healthy, a caller queued: to it first", Then::kHealthy, true, {1, 2}, true, 2},
      {"broken: closed, the sibling connects anew", Then::kBroken, false, {2}, false, 0},
      {"sibling cancelled: back to the pool", Then::kSiblingCancelled, false, {-2}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 2});
    Result<Pool::Lease> other = pool->Acquire(Context::Background());
    ASSERT_THAT(other, IsOk());
    const Context call = WithCallScope(Context::Background());
    auto [sibling_ctx, cancel] = call.WithCancel();
    std::mutex mu;
    std::vector<int> order;
    std::thread queued;
    Result<int64_t> first_id = util::NotRead();
    Result<int64_t> sibling_id = util::NotRead();
    util::Together(
        [&] {
          Result<Pool::Lease> lease = pool->Acquire(call);
          ASSERT_THAT(lease, IsOk());
          first_id = QueryInt(**lease, "SELECT CONNECTION_ID() + 0 * SLEEP(0.2)");
          if (c.then == Then::kBroken) (*lease)->MarkBroken();
          if (c.then == Then::kSiblingCancelled) cancel.Cancel();
        },
        [&] {
          // Runs while the first branch's statement is on the server.
          // The queued caller keeps the connection until the sibling is queued
          // too: given back at once, the sibling could find it idle and not wait.
          if (c.queued)
            queued = StartWaiter(*pool, Context::Background(), 1, mu, order, nullptr, [&] {
              EXPECT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
            });
          Result<Pool::Lease> lease = pool->Acquire(sibling_ctx);
          std::lock_guard lk(mu);
          order.push_back(lease.ok() ? 2 : -2);
          if (lease.ok()) sibling_id = QueryInt(**lease, "SELECT CONNECTION_ID()");
        });
    if (queued.joinable()) queued.join();
    ASSERT_THAT(first_id, IsOk());
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(sibling_id.ok() && *sibling_id == *first_id, c.same_connection);
    const Pool::Stats stats = pool->GetStats();
    EXPECT_EQ(stats.in_use, 1) << "only the connection held elsewhere";
    EXPECT_EQ(stats.waiting, 0);
    EXPECT_EQ(stats.open, 2);
    EXPECT_EQ(stats.waits, c.waits);
  }
}

// A branch that asks again for a connection of the pool after giving its own
// back while a sibling waits for one is served (a pool of 1), and so is the
// sibling, neither waiting for the pool.
TEST(PoolDb, ABranchAskingAgainTakesTheConnectionItGaveForASibling) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 1});
  auto [call, cancel] = WithCallScope(Context::Background()).WithCancel();
  std::atomic<bool> done{false};
  std::thread guard([&, cancel = cancel] {  // ends a hang, does not time anything
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(milliseconds(100));
    if (!done) cancel.Cancel();
  });
  Result<int64_t> first = util::NotRead(), again = util::NotRead(), sibling = util::NotRead();
  util::Together(
      [&] {
        first = PoolQueryInt(*pool, "SELECT 1 + 0 * SLEEP(0.1)", call);
        again = PoolQueryInt(*pool, "SELECT 2", call);
      },
      [&] { sibling = PoolQueryInt(*pool, "SELECT 3", call); });
  done = true;
  guard.join();
  EXPECT_THAT(first, IsOk());
  EXPECT_THAT(again, IsOk());
  EXPECT_THAT(sibling, IsOk());
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_EQ(pool->GetStats().waits, 0);
}

TEST(PoolDb, StatementErrorsLeaveTheConnectionUsable) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  Result<Pool::Lease> lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  Result<MYSQL_STMT*> bad = (*lease)->Prepare("SELEC 1");
  EXPECT_THAT(bad, HasErrorText(StartsWith("Error 1064 (42000): ")));
  const MysqlError* err = bad.error().As<MysqlError>();
  ASSERT_NE(err, nullptr) << ::testing::PrintToString(bad);
  EXPECT_EQ(err->code(), static_cast<unsigned>(ER_PARSE_ERROR));
  EXPECT_EQ(err->sqlstate(), "42000");
  EXPECT_FALSE(err->ConnectionLost());
  EXPECT_EQ(*QueryInt(**lease, "SELECT 5"), 5);

  // A stored result left behind is freed with the lease; the connection stays.
  const char* kRows = "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3";
  Result<MYSQL_STMT*> many = (*lease)->Prepare(kRows);
  ASSERT_THAT(many, IsOk());
  ASSERT_EQ(mysql_stmt_execute(*many), 0);
  ASSERT_EQ(mysql_stmt_store_result(*many), 0);
  ASSERT_EQ(mysql_stmt_fetch(*many), 0);
  lease->reset();
  EXPECT_EQ(pool->GetStats().open, 1);
  EXPECT_EQ(*PoolQueryInt(*pool, "SELECT 7"), 7);

  // Rows left unread on the wire: that connection is closed, the next works.
  lease = pool->Acquire(Context::Background());
  ASSERT_THAT(lease, IsOk());
  EXPECT_EQ(*QueryInt(**lease, "SELECT 8"), 8);
  many = (*lease)->Prepare(kRows);
  ASSERT_THAT(many, IsOk());
  ASSERT_EQ(mysql_stmt_execute(*many), 0);
  ASSERT_EQ(mysql_stmt_fetch(*many), 0);
  lease->reset();
  EXPECT_EQ(pool->GetStats().open, 0);
  Result<int64_t> next = PoolQueryInt(*pool, "SELECT 6");
  ASSERT_THAT(next, IsOk());
  EXPECT_EQ(*next, 6);
}

TEST(PoolDb, SessionCharsetFollowsTheName) {
  auto plain = MustOpen(testenv::MysqlDsn("zorvan"));
  EXPECT_EQ(*PoolQueryInt(*plain,
                          "SELECT @@character_set_client = 'utf8mb4' AND "
                          "@@character_set_results = 'utf8mb4'"),
            1);
  auto latin = MustOpen(testenv::MysqlDsn("zorvan") + "&charset=latin1");
  EXPECT_EQ(*PoolQueryInt(*latin, "SELECT @@character_set_client = 'latin1'"), 1);
  auto collated = MustOpen(testenv::MysqlDsn("zorvan") + "&collation=utf8mb4_unicode_ci");
  EXPECT_EQ(*PoolQueryInt(*collated, "SELECT @@collation_connection = 'utf8mb4_unicode_ci'"), 1);
}

TEST(PoolDb, ConnectsOverTheUnixSocket) {
  if (testenv::MysqlSocket().empty()) GTEST_SKIP() << "no socket of the test server";
  auto pool = MustOpen(testenv::MysqlUser() + ":" + testenv::MysqlPassword() + "@unix(" +
                       testenv::MysqlSocket() + ")/quava");
  Result<int64_t> one = PoolQueryInt(*pool, "SELECT DATABASE() = 'quava'");
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(*one, 1);
}

// A server that stops answering fails the statement after the DSN's read
// time-out and a new connection after its connect time-out; once it answers
// again the pool works.
TEST(PoolDb, HungServerFailsAfterTheTimeOuts) {
  testenv::TcpForwarder server(testenv::MysqlHost(), testenv::MysqlPort());
  server.Start();
  const std::string dsn =
      DsnVia(server.port(), "zorvan") + "?timeout=1s&readTimeout=1s&writeTimeout=1s";
  auto pool = MustOpen(dsn);
  ASSERT_THAT(PoolQueryInt(*pool, "SELECT 1"), IsOk());

  server.Freeze();
  Result<int64_t> hung = PoolQueryInt(*pool, "SELECT 2");
  EXPECT_THAT(hung, Truly(LostConnection));
  EXPECT_EQ(pool->GetStats().in_use, 0);
  auto fresh = MustOpen(dsn);
  EXPECT_THAT(PoolQueryInt(*fresh, "SELECT 3"), Truly(TimedOut)) << "the handshake never completes";

  server.Thaw();
  Result<int64_t> back = PoolQueryInt(*pool, "SELECT 4");
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, 4);
}

// A call waits for a hung server once, whether its first wait was a
// statement's read or a new connection's handshake: the call's later
// statements there, on any pool, fail at once with that error without a
// connection attempt. Other calls still try the server, and once it answers
// again new calls work.
TEST(PoolDb, CallWaitsForAHungServerOnce) {
  const struct {
    const char* name;
    bool idle_connection;  // the first statement finds an open connection
  } kCases[] = {{"read time-out", true}, {"handshake time-out", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testenv::TcpForwarder server(testenv::MysqlHost(), testenv::MysqlPort());
    server.Start();
    const std::string timeouts = "?timeout=1s&readTimeout=1s&writeTimeout=1s";
    auto pool = MustOpen(DsnVia(server.port(), "zorvan") + timeouts);
    auto other_db = MustOpen(DsnVia(server.port(), "quava") + timeouts);
    if (c.idle_connection) {
      ASSERT_THAT(PoolQueryInt(*pool, "SELECT 1"), IsOk());
    }

    server.Freeze();
    const Context call = WithCallScope(Context::Background());
    Result<int64_t> first = PoolQueryInt(*pool, "SELECT 2", call);
    ASSERT_THAT(first, Truly(TimedOut));

    const int accepted = server.Accepted();
    for (Pool* p : {pool.get(), other_db.get()}) {
      EXPECT_THAT(PoolQueryInt(*p, "SELECT 3", call), HasErrorText(first.error().Text()));
    }
    EXPECT_EQ(server.Accepted(), accepted) << "the call connected to the hung server again";
    EXPECT_EQ(pool->GetStats().in_use, 0);

    EXPECT_THAT(PoolQueryInt(*pool, "SELECT 4"), Truly(TimedOut));
    EXPECT_GT(server.Accepted(), accepted) << "another call tries the server itself";

    server.Thaw();
    for (Pool* p : {pool.get(), other_db.get()}) {
      Result<int64_t> back = PoolQueryInt(*p, "SELECT 5", WithCallScope(Context::Background()));
      ASSERT_THAT(back, IsOk());
      EXPECT_EQ(*back, 5);
    }
  }
}

TEST(PoolDb, WrongPasswordFailsWithoutShowingIt) {
  auto pool = MustOpen(testenv::MysqlUser() + ":Wr0ng-pw@tcp(" + testenv::MysqlHost() + ":" +
                       std::to_string(testenv::MysqlPort()) + ")/zorvan");
  Result<int64_t> r = PoolQueryInt(*pool, "SELECT 1");
  ASSERT_NE(r.error().As<MysqlError>(), nullptr) << ::testing::PrintToString(r);
  EXPECT_EQ(r.error().As<MysqlError>()->code(), static_cast<unsigned>(ER_ACCESS_DENIED_ERROR));
  EXPECT_THAT(r, HasErrorText(Not(HasSubstr("Wr0ng-pw"))));
  EXPECT_EQ(pool->GetStats().open, 0);
}

TEST(PoolDb, ManyThreadsShareAFewConnections) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), {4, milliseconds(3000), milliseconds(30000)});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        Result<int64_t> r = PoolQueryInt(*pool, "SELECT " + std::to_string(t * 1000 + i % 10));
        if (!r.ok() || *r != t * 1000 + i % 10) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Pool::Stats stats = pool->GetStats();
  EXPECT_LE(stats.open, 4);
  EXPECT_EQ(stats.in_use, 0);
}

}  // namespace
}  // namespace mallsvc::util::mysql_util
