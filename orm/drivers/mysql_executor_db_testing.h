// The scratch database and tables of the MySQL executor's tests, and their
// fixture: a pool on the scratch database, fresh tables for every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/fake_executor.h"
#include "orm/queries/bind.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/qmhelper/qmhelper.h"
#include "orm/types/decimal.h"
#include "testing/matchers.h"
#include "testing/servers.h"

namespace mallsvc::orm::drivers {

using quelm::Value;
using queries::Column;
using queries::Query;
using util::mysql_util::OpenPool;
using util::mysql_util::Pool;

// SetUp drops and recreates the tables in this database, so two test processes that share a server
// would destroy each other's rows.
inline constexpr const char* kScratchDb = "orm_db_test";

// Throws instead of asserting because gtest's ASSERT macros only compile in functions that return
// void.
inline std::shared_ptr<Pool> MustOpen(const std::string& dsn) {
  Result<std::shared_ptr<Pool>> pool = OpenPool(dsn);
  if (!pool.ok()) throw std::runtime_error(pool.error().Text());
  return *pool;
}

// Runs `sql` and fails the test on an error.
inline void MustExec(quelm::ContextExecutor& db, const std::string& sql,
                     std::vector<Value> args = {}) {
  Result<quelm::ExecResult> r = db.ExecContext(Context::Background(), sql, args);
  // ASSERT leaves only this function: the caller runs on after a failed statement unless it checks
  // for a fatal failure itself.
  ASSERT_THAT(r, testenv::IsOk()) << sql;
}

// One row of the scratch table `kinds`.
struct KindsTable;
struct Kinds {
  using Descriptor = KindsTable;
  int64_t id = 0;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  types::Decimal dec;
  std::string txt;
  std::string blob;
  std::optional<int64_t> n_int;
  std::optional<std::string> n_txt;
  types::NullDecimal n_dec;
};
struct KindsTable {
  using Record = Kinds;
  // The position of a column matters here: Insert picks values by index, with `id` at 0 and
  // `n_dec` at 15. Two fields are stored under other names, `dec` as `amount` and `blob` as `bin`.
  static constexpr auto kColumns = std::make_tuple(
      Column{"id", &Kinds::id, true}, Column{"i8", &Kinds::i8}, Column{"u8", &Kinds::u8},
      Column{"i16", &Kinds::i16}, Column{"u16", &Kinds::u16}, Column{"i32", &Kinds::i32},
      Column{"u32", &Kinds::u32}, Column{"i64", &Kinds::i64}, Column{"u64", &Kinds::u64},
      Column{"f64", &Kinds::f64}, Column{"amount", &Kinds::dec}, Column{"txt", &Kinds::txt},
      Column{"bin", &Kinds::blob}, Column{"n_int", &Kinds::n_int}, Column{"n_txt", &Kinds::n_txt},
      Column{"n_dec", &Kinds::n_dec});
};

struct OrderTable;
struct Order {
  using Descriptor = OrderTable;
  uint64_t id = 0;
  uint64_t cid = 0;
  // Wider than its column, which is INT UNSIGNED, so a value above 4294967295 does not fit in the
  // table.
  uint64_t join_num = 0;
};
struct OrderTable {
  using Record = Order;
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &Order::id, true}, Column{"cid", &Order::cid},
                      Column{"join_num", &Order::join_num});
};

// A record whose field cannot hold NULL.
struct Plain {
  // Named like the nullable `n_txt` of `kinds`, where Kinds uses an optional; a plain string has
  // no state for NULL.
  std::string n_txt;
};
struct PlainTable {
  using Record = Plain;
  static constexpr auto kColumns = std::make_tuple(Column{"n_txt", &Plain::n_txt});
};

class MysqlExecutorTest : public ::testing::Test {
 protected:
  // Runs once, before the first test, and connects to another database because the scratch one may
  // not exist yet.
  static void SetUpTestSuite() {
    auto admin = MustOpen(testenv::MysqlDsn("zorvan"));
    MysqlExecutor db(admin);
    MustExec(db, std::string("CREATE DATABASE IF NOT EXISTS `") + kScratchDb +
                     "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  }

  // Tables are dropped before a test, not after it, so the last test's rows stay behind for
  // inspection. Recreating them also restarts the generated ids at 1.
  void SetUp() override {
    pool_ = MustOpen(testenv::MysqlDsn(kScratchDb));
    db_ = std::make_unique<MysqlExecutor>(pool_);
    MustExec(*db_, "DROP TABLE IF EXISTS kinds");
    // The scales differ: `amount` keeps 4 decimals and `n_dec` 6, so 1.23456 is stored as 1.2346
    // in the first and 1.234560 in the second.
    MustExec(*db_,
             "CREATE TABLE kinds (id BIGINT AUTO_INCREMENT PRIMARY KEY, i8 TINYINT NOT NULL, "
             "u8 TINYINT UNSIGNED NOT NULL, i16 SMALLINT NOT NULL, u16 SMALLINT UNSIGNED NOT NULL, "
             "i32 INT NOT NULL, u32 INT UNSIGNED NOT NULL, i64 BIGINT NOT NULL, "
             "u64 BIGINT UNSIGNED NOT NULL, f64 DOUBLE NOT NULL, amount DECIMAL(30,4) NOT NULL, "
             "txt VARCHAR(255) NOT NULL, bin LONGBLOB NOT NULL, n_int BIGINT NULL, "
             "n_txt VARCHAR(64) NULL, n_dec DECIMAL(10,6) NULL)");
    MustExec(*db_, "DROP TABLE IF EXISTS orders");
    MustExec(*db_,
             "CREATE TABLE orders (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, "
             "cid BIGINT UNSIGNED NOT NULL, join_num INT UNSIGNED NOT NULL)");
  }

  // Only builds the query; the dialect is set before the mods are applied.
  Query NewQuery(std::initializer_list<queries::qm::QueryMod> mods) {
    Query q;
    queries::SetDialect(&q, &kMysqlDialect);
    queries::qm::Apply(&q, mods);
    return q;
  }

  // Inserts one row of kinds from `k` (id generated) and returns the id.
  int64_t Insert(const Kinds& k) {
    std::vector<int> paths;
    // Indexes 1 to 15 of kColumns skip `id` and give 15 values, in the order of the column list
    // and its 15 placeholders below. A new column has to be added in all of these places.
    for (int i = 1; i < 16; ++i) paths.push_back(i);
    std::vector<Value> args = queries::ValuesFromMapping(k, paths);
    Result<quelm::ExecResult> r = db_->ExecContext(
        ctx_,
        "INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,bin,n_int,n_txt,n_dec) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        args);
    EXPECT_THAT(r, testenv::IsOk());
    // 0 marks the failure, since generated ids start at 1.
    if (!r.ok()) return 0;
    EXPECT_EQ(*r->RowsAffected(), 1);
    return *r->LastInsertId();
  }

  Kinds Find(int64_t id) {
    Kinds k;
    Query q = queries::Raw("select * from `kinds` where `id`=?", {id});
    Error err = queries::Bind(q, ctx_, *db_, &k);
    // A failure is recorded but `k` is still returned, so its fields may then be mere defaults.
    EXPECT_THAT(err, testenv::IsOk());
    return k;
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<Pool> pool_;
  // Declared after `pool_`, so it is destroyed first.
  std::unique_ptr<MysqlExecutor> db_;
};

}  // namespace mallsvc::orm::drivers
