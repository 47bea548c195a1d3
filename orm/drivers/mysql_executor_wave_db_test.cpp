// Reads sent together by the branches of a wave (util/wave.h) on the real
// servers: statements in flight on several pooled connections at once, Redis
// commands of several branches in one pipeline, and what a failure, a
// time-out, a cancelled call and a pool too small for the load leave behind,
// also when the branches share one lookup by key (orm/quelm/key_lookup.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/key_lookup.h"
#include "testing/matchers.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/call_scope.h"
#include "util/mysql_util/pool.h"
#include "util/redis_util/client.h"
#include "util/wave.h"

namespace mallsvc::orm::drivers {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using quelm::KeyLookup;
using quelm::KeyLookupExecutor;
using quelm::Rows;
using quelm::Value;
using util::Together;
using util::mysql_util::MysqlError;
using util::mysql_util::OpenPool;
using util::mysql_util::Pool;
using util::mysql_util::PoolLimits;

std::shared_ptr<Pool> MustOpen(const std::string& dsn, PoolLimits limits = {}) {
  Result<std::shared_ptr<Pool>> pool = OpenPool(dsn, limits);
  if (!pool.ok()) throw std::runtime_error(pool.error().Text());
  return *pool;
}

// The first column of the first row of `sql`, as a number.
Result<int64_t> QueryInt(quelm::ContextExecutor& db, const Context& ctx, const std::string& sql,
                         std::vector<quelm::Value> args = {}) {
  int64_t n = 0;
  if (Error err = db.QueryRowContext(ctx, sql, args).Scan(&n); err) return err;
  return n;
}

// True for a statement that failed because the server did not answer in time.
bool TimedOut(const Result<int64_t>& r) {
  if (r.ok()) return false;
  const MysqlError* cause = r.error().As<MysqlError>();
  return cause != nullptr && cause->TimedOut();
}

// A session of its own that holds a named lock, so that a statement of a
// wave can wait on the server until another branch lets it go.
class LockHolder {
 public:
  explicit LockHolder(std::string name)
      : pool_(MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 1})),
        db_(pool_),
        name_(std::move(name)) {
    Result<int64_t> got = QueryInt(db_, Context::Background(), "SELECT GET_LOCK(?, 0)", {name_});
    if (!got.ok() || *got != 1) throw std::runtime_error("lock not taken");
  }
  // Lets the lock go; the one session of the pool holds it.
  Error Release(const Context& ctx) {
    Result<int64_t> done = QueryInt(db_, ctx, "SELECT RELEASE_LOCK(?)", {name_});
    return done.ok() ? Error() : done.error();
  }

 private:
  std::shared_ptr<Pool> pool_;
  MysqlExecutor db_;
  std::string name_;
};

TEST(WaveDb, StatementsOfAWaveAreInFlightTogether) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  LockHolder holder("wave_db_test_lock");
  const Context call = util::WithCallScope(Context::Background());
  // The first branch waits on the server for the lock, which the second
  // lets go once its own read is answered: were the branches run one after
  // the other, the first would wait out its 20 s and get 0.
  Result<int64_t> waited = util::NotRead();
  Result<int64_t> other = util::NotRead();
  Error released;
  Together([&] { waited = QueryInt(db, call, "SELECT GET_LOCK('wave_db_test_lock', 20)"); },
           [&] {
             other = QueryInt(db, call, "SELECT 7");
             released = holder.Release(call);
           });
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(*other, 7);
  ASSERT_THAT(released, IsOk());
  ASSERT_THAT(waited, IsOk());
  EXPECT_EQ(*waited, 1) << "the branches ran one after the other";
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_GE(pool->GetStats().open, 2) << "two statements in flight on two connections";
  ASSERT_THAT(QueryInt(db, call, "SELECT RELEASE_LOCK('wave_db_test_lock')"), IsOk());
}

TEST(WaveDb, RedisCommandsOfTheBranchesGoOutTogetherOnOneConnection) {
  std::string host = testenv::RedisAddr().substr(0, testenv::RedisAddr().rfind(':'));
  testenv::TcpForwarder redis_server(host, std::stoi(testenv::RedisAddr().substr(host.size() + 1)));
  redis_server.Start();
  auto redis =
      util::redis_util::NewClient("127.0.0.1:" + std::to_string(redis_server.port()), "", 5);
  ASSERT_THAT(redis->Set(Context::Background(), "wave:a", "1", std::chrono::seconds(60)), IsOk());
  ASSERT_THAT(redis->Set(Context::Background(), "wave:b", "2", std::chrono::seconds(60)), IsOk());
  ASSERT_THAT(redis->Close(), IsOk());
  const int accepted = redis_server.Accepted();

  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  LockHolder holder("wave_db_test_redis_lock");
  const Context call = util::WithCallScope(Context::Background());
  // While the first branch waits on the server, the other two ask Redis:
  // their commands go out when every branch waits, in one write.
  Result<int64_t> waited = util::NotRead();
  Result<std::string> a = util::NotRead();
  Result<std::string> b = util::NotRead();
  Result<std::string> missing = util::NotRead();
  Together([&] { waited = QueryInt(db, call, "SELECT GET_LOCK('wave_db_test_redis_lock', 20)"); },
           [&] {
             a = redis->Get(call, "wave:a");
             ASSERT_THAT(holder.Release(call), IsOk());
           },
           [&] {
             b = redis->Get(call, "wave:b");
             missing = redis->Get(call, "wave:none");
           });
  ASSERT_THAT(waited, IsOk());
  EXPECT_EQ(*waited, 1);
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(*a, "1");
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(*b, "2");
  EXPECT_EQ(missing.error(), util::redis_util::ErrNil());
  EXPECT_EQ(redis_server.Accepted(), accepted + 1) << "one connection for the branches' commands";
  ASSERT_THAT(QueryInt(db, call, "SELECT RELEASE_LOCK('wave_db_test_redis_lock')"), IsOk());
}

TEST(WaveDb, AFailingReadFailsItsBranchAloneAndLeavesItsConnectionUsable) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  auto redis = util::redis_util::NewClient(testenv::RedisAddr(), "", 5);
  ASSERT_THAT(redis->HMSet(Context::Background(), "wave:hash", {{"f", std::string("v")}}), IsOk());
  const Context call = util::WithCallScope(Context::Background());
  Result<int64_t> failed = util::NotRead();
  Result<int64_t> ok = util::NotRead();
  Result<std::string> wrong_type = util::NotRead();
  Result<std::map<std::string, std::string>> hash = util::NotRead();
  Together([&] { failed = QueryInt(db, call, "SELECT COUNT(*) FROM no_such_table_of_waves"); },
           [&] { ok = QueryInt(db, call, "SELECT 3"); },
           [&] { wrong_type = redis->Get(call, "wave:hash"); },
           [&] { hash = redis->HGetAll(call, "wave:hash"); });
  ASSERT_THAT(failed, HasErrorText(::testing::HasSubstr("no_such_table_of_waves")));
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, 3);
  ASSERT_THAT(wrong_type, HasErrorText(::testing::HasSubstr("WRONGTYPE")));
  ASSERT_THAT(hash, IsOk());
  EXPECT_EQ(hash->at("f"), "v");
  EXPECT_EQ(pool->GetStats().in_use, 0);
  const int open = pool->GetStats().open;
  ASSERT_THAT(QueryInt(db, call, "SELECT 4"), IsOk());
  EXPECT_EQ(pool->GetStats().open, open) << "the failed statement's connection is reused";
}

// A pool whose connections pass through a forwarder that a test can freeze,
// with time-outs of 1 s, and one connection opened.
struct SlowServer {
  SlowServer()
      : forwarder(testenv::MysqlHost(), testenv::MysqlPort()), pool(Open(forwarder)), db(pool) {
    if (!QueryInt(db, Context::Background(), "SELECT 1").ok()) {
      throw std::runtime_error("no first statement");
    }
  }
  static std::shared_ptr<Pool> Open(testenv::TcpForwarder& through) {
    through.Start();
    return MustOpen(testenv::MysqlLogin("127.0.0.1", through.port()) +
                    "/zorvan?timeout=1s&readTimeout=1s&writeTimeout=1s");
  }
  testenv::TcpForwarder forwarder;
  std::shared_ptr<Pool> pool;
  MysqlExecutor db;
};

TEST(WaveDb, ATimedOutReadIsDroppedWhileTheOthersFinish) {
  SlowServer server;
  testenv::TcpForwarder& slow = server.forwarder;
  std::shared_ptr<Pool>& slow_pool = server.pool;
  MysqlExecutor& slow_db = server.db;
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  slow.Freeze();
  const Context call = util::WithCallScope(Context::Background());
  Result<int64_t> timed_out = util::NotRead();
  Result<int64_t> first = util::NotRead();
  Result<int64_t> second = util::NotRead();
  Together([&] { timed_out = QueryInt(slow_db, call, "SELECT 2"); },
           [&] {
             first = QueryInt(db, call, "SELECT 5");
             second = QueryInt(db, call, "SELECT 6");
           });
  EXPECT_THAT(timed_out, ::testing::Truly(TimedOut));
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*second, 6);
  EXPECT_EQ(slow_pool->GetStats().in_use, 0);
  EXPECT_EQ(slow_pool->GetStats().open, 0) << "the half-read connection was closed";
  EXPECT_EQ(pool->GetStats().in_use, 0);
  slow.Thaw();
  Result<int64_t> back = QueryInt(slow_db, Context::Background(), "SELECT 8");
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, 8);
}

TEST(WaveDb, ACancelledCallFinishesWhatItSentAndSendsNothingMore) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  auto redis = util::redis_util::NewClient(testenv::RedisAddr(), "", 5);
  std::pair<Context, Context::Canceller> cancellable = Context::Background().WithCancel();
  const Context::Canceller cancel = cancellable.second;
  const Context call = util::WithCallScope(cancellable.first);
  Result<int64_t> in_flight = util::NotRead();
  Result<int64_t> after = util::NotRead();
  Result<std::string> redis_after = util::NotRead();
  Together([&] { in_flight = QueryInt(db, call, "SELECT SLEEP(0.2) + 1"); },
           [&] {
             ASSERT_THAT(QueryInt(db, call, "SELECT 1"), IsOk());
             cancel.Cancel();  // the client leaves
             after = QueryInt(db, call, "SELECT 2");
             redis_after = redis->Get(call, "wave:a");
           });
  ASSERT_THAT(in_flight, IsOk()) << "a statement already sent is finished";
  EXPECT_EQ(*in_flight, 1);
  EXPECT_EQ(after.error(), call.Err());
  EXPECT_EQ(redis_after.error(), call.Err());
  EXPECT_EQ(pool->GetStats().in_use, 0);
  const int open = pool->GetStats().open;
  ASSERT_THAT(QueryInt(db, Context::Background(), "SELECT 3"), IsOk());
  EXPECT_EQ(pool->GetStats().open, open) << "the finished connections are reused";
}

// A call whose wave holds a connection takes another only while more than
// half of the pool is free; else its next statement waits for the one in
// flight and runs on its connection. Other calls hold `held` of 8.
TEST(WaveDb, AWaveTakesAnotherConnectionOnlyWhileHalfThePoolIsFree) {
  struct Case {
    int held;
    int open_after;  // connections opened: held, the first branch's, the second's
  };
  for (const Case& c : {Case{0, 2}, Case{2, 4}, Case{3, 4}, Case{6, 7}}) {
    SCOPED_TRACE(c.held);
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 8});
    MysqlExecutor db(pool);
    std::vector<Pool::Lease> others;
    for (int i = 0; i < c.held; ++i) {
      Result<Pool::Lease> lease = pool->Acquire(Context::Background());
      ASSERT_THAT(lease, IsOk());
      others.push_back(std::move(*lease));
    }
    const Context call = util::WithCallScope(Context::Background());
    Result<int64_t> slow = util::NotRead();
    Result<int64_t> quick = util::NotRead();
    Together([&] { slow = QueryInt(db, call, "SELECT SLEEP(0.2) + 1"); },
             [&] { quick = QueryInt(db, call, "SELECT 2"); });
    ASSERT_THAT(slow, IsOk());
    ASSERT_THAT(quick, IsOk());
    EXPECT_EQ(*quick, 2);
    EXPECT_EQ(pool->GetStats().open, c.open_after);
    EXPECT_EQ(pool->GetStats().waits, 0) << "no call waits for the pool because of the wave";
    others.clear();
    EXPECT_EQ(pool->GetStats().in_use, 0);
  }
}

// What 64 clients calling `call(c)` five times each at once saw: the calls
// that `call` found answered right, and the most connections `pool` had open
// after one.
struct CallsAtOnce {
  int answered = 0;
  int most_open = 0;
};
constexpr int kCalls = 64;
constexpr int kRounds = 5;

template <typename Call>
CallsAtOnce RunCallsAtOnce(Pool& pool, Call call) {
  std::atomic<int> answered{0};
  std::atomic<int> most_open{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kCalls; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        if (call(c)) ++answered;
        int open = pool.GetStats().open;
        int seen = most_open.load();
        while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  return {answered.load(), most_open.load()};
}

// 64 calls of waves of five statements and two Redis reads on a pool of four
// connections: every call is answered, the pool never opens more than four,
// and a call waits for the pool only while it holds none of its connections
// (so no call waits on a pool while holding what another waits for).
TEST(WaveDb, SixtyFourCallsOnASmallPoolAllFinish) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 4});
  MysqlExecutor db(pool);
  auto redis = util::redis_util::NewClient(testenv::RedisAddr(), "", 5, 8);
  const CallsAtOnce seen = RunCallsAtOnce(*pool, [&](int c) {
    const Context call = util::WithCallScope(Context::Background());
    std::vector<Result<int64_t>> got(5, util::NotRead());
    Result<std::string> a = util::NotRead();
    Result<std::string> none = util::NotRead();
    std::vector<std::function<void()>> branches;
    for (int i = 0; i < 5; ++i) {
      branches.emplace_back(
          [&, i] { got[i] = QueryInt(db, call, "SELECT ? + ?", {int64_t{c}, int64_t{i}}); });
    }
    branches.emplace_back([&] { a = redis->Get(call, "wave:a"); });
    branches.emplace_back([&] { none = redis->Get(call, "wave:none"); });
    util::RunTogether(branches);
    bool all = a.ok() && none.error() == util::redis_util::ErrNil();
    for (int i = 0; i < 5; ++i) all = all && got[i].ok() && *got[i] == c + i;
    return all;
  });
  EXPECT_EQ(seen.answered, kCalls * kRounds);
  EXPECT_LE(seen.most_open, 4);
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_EQ(pool->GetStats().waiting, 0);
}

// Lookups by key shared by the branches of a wave (orm/quelm/key_lookup.h):
// what a failing, a timed-out and a cancelled shared read give each branch.

// "SELECT ... WHERE id IN (?,...)" over `from` for `n` keys.
std::string LookupText(const std::string& from, size_t n) {
  std::string text = "SELECT id FROM " + from + " WHERE id IN (";
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ",?";
  return text + ")";
}

// Reads `ids` through `exec`; the ids read, or the error.
Result<std::vector<int64_t>> ReadIds(quelm::ContextExecutor& exec, const Context& ctx,
                                  const std::string& from, const std::vector<int64_t>& ids) {
  const std::vector<Value> keys(ids.begin(), ids.end());
  Result<Rows> rows = exec.QueryContext(ctx, LookupText(from, keys.size()), keys);
  if (!rows.ok()) return rows.error();
  std::vector<int64_t> got;
  while (rows->Next()) got.push_back(rows->Get(0).i);
  return got;
}

// A derived table of ids 1 to 5 (no table of the tests' schema needed).
const std::string kFive =
    "(SELECT 1 AS id UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
    "SELECT 5) AS five";

TEST(WaveDb, BranchesShareOneLookupByKeyOnTheServer) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  KeyLookup lookup("id", [](size_t n) { return LookupText(kFive, n); });
  KeyLookupExecutor exec(lookup, db);
  const Context call = util::WithCallScope(Context::Background());
  Result<std::vector<int64_t>> a = util::NotRead(), b = util::NotRead();
  Together([&] { a = ReadIds(exec, call, kFive, {4, 2, 9}); },
           [&] { b = ReadIds(exec, call, kFive, {2, 5}); });
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  std::sort(a->begin(), a->end());
  EXPECT_EQ(*a, (std::vector<int64_t>{2, 4}));
  std::sort(b->begin(), b->end());
  EXPECT_EQ(*b, (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_EQ(pool->GetStats().open, 1) << "one statement, on one connection";
}

// 64 calls at once on a pool of four, each a wave of three branches sharing
// one lookup (the lookup shared by all the calls) beside a statement of its
// own: each branch gets its own rows, the pool never opens more than four and
// is left with nothing in use or waiting.
TEST(WaveDb, SixtyFourCallsSharingLookupsOnASmallPoolAllFinish) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"), PoolLimits{.max_open = 4});
  MysqlExecutor db(pool);
  KeyLookup lookup("id", [](size_t n) { return LookupText(kFive, n); });
  KeyLookupExecutor exec(lookup, db);
  const std::vector<std::vector<int64_t>> asks = {{1, 3, 7}, {3, 5}, {2}};
  const std::vector<std::vector<int64_t>> rows = {{1, 3}, {3, 5}, {2}};
  const CallsAtOnce seen = RunCallsAtOnce(*pool, [&](int c) {
    const Context call = util::WithCallScope(Context::Background());
    std::vector<Result<std::vector<int64_t>>> got(asks.size(), util::NotRead());
    Result<int64_t> own = util::NotRead();
    std::vector<std::function<void()>> branches;
    for (size_t i = 0; i < asks.size(); ++i) {
      branches.emplace_back([&, i] { got[i] = ReadIds(exec, call, kFive, asks[i]); });
    }
    branches.emplace_back([&] { own = QueryInt(db, call, "SELECT ? + 1", {int64_t{c}}); });
    util::RunTogether(branches);
    bool all = own.ok() && *own == c + 1;
    for (size_t i = 0; i < asks.size(); ++i) {
      if (!got[i].ok()) return false;
      std::sort(got[i]->begin(), got[i]->end());
      all = all && *got[i] == rows[i];
    }
    return all;
  });
  EXPECT_EQ(seen.answered, kCalls * kRounds);
  EXPECT_LE(seen.most_open, 4);
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_EQ(pool->GetStats().waiting, 0);
}

TEST(WaveDb, AFailingSharedReadFailsEachBranchWithTheErrorOfItsOwn) {
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  const std::string from = "no_such_table_of_lookups";
  KeyLookup lookup("id", [&](size_t n) { return LookupText(from, n); });
  KeyLookupExecutor exec(lookup, db);
  const Context call = util::WithCallScope(Context::Background());
  const Result<std::vector<int64_t>> alone = ReadIds(db, call, from, {1});
  ASSERT_THAT(alone, HasErrorText(::testing::HasSubstr("no_such_table_of_lookups")));
  Result<std::vector<int64_t>> a = util::NotRead(), b = util::NotRead();
  Together([&] { a = ReadIds(exec, call, from, {1}); },
           [&] { b = ReadIds(exec, call, from, {2, 3}); });
  EXPECT_THAT(a, HasErrorText(alone.error().Text()));
  EXPECT_THAT(b, HasErrorText(alone.error().Text()));
  EXPECT_EQ(pool->GetStats().in_use, 0);
  const int open = pool->GetStats().open;
  ASSERT_THAT(ReadIds(db, call, kFive, {1}), IsOk());
  EXPECT_EQ(pool->GetStats().open, open) << "the failed statement's connection is reused";
}

TEST(WaveDb, ATimedOutSharedReadTimesOutEachBranchAndLeavesNoConnectionHalfRead) {
  SlowServer server;
  testenv::TcpForwarder& slow = server.forwarder;
  std::shared_ptr<Pool>& slow_pool = server.pool;
  MysqlExecutor& slow_db = server.db;
  KeyLookup lookup("id", [](size_t n) { return LookupText(kFive, n); });
  KeyLookupExecutor exec(lookup, slow_db);
  slow.Freeze();
  const Context call = util::WithCallScope(Context::Background());
  Result<std::vector<int64_t>> a = util::NotRead(), b = util::NotRead();
  Together([&] { a = ReadIds(exec, call, kFive, {1}); },
           [&] { b = ReadIds(exec, call, kFive, {2}); });
  const auto timed_out = [](const Result<std::vector<int64_t>>& r) {
    const MysqlError* cause = r.ok() ? nullptr : r.error().As<MysqlError>();
    return cause != nullptr && cause->TimedOut();
  };
  EXPECT_TRUE(timed_out(a));
  EXPECT_TRUE(timed_out(b));
  EXPECT_EQ(slow_pool->GetStats().in_use, 0);
  EXPECT_EQ(slow_pool->GetStats().open, 0) << "the half-read connection was closed";
  slow.Thaw();
  Result<std::vector<int64_t>> back = ReadIds(slow_db, Context::Background(), kFive, {3});
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, (std::vector<int64_t>{3}));
}

// A lookup alone in its wave, read row by row, streams as outside a wave:
// timed out, its branch fails with the time-out, its sink is given no row,
// the other branch finishes, and the half-read connection is closed.
TEST(WaveDb, ALoneLookupReadRowByRowThatTimesOutLeavesNoConnectionHalfRead) {
  SlowServer server;
  testenv::TcpForwarder& slow = server.forwarder;
  KeyLookup lookup("id", [](size_t n) { return LookupText(kFive, n); });
  KeyLookupExecutor exec(lookup, server.db);
  auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
  MysqlExecutor db(pool);
  struct Counting final : quelm::RowSink {
    void Begin(const std::shared_ptr<const quelm::ColumnSet>&) override { rows = 0; }
    bool Row(std::span<const quelm::Cell>) override {
      ++rows;
      return true;
    }
    int rows = 0;
  } sink;
  slow.Freeze();
  const Context call = util::WithCallScope(Context::Background());
  const std::vector<Value> keys = {int64_t{1}, int64_t{2}};
  Error streamed;
  Result<int64_t> other = util::NotRead();
  Together([&] { streamed = exec.QueryEachContext(call, LookupText(kFive, 2), keys, sink); },
           [&] { other = QueryInt(db, call, "SELECT 5"); });
  const MysqlError* cause = streamed.As<MysqlError>();
  EXPECT_TRUE(cause != nullptr && cause->TimedOut()) << streamed.Text();
  EXPECT_EQ(sink.rows, 0);
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(*other, 5);
  EXPECT_EQ(server.pool->GetStats().in_use, 0);
  EXPECT_EQ(server.pool->GetStats().open, 0) << "the half-read connection was closed";
  slow.Thaw();
  Result<std::vector<int64_t>> back = ReadIds(server.db, Context::Background(), kFive, {3});
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, (std::vector<int64_t>{3}));
}

// A call cancelled while a branch still reads: gathered, the shared read
// waits for that branch and is never sent; under a plain Together the first
// branch's lookup went at once and is answered. Either way the lookup asked
// after the cancellation sends nothing and no connection is left in use.
TEST(WaveDb, ACancelledCallSendsNoSharedRead) {
  for (const bool gathered : {true, false}) {
    SCOPED_TRACE(gathered ? "gathered" : "plain");
    auto pool = MustOpen(testenv::MysqlDsn("zorvan"));
    MysqlExecutor db(pool);
    KeyLookup lookup("id", [](size_t n) { return LookupText(kFive, n); });
    KeyLookupExecutor exec(lookup, db);
    std::pair<Context, Context::Canceller> cancellable = Context::Background().WithCancel();
    const Context::Canceller cancel = cancellable.second;
    const Context call = util::WithCallScope(cancellable.first);
    Result<std::vector<int64_t>> a = util::NotRead(), b = util::NotRead();
    const std::function<void()> branches[] = {
        [&] { a = ReadIds(exec, call, kFive, {1}); },
        [&] {
          // Still reading when the first waits for the shared read.
          ASSERT_THAT(ReadIds(db, call, "(SELECT SLEEP(0.05) AS id) AS s", {0}), IsOk());
          cancel.Cancel();  // the client leaves
          b = ReadIds(exec, call, kFive, {2});
        }};
    util::RunTogether(branches, gathered);
    if (gathered) {
      EXPECT_EQ(a.error(), call.Err());
    } else {
      ASSERT_THAT(a, IsOk());
      EXPECT_EQ(*a, (std::vector<int64_t>{1}));
    }
    EXPECT_EQ(b.error(), call.Err());
    EXPECT_EQ(pool->GetStats().in_use, 0);
    const int open = pool->GetStats().open;
    ASSERT_THAT(ReadIds(db, Context::Background(), kFive, {3}), IsOk());
    EXPECT_EQ(pool->GetStats().open, open) << "the connections are reused";
  }
}

}  // namespace
}  // namespace mallsvc::orm::drivers
