// Overhead of the MySQL pool and the Redis client beside the bare C clients,
// measured in the same run against the test servers (source the servers' env).
// Prints each pair's rate ratio (ours / bare) after the usual table.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ratio_reporter.h"
#include "testing/servers.h"
#include "util/mysql_util/pool.h"
#include "util/redis_util/client.h"

namespace {

using namespace mallsvc;
using util::mysql_util::Pool;

// Both MySQL sides run this same text, so the ratio compares the two client paths. It yields one
// row of one integer column, the shape FetchOne binds.
const char* kSql = "SELECT 1";

// Needs a prepared statement with exactly one result column, since a single bind is passed.
// mysql_stmt_fetch returns 0 just for a row, so an empty result also ends the process.
int64_t FetchOne(MYSQL_STMT* stmt) {
  long long v = 0;
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &v;
  if (mysql_stmt_execute(stmt) != 0 || mysql_stmt_bind_result(stmt, &bind) != 0 ||
      mysql_stmt_fetch(stmt) != 0) {
    std::fprintf(stderr, "statement failed: %s\n", mysql_stmt_error(stmt));
    std::exit(1);
  }
  // A single fetch stops before the end-of-rows marker; freeing the result leaves the connection
  // ready for the next command.
  mysql_stmt_free_result(stmt);
  return v;
}

void BM_MysqlBare(benchmark::State& state) {
  MYSQL* m = mysql_init(nullptr);
  // Without this the client library may pick a Unix socket for the host name localhost.
  unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
  if (!mysql_real_connect(m, testenv::MysqlHost().c_str(), testenv::MysqlUser().c_str(),
                          testenv::MysqlPassword().c_str(), "zorvan", testenv::MysqlPort(), nullptr,
                          0)) {
    state.SkipWithError("no MySQL server");
    return;
  }
  // Prepared once, before the loop: the timed part is execute, bind, fetch and free.
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  mysql_stmt_prepare(stmt, kSql, std::strlen(kSql));
  for (auto _ : state) benchmark::DoNotOptimize(FetchOne(stmt));
  mysql_stmt_close(stmt);
  mysql_close(m);
}

void BM_MysqlPool(benchmark::State& state) {
  // Static, so one pool serves all the benchmark's threads and repeated runs, and opening it is
  // not timed.
  static std::shared_ptr<Pool> pool = *util::mysql_util::OpenPool(testenv::MysqlDsn("zorvan"));
  for (auto _ : state) {
    // The lease ends with each iteration, so taking and giving back a connection is part of the
    // measured cost, as is Prepare.
    auto lease = pool->Acquire(Context::Background());
    if (!lease.ok()) {
      state.SkipWithError("no MySQL server");
      return;
    }
    benchmark::DoNotOptimize(FetchOne(*(*lease)->Prepare(kSql)));
  }
}

redisContext* RedisConnect() {
  std::string addr = testenv::RedisAddr();
  size_t colon = addr.rfind(':');
  return redisConnect(addr.substr(0, colon).c_str(), std::atoi(addr.c_str() + colon + 1));
}

void BM_RedisBare(benchmark::State& state) {
  redisContext* c = RedisConnect();
  const char* argv[] = {"GET", "pools_bench:key"};
  // Byte lengths of the two words above; they must change with them.
  size_t lens[] = {3, 15};
  for (auto _ : state) {
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lens));
    if (r == nullptr) {
      state.SkipWithError("no Redis server");
      break;
    }
    freeReplyObject(r);
  }
  redisFree(c);
}

void BM_RedisClient(benchmark::State& state) {
  static auto client = util::redis_util::NewClient(testenv::RedisAddr(), "", 0);
  for (auto _ : state) {
    Result<std::string> v = client->Get(Context::Background(), "pools_bench:key");
    // A missing key is still a complete round trip, and the bare side counts its nil reply
    // likewise.
    if (!v.ok() && !v.error().Is(util::redis_util::ErrNil())) {
      state.SkipWithError("no Redis server");
      break;
    }
  }
}

// The range gives 1, 2 and 4 threads. Both sides of a pair need the same settings, because
// PrintRatios matches names by what follows the prefix, such as "/real_time/threads:2".
BENCHMARK(BM_MysqlBare)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_MysqlPool)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_RedisBare)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_RedisClient)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mallsvc::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("BM_MysqlPool", "BM_MysqlBare");
  reporter.PrintRatios("BM_RedisClient", "BM_RedisBare");
  benchmark::Shutdown();
  return 0;
}
