// The table-model template against the same statements issued directly on the
// same executor, in the same run: a whitelist `Update` (plan from the cache),
// an inferred `Insert` with its default read-back, and `Find` by key. Prints
// each pair's rates and their ratio (model / direct); the round trip
// dominates, so the ratio shows the template's own overhead.
//
// Needs the test servers (it writes rows into zorvan.zv_commodity_tag):
//   scripts/servers.sh start && source $MALL_BUILD_DIR/servers/env
//   $MALL_BUILD_DIR/bench/table_model_bench
//   scripts/servers.sh stop
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "mall/models/zorvan/zv_commodity_tag.h"
#include "orm/drivers/mysql_executor.h"
#include "testing/servers.h"
#include "util/mysql_util/pool.h"

namespace {

using namespace mallsvc;
using models::zorvan::FindZVCommodityTag;
using models::zorvan::ZVCommodityTag;
using orm::quelm::Columns;
using orm::quelm::Value;

// The static is set by a lambda on the first call, so one pool serves the model and direct runs
// alike and its opening is paid once. The executor is never deleted, so the reference stays valid
// until the process ends. A pool that can't be opened ends the process with status 1.
orm::drivers::MysqlExecutor& Db() {
  static orm::drivers::MysqlExecutor* db = [] {
    auto pool = util::mysql_util::OpenPool(testenv::MysqlDsn("zorvan"));
    if (!pool.ok()) {
      std::fprintf(stderr, "%s\n", pool.error().Text().c_str());
      std::exit(1);
    }
    return new orm::drivers::MysqlExecutor(*pool);
  }();
  return *db;
}

// The name "bench" is what the DELETE in main matches on, so the two must change together. ID,
// AppID and the remaining icon fields keep their defaults.
ZVCommodityTag NewTag() {
  ZVCommodityTag t;
  t.Name = "bench";
  t.Icon = "i.png";
  t.Remark = "r";
  t.CreatedAt = 1;
  t.UpdatedAt = 2;
  t.IconEn = "en.png";
  return t;
}

// Inserts one row on the first call and hands the same id to every later caller, so the update and
// find benchmarks all work on one row. They call it ahead of their timed loop, which keeps the
// insert out of the measurement.
uint64_t SeedRow() {
  static uint64_t id = [] {
    ZVCommodityTag t = NewTag();
    if (Error err = t.Insert(Context::Background(), Db(), Columns::Infer()); err) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      std::exit(1);
    }
    return t.ID;
  }();
  return id;
}

void BM_UpdateModel(benchmark::State& state) {
  ZVCommodityTag t = NewTag();
  t.ID = SeedRow();
  int64_t n = 0;
  for (auto _ : state) {
    // The counter gives each iteration a new value, so an update doesn't just rewrite what the
    // previous one stored.
    t.UpdatedAt = ++n;
    auto r = t.Update(Context::Background(), Db(), Columns::Whitelist({"updated_at"}));
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
  }
}

void BM_UpdateDirect(benchmark::State& state) {
  const uint64_t id = SeedRow();
  int64_t n = 0;
  for (auto _ : state) {
    // Braced initialisers are evaluated left to right, so the new `updated_at` comes first and the
    // key second, matching the placeholders.
    std::vector<Value> args{++n, id};
    auto r = Db().ExecContext(Context::Background(),
                              "UPDATE `zv_commodity_tag` SET `updated_at`=? WHERE `id`=?", args);
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
  }
}

void BM_InsertModel(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh tag for each pass carries no ID over from the row inserted before. The direct
    // version also builds its tag inside the loop, so both sides pay for it.
    ZVCommodityTag t = NewTag();
    if (Error err = t.Insert(Context::Background(), Db(), Columns::Infer()); err) {
      state.SkipWithError(err.Text().c_str());
    }
  }
}

void BM_InsertDirect(benchmark::State& state) {
  for (auto _ : state) {
    ZVCommodityTag t = NewTag();
    // The values follow the column list of the statement below. `id` and `app_id` are left out,
    // which is why they are read back afterwards.
    std::vector<Value> args{t.Name,     t.Icon,   t.Remark, t.CreatedAt, t.UpdatedAt,
                            t.IconZHTW, t.IconEn, t.IconID, t.IconTH,    t.IconPT};
    auto r = Db().ExecContext(Context::Background(),
                              "INSERT INTO `zv_commodity_tag` "
                              "(`name`,`icon`,`remark`,`created_at`,`updated_at`,`icon_zh_tw`,"
                              "`icon_en`,`icon_id`,`icon_th`,`icon_pt`) VALUES "
                              "(?,?,?,?,?,?,?,?,?,?)",
                              args);
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      // SkipWithError does not leave the loop body, and a failed result has no insert id to read.
      continue;
    }
    t.ID = static_cast<uint64_t>(r->LastInsertId().value());
    std::vector<Value> key{t.ID};
    if (Error err =
            Db().QueryRowContext(Context::Background(),
                                 "SELECT `id`,`app_id` FROM `zv_commodity_tag` WHERE `id`=?", key)
                .Scan(&t.ID, &t.AppID);
        err) {
      state.SkipWithError(err.Text().c_str());
    }
  }
}

void BM_FindModel(benchmark::State& state) {
  const uint64_t id = SeedRow();
  for (auto _ : state) {
    auto r = FindZVCommodityTag(Context::Background(), Db(), id);
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
    // Keeps the compiler from discarding a result that nothing else reads.
    benchmark::DoNotOptimize(r);
  }
}

void BM_FindDirect(benchmark::State& state) {
  const uint64_t id = SeedRow();
  for (auto _ : state) {
    std::vector<Value> key{id};
    ZVCommodityTag t;
    // Scan fills its targets by position, so with `select *` they must follow the table's column
    // order: AppID comes seventh, between UpdatedAt and IconZHTW.
    Error err = Db().QueryRowContext(Context::Background(),
                                     "select * from `zv_commodity_tag` where `id`=?", key)
                    .Scan(&t.ID, &t.Name, &t.Icon, &t.Remark, &t.CreatedAt, &t.UpdatedAt, &t.AppID,
                          &t.IconZHTW, &t.IconEn, &t.IconID, &t.IconTH, &t.IconPT);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(BM_UpdateModel);
BENCHMARK(BM_UpdateDirect);
BENCHMARK(BM_InsertModel);
BENCHMARK(BM_InsertDirect);
BENCHMARK(BM_FindModel);
BENCHMARK(BM_FindDirect);

}  // namespace

// The reporter must see the runs before it can print ratios, and the seed row must outlive them
// all, so the delete comes last.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mallsvc::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* op : {"Update", "Insert", "Find"}) {
    // Pairs are found by name: "Update" gives BM_UpdateModel and BM_UpdateDirect, so a new pair
    // needs both suffixes and an entry in the list above.
    reporter.PrintRatios(std::string("BM_") + op + "Model", std::string("BM_") + op + "Direct");
  }
  // Leave no bench rows behind.
  std::vector<Value> none;
  (void)Db().ExecContext(Context::Background(),
                         "DELETE FROM `zv_commodity_tag` WHERE `name` = 'bench'", none);
  benchmark::Shutdown();
  return 0;
}
