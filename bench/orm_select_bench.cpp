// The same SELECT through the relational-mapping runtime and directly through
// the MariaDB C API, against the same server in the same run: an IN list of 20
// keys over a 50-column table, every row bound into a record. Prints the
// ratio of the rates (runtime / direct, medians of five alternating rounds)
// and the CPU time per statement of each side; the target is at least 0.9.
//
// Build it optimised and run it against the private servers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build/release -j4 --target orm_select_bench
//   bash scripts/servers.sh start && source build/release/servers/env
//   build/release/bench/orm_select_bench
//   bash scripts/servers.sh stop
// It creates (and leaves) the scratch database `orm_bench`.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "orm/drivers/mysql_executor.h"
#include "orm/queries/bind.h"
#include "orm/queries/qm/qm.h"
#include "testing/servers.h"
#include "util/mysql_util/pool.h"

namespace {

using namespace mallsvc;
using orm::queries::Column;

// The ids run from 1 to kRows. KeysFor wraps by this number and steps by 50, so its 20 keys stay
// distinct only while kRows suits that step: with 500 rows, k = 0 and k = 10 would give the same
// id and the row count checks would end the run.
constexpr int kRows = 1000;
constexpr int kKeys = 20;
// Sizes the buffers of BM_Direct and the placeholders of the INSERT. The fields of Wide, the tuple
// in WideTable, the CREATE TABLE and the list of kinds are written out by hand and have to agree
// with it.
constexpr int kColumns = 50;
constexpr const char* kDb = "orm_bench";

struct WideTable;
// After `id` the types repeat every five columns, by the column's number modulo 5: 1 is a
// uint32_t, 2 a string, 3 a uint8_t, 4 an optional string (the nullable columns) and 0 an int64_t.
// Populate's switch and the kinds in BM_Direct follow the same cycle, so a changed field has to be
// changed there too.
struct Wide {
  uint64_t id = 0;
  uint32_t c01 = 0;
  std::string c02;
  uint8_t c03 = 0;
  std::optional<std::string> c04;
  int64_t c05 = 0;
  uint32_t c06 = 0;
  std::string c07;
  uint8_t c08 = 0;
  std::optional<std::string> c09;
  int64_t c10 = 0;
  uint32_t c11 = 0;
  std::string c12;
  uint8_t c13 = 0;
  std::optional<std::string> c14;
  int64_t c15 = 0;
  uint32_t c16 = 0;
  std::string c17;
  uint8_t c18 = 0;
  std::optional<std::string> c19;
  int64_t c20 = 0;
  uint32_t c21 = 0;
  std::string c22;
  uint8_t c23 = 0;
  std::optional<std::string> c24;
  int64_t c25 = 0;
  uint32_t c26 = 0;
  std::string c27;
  uint8_t c28 = 0;
  std::optional<std::string> c29;
  int64_t c30 = 0;
  uint32_t c31 = 0;
  std::string c32;
  uint8_t c33 = 0;
  std::optional<std::string> c34;
  int64_t c35 = 0;
  uint32_t c36 = 0;
  std::string c37;
  uint8_t c38 = 0;
  std::optional<std::string> c39;
  int64_t c40 = 0;
  uint32_t c41 = 0;
  std::string c42;
  uint8_t c43 = 0;
  std::optional<std::string> c44;
  int64_t c45 = 0;
  uint32_t c46 = 0;
  std::string c47;
  uint8_t c48 = 0;
  std::optional<std::string> c49;
};
struct WideTable {
  using Record = Wide;
  // Ties each SQL column name to the member that holds it, for Bind<WideTable>. Within this struct
  // the name hides the integer kColumns above.
  static constexpr auto kColumns = std::make_tuple(
      Column{"id", &Wide::id, true}, Column{"c01", &Wide::c01}, Column{"c02", &Wide::c02},
      Column{"c03", &Wide::c03}, Column{"c04", &Wide::c04}, Column{"c05", &Wide::c05},
      Column{"c06", &Wide::c06}, Column{"c07", &Wide::c07}, Column{"c08", &Wide::c08},
      Column{"c09", &Wide::c09}, Column{"c10", &Wide::c10}, Column{"c11", &Wide::c11},
      Column{"c12", &Wide::c12}, Column{"c13", &Wide::c13}, Column{"c14", &Wide::c14},
      Column{"c15", &Wide::c15}, Column{"c16", &Wide::c16}, Column{"c17", &Wide::c17},
      Column{"c18", &Wide::c18}, Column{"c19", &Wide::c19}, Column{"c20", &Wide::c20},
      Column{"c21", &Wide::c21}, Column{"c22", &Wide::c22}, Column{"c23", &Wide::c23},
      Column{"c24", &Wide::c24}, Column{"c25", &Wide::c25}, Column{"c26", &Wide::c26},
      Column{"c27", &Wide::c27}, Column{"c28", &Wide::c28}, Column{"c29", &Wide::c29},
      Column{"c30", &Wide::c30}, Column{"c31", &Wide::c31}, Column{"c32", &Wide::c32},
      Column{"c33", &Wide::c33}, Column{"c34", &Wide::c34}, Column{"c35", &Wide::c35},
      Column{"c36", &Wide::c36}, Column{"c37", &Wide::c37}, Column{"c38", &Wide::c38},
      Column{"c39", &Wide::c39}, Column{"c40", &Wide::c40}, Column{"c41", &Wide::c41},
      Column{"c42", &Wide::c42}, Column{"c43", &Wide::c43}, Column{"c44", &Wide::c44},
      Column{"c45", &Wide::c45}, Column{"c46", &Wide::c46}, Column{"c47", &Wide::c47},
      Column{"c48", &Wide::c48}, Column{"c49", &Wide::c49});
};
// Ends the whole process with status 1, so a failure on either side leaves no ratio printed.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "orm_select_bench: %s\n", what.c_str());
  std::exit(1);
}

// The keys of iteration `n`: 20 distinct ids spread over the table.
std::array<uint64_t, kKeys> KeysFor(uint64_t n) {
  std::array<uint64_t, kKeys> keys{};
  // For n = 0 the keys are 1, 51, ..., 951; for n = 1 they are 8, 58, ..., 958; for n = 142 the
  // first is 995 and the second wraps to 45. The offsets 0 to 950 differ modulo 1000, so no key
  // repeats within a statement. Both sides count n from 0, so they ask for the same keys in the
  // same order.
  for (int k = 0; k < kKeys; ++k) keys[k] = (n * 7 + static_cast<uint64_t>(k) * 50) % kRows + 1;
  return keys;
}

// For statements that return no rows to read; a failure ends the run with the statement's text and
// the error.
void Exec(orm::drivers::MysqlExecutor& db, const std::string& sql,
          std::vector<orm::quelm::Value> args = {}) {
  auto r = db.ExecContext(Context::Background(), sql, args);
  if (!r.ok()) Die(sql + ": " + r.error().Text());
}

// Creates the scratch database and fills the table once.
void Populate() {
  // The first pool names another database because kDb may not exist yet on a new server; the pool
  // on kDb can be opened only after the CREATE DATABASE.
  auto admin = util::mysql_util::OpenPool(testenv::MysqlDsn("zorvan"));
  if (!admin.ok()) Die(admin.error().Text());
  orm::drivers::MysqlExecutor adb(*admin);
  Exec(adb, std::string("CREATE DATABASE IF NOT EXISTS `") + kDb + "` CHARACTER SET utf8mb4");
  auto pool = util::mysql_util::OpenPool(testenv::MysqlDsn(kDb));
  if (!pool.ok()) Die(pool.error().Text());
  orm::drivers::MysqlExecutor db(*pool);
  // Removes the table of an earlier run, since the CREATE TABLE below has no IF NOT EXISTS and the
  // same primary keys 1 to 1000 are inserted again.
  Exec(db, "DROP TABLE IF EXISTS wide");
  Exec(
      db,
      "CREATE TABLE wide (id BIGINT UNSIGNED PRIMARY KEY, c01 INT UNSIGNED NOT NULL, c02 "
      "VARCHAR(32) NOT NULL, c03 TINYINT UNSIGNED NOT NULL, c04 VARCHAR(32) NULL, c05 BIGINT NOT "
      "NULL, c06 INT UNSIGNED NOT NULL, c07 VARCHAR(32) NOT NULL, c08 TINYINT UNSIGNED NOT NULL, "
      "c09 VARCHAR(32) NULL, c10 BIGINT NOT NULL, c11 INT UNSIGNED NOT NULL, c12 VARCHAR(32) NOT "
      "NULL, c13 TINYINT UNSIGNED NOT NULL, c14 VARCHAR(32) NULL, c15 BIGINT NOT NULL, c16 INT "
      "UNSIGNED NOT NULL, c17 VARCHAR(32) NOT NULL, c18 TINYINT UNSIGNED NOT NULL, c19 VARCHAR(32) "
      "NULL, c20 BIGINT NOT NULL, c21 INT UNSIGNED NOT NULL, c22 VARCHAR(32) NOT NULL, c23 TINYINT "
      "UNSIGNED NOT NULL, c24 VARCHAR(32) NULL, c25 BIGINT NOT NULL, c26 INT UNSIGNED NOT NULL, "
      "c27 VARCHAR(32) NOT NULL, c28 TINYINT UNSIGNED NOT NULL, c29 VARCHAR(32) NULL, c30 BIGINT "
      "NOT NULL, c31 INT UNSIGNED NOT NULL, c32 VARCHAR(32) NOT NULL, c33 TINYINT UNSIGNED NOT "
      "NULL, c34 VARCHAR(32) NULL, c35 BIGINT NOT NULL, c36 INT UNSIGNED NOT NULL, c37 VARCHAR(32) "
      "NOT NULL, c38 TINYINT UNSIGNED NOT NULL, c39 VARCHAR(32) NULL, c40 BIGINT NOT NULL, c41 INT "
      "UNSIGNED NOT NULL, c42 VARCHAR(32) NOT NULL, c43 TINYINT UNSIGNED NOT NULL, c44 VARCHAR(32) "
      "NULL, c45 BIGINT NOT NULL, c46 INT UNSIGNED NOT NULL, c47 VARCHAR(32) NOT NULL, c48 TINYINT "
      "UNSIGNED NOT NULL, c49 VARCHAR(32) NULL)");
  // The INSERT names no columns, so the 50 arguments have to come in the order of the CREATE
  // TABLE, the id first.
  std::string insert = "INSERT INTO wide VALUES (?";
  for (int c = 1; c < kColumns; ++c) insert += ",?";
  insert += ")";
  for (int row = 1; row <= kRows; ++row) {
    Wide w;
    w.id = static_cast<uint64_t>(row);
    std::vector<orm::quelm::Value> args;
    args.emplace_back(w.id);
    for (int c = 1; c < kColumns; ++c) {
      // Picks a value that fits the column's type, by the same cycle of five as in Wide.
      switch (c % 5) {
        case 0:
          // The braces make the product an int64_t, so the argument is a signed 64-bit value like
          // the column: row 2, c05 gives 2000006 - 5 = 2000001.
          args.emplace_back(int64_t{row} * 1000003 - c);
          break;
        case 1:
          args.emplace_back(static_cast<uint64_t>(row * 31 + c));
          break;
        case 2:
          args.emplace_back("value-" + std::to_string(row) + "-" + std::to_string(c));
          break;
        case 3:
          // The remainder keeps the value within TINYINT UNSIGNED: row 250, c08 gives 258 % 256 =
          // 2.
          args.emplace_back(static_cast<uint64_t>((row + c) % 256));
          break;
        default:
          // One row in three holds NULL in a given nullable column, so both branches of the
          // optional fields are taken: for c04, row 2 gives 6 % 3 = 0 and a NULL, row 1 gives
          // "maybe-4".
          if ((row + c) % 3 == 0) {
            args.emplace_back();
          } else {
            args.emplace_back("maybe-" + std::to_string(c));
          }
      }
    }
    Exec(db, insert, args);
  }
}

// The ids are placeholders, so the text stays the same and one prepared statement serves every
// iteration. SELECT * returns the columns in table order, which is why BM_Direct can use a
// column's number as the index into its buffers.
std::string InSql() {
  std::string sql = "SELECT * FROM `wide` WHERE (`wide`.`id` IN (";
  for (int k = 0; k < kKeys; ++k) sql += k ? ",?" : "?";
  return sql + "));";
}

// Direct: one connection, one prepared statement, typed result buffers bound
// once, each row copied into a new record.
void BM_Direct(benchmark::State& state) {
  MYSQL* m = mysql_init(nullptr);
  // Asks for TCP even when the host is "localhost", for which the client library would otherwise
  // take the Unix socket. Options count only if set before mysql_real_connect.
  unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, testenv::MysqlHost().c_str(), testenv::MysqlUser().c_str(),
                          testenv::MysqlPassword().c_str(), kDb, testenv::MysqlPort(), nullptr,
                          0)) {
    Die(mysql_error(m));
  }
  const std::string sql = InSql();
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  // Prepared before the timed loop, so the direct side pays for execution and fetching only.
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) Die(mysql_stmt_error(stmt));

  // Only two differences matter to the binding below: text or number, and signed or not. The
  // unsigned kinds all arrive as 64-bit numbers and are narrowed when copied into the record.
  enum Kind { kU64, kI64, kU32, kStr, kU8, kNStr };
  const Kind kinds[kColumns] = {kU64, kU32, kStr, kU8, kNStr, kI64, kU32, kStr, kU8, kNStr,
                                kI64, kU32, kStr, kU8, kNStr, kI64, kU32, kStr, kU8, kNStr,
                                kI64, kU32, kStr, kU8, kNStr, kI64, kU32, kStr, kU8, kNStr,
                                kI64, kU32, kStr, kU8, kNStr, kI64, kU32, kStr, kU8, kNStr,
                                kI64, kU32, kStr, kU8, kNStr, kI64, kU32, kStr, kU8, kNStr};
  union Num {
    long long i;
    unsigned long long u;
  };
  Num v[kColumns];
  // A VARCHAR(32) in utf8mb4 takes at most 32 * 4 = 128 bytes, so a value fits whole. No
  // terminating zero is needed, because the length comes from `len`.
  std::array<std::array<char, 128>, kColumns> s;
  unsigned long len[kColumns];
  my_bool is_null[kColumns];
  MYSQL_BIND res[kColumns];
  // The members not set below have to be zero, as the library reads the whole structure.
  std::memset(res, 0, sizeof res);
  for (int c = 0; c < kColumns; ++c) {
    // The library keeps these addresses and writes through them at each fetch, so the arrays have
    // to outlive the statement's use and must not move.
    res[c].is_null = &is_null[c];
    res[c].length = &len[c];
    if (kinds[c] == kStr || kinds[c] == kNStr) {
      res[c].buffer_type = MYSQL_TYPE_STRING;
      res[c].buffer = s[c].data();
      res[c].buffer_length = s[c].size();
    } else {
      res[c].buffer_type = MYSQL_TYPE_LONGLONG;
      res[c].buffer = &v[c];
      res[c].is_unsigned = kinds[c] != kI64;
    }
  }
  if (mysql_stmt_bind_result(stmt, res) != 0) Die(mysql_stmt_error(stmt));

  unsigned long long params[kKeys];
  MYSQL_BIND pb[kKeys];
  std::memset(pb, 0, sizeof pb);
  for (int k = 0; k < kKeys; ++k) {
    pb[k].buffer_type = MYSQL_TYPE_LONGLONG;
    // The binding points at `params`, so each iteration only copies new keys into that array
    // before executing.
    pb[k].buffer = &params[k];
    pb[k].is_unsigned = 1;
  }
  uint64_t n = 0;
  size_t rows_read = 0;
  for (auto _ : state) {
    auto keys = KeysFor(n++);
    std::copy(keys.begin(), keys.end(), params);
    if (mysql_stmt_bind_param(stmt, pb) != 0 || mysql_stmt_execute(stmt) != 0) {
      Die(mysql_stmt_error(stmt));
    }
    std::vector<std::unique_ptr<Wide>> out;
    int rc;
    // Both results mean that a row was fetched. MYSQL_NO_DATA ends the loop normally, and 1 is an
    // error, told apart after the loop. The rows are not stored on the client first, so they are
    // read to the end before the statement runs again.
    while ((rc = mysql_stmt_fetch(stmt)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      auto w = std::make_unique<Wide>();
      Wide& rec = *w;
      rec.id = v[0].u;
      rec.c01 = static_cast<uint32_t>(v[1].u);
      rec.c02.assign(s[2].data(), len[2]);
      rec.c03 = static_cast<uint8_t>(v[3].u);
      // For a NULL only the indicator counts; the buffer and length are not to be read as a value.
      // The other nullable columns, each fifth one from here, are handled alike.
      if (is_null[4]) {
        rec.c04.reset();
      } else {
        rec.c04.emplace(s[4].data(), len[4]);
      }
      rec.c05 = v[5].i;
      rec.c06 = static_cast<uint32_t>(v[6].u);
      rec.c07.assign(s[7].data(), len[7]);
      rec.c08 = static_cast<uint8_t>(v[8].u);
      if (is_null[9]) {
        rec.c09.reset();
      } else {
        rec.c09.emplace(s[9].data(), len[9]);
      }
      rec.c10 = v[10].i;
      rec.c11 = static_cast<uint32_t>(v[11].u);
      rec.c12.assign(s[12].data(), len[12]);
      rec.c13 = static_cast<uint8_t>(v[13].u);
      if (is_null[14]) {
        rec.c14.reset();
      } else {
        rec.c14.emplace(s[14].data(), len[14]);
      }
      rec.c15 = v[15].i;
      rec.c16 = static_cast<uint32_t>(v[16].u);
      rec.c17.assign(s[17].data(), len[17]);
      rec.c18 = static_cast<uint8_t>(v[18].u);
      if (is_null[19]) {
        rec.c19.reset();
      } else {
        rec.c19.emplace(s[19].data(), len[19]);
      }
      rec.c20 = v[20].i;
      rec.c21 = static_cast<uint32_t>(v[21].u);
      rec.c22.assign(s[22].data(), len[22]);
      rec.c23 = static_cast<uint8_t>(v[23].u);
      if (is_null[24]) {
        rec.c24.reset();
      } else {
        rec.c24.emplace(s[24].data(), len[24]);
      }
      rec.c25 = v[25].i;
      rec.c26 = static_cast<uint32_t>(v[26].u);
      rec.c27.assign(s[27].data(), len[27]);
      rec.c28 = static_cast<uint8_t>(v[28].u);
      if (is_null[29]) {
        rec.c29.reset();
      } else {
        rec.c29.emplace(s[29].data(), len[29]);
      }
      rec.c30 = v[30].i;
      rec.c31 = static_cast<uint32_t>(v[31].u);
      rec.c32.assign(s[32].data(), len[32]);
      rec.c33 = static_cast<uint8_t>(v[33].u);
      if (is_null[34]) {
        rec.c34.reset();
      } else {
        rec.c34.emplace(s[34].data(), len[34]);
      }
      rec.c35 = v[35].i;
      rec.c36 = static_cast<uint32_t>(v[36].u);
      rec.c37.assign(s[37].data(), len[37]);
      rec.c38 = static_cast<uint8_t>(v[38].u);
      if (is_null[39]) {
        rec.c39.reset();
      } else {
        rec.c39.emplace(s[39].data(), len[39]);
      }
      rec.c40 = v[40].i;
      rec.c41 = static_cast<uint32_t>(v[41].u);
      rec.c42.assign(s[42].data(), len[42]);
      rec.c43 = static_cast<uint8_t>(v[43].u);
      if (is_null[44]) {
        rec.c44.reset();
      } else {
        rec.c44.emplace(s[44].data(), len[44]);
      }
      rec.c45 = v[45].i;
      rec.c46 = static_cast<uint32_t>(v[46].u);
      rec.c47.assign(s[47].data(), len[47]);
      rec.c48 = static_cast<uint8_t>(v[48].u);
      if (is_null[49]) {
        rec.c49.reset();
      } else {
        rec.c49.emplace(s[49].data(), len[49]);
      }
      out.push_back(std::move(w));
    }
    if (rc == 1) Die(mysql_stmt_error(stmt));
    // Releases the result so that the statement can be executed again on this connection.
    mysql_stmt_free_result(stmt);
    rows_read += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Each key exists exactly once, so every statement must yield 20 rows: 1,000 iterations make
  // 20,000. This catches a side that looks fast because it reads too little.
  if (rows_read != static_cast<size_t>(kKeys) * state.iterations()) Die("direct: wrong row count");
  // An item is one statement, not one row, so the reported rate is statements per second.
  state.SetItemsProcessed(state.iterations());
  mysql_stmt_close(stmt);
  mysql_close(m);
}

// Runtime: the pool, the query mods, the builder, the MySQL executor and the
// binder into records, as a table model's `All` with a where-helper IN does.
void BM_Runtime(benchmark::State& state) {
  // Opened at the first call and kept for later rounds, while BM_Direct connects anew at each
  // call; either way connecting lies outside the timed loop.
  static std::shared_ptr<util::mysql_util::Pool> pool = [] {
    auto p = util::mysql_util::OpenPool(testenv::MysqlDsn(kDb));
    if (!p.ok()) Die(p.error().Text());
    return *p;
  }();
  orm::drivers::MysqlExecutor db(pool);
  const Context ctx = Context::Background();
  uint64_t n = 0;
  size_t rows_read = 0;
  for (auto _ : state) {
    auto keys = KeysFor(n++);
    // Building the arguments and the query is inside the loop on purpose of the comparison: it is
    // part of what the runtime costs per statement.
    std::vector<orm::quelm::Value> args(keys.begin(), keys.end());
    orm::queries::Query q;
    orm::queries::SetDialect(&q, &orm::drivers::kMysqlDialect);
    // A single ? stands for the whole list here, where InSql writes out twenty.
    orm::queries::qm::Apply(&q, {orm::queries::qm::WhereIn("`wide`.`id` IN ?", std::move(args)),
                                 orm::queries::qm::From("`wide`")});
    std::vector<std::unique_ptr<Wide>> out;
    if (Error err = orm::queries::Bind<WideTable>(q, ctx, db, &out); err) Die(err.Text());
    rows_read += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  if (rows_read != static_cast<size_t>(kKeys) * state.iterations()) Die("runtime: wrong row count");
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Has to come before the benchmarks run, since both sides connect to kDb and read the table it
  // fills.
  Populate();
  // Alternate the two sides so that drift of the machine hits both alike.
  for (int round = 1; round <= 5; ++round) {
    std::string r = "/round:" + std::to_string(round);
    // Rates go by wall-clock time, because a statement spends part of its time waiting for the
    // server, which the CPU time of this process would leave out.
    benchmark::RegisterBenchmark(("BM_Direct" + r).c_str(), BM_Direct)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark(("BM_Runtime" + r).c_str(), BM_Runtime)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  mallsvc::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rounds of a side are one group: the medians of the five rounds.
  const double ratio = reporter.PrintRatios("BM_Runtime", "BM_Direct");
  // The target is only printed: a ratio below 0.9 still ends with status 0.
  std::printf("ratio runtime/direct: %.3f (target >= 0.9)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
