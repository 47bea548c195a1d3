// Database handles for the table models' database tests: one MySQL executor
// per database of the test server (testing/servers.h), opened once, and
// a fixture over a package's tables.
//
//   quelm::ContextExecutor& db = testing::TestDb("zorvan");
//   testing::MustExec(db, "TRUNCATE TABLE `zv_commodity_tag`");
//
//   class ZVCommodityTagDbTest : public orm::table::testing::TablesDbTest<Tables> {};
//   // or only some tables: TablesDbTest<orm::table::TableList<ZVCommodityTagTable>>
//   TEST_F(ZVCommodityTagDbTest, ...) { tag.Insert(ctx_, db_, Columns::Infer()); }
//
//   TEST(ZorvanSchema, DescriptorsMatchTheLiveTables) { testing::ExpectSchemaMatches<Tables>(); }
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/executor.h"
#include "orm/table/package.h"
#include "orm/table/schema_check.h"
#include "testing/matchers.h"
#include "testing/servers.h"
#include "util/mysql_util/pool.h"

namespace mallsvc::orm::table::testing {

// The executor of database `db` on the test server.
inline quelm::ContextExecutor& TestDb(const std::string& db) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<drivers::MysqlExecutor>> executors;
  std::lock_guard lock(mu);
  auto& exec = executors[db];
  if (!exec) {
    Result<std::shared_ptr<util::mysql_util::Pool>> pool =
        util::mysql_util::OpenPool(testenv::MysqlDsn(db));
    if (!pool.ok()) throw std::runtime_error(pool.error().Text());
    exec = std::make_unique<drivers::MysqlExecutor>(*pool);
  }
  return *exec;
}

// A new executor of database `db` on the test server as reached through
// 127.0.0.1:`port` (a testenv::TcpForwarder in front of it).
inline std::unique_ptr<quelm::ContextExecutor> TestDbVia(int port, const std::string& db) {
  Result<std::shared_ptr<util::mysql_util::Pool>> pool =
      util::mysql_util::OpenPool(testenv::MysqlDsn(db, "127.0.0.1", port));
  if (!pool.ok()) throw std::runtime_error(pool.error().Text());
  return std::make_unique<drivers::MysqlExecutor>(*pool);
}

// Runs `sql` and fails the current test on an error.
inline void MustExec(quelm::ContextExecutor& db, const std::string& sql,
                     std::vector<quelm::Value> args = {}) {
  Result<quelm::ExecResult> r = db.ExecContext(Context::Background(), sql, args);
  ASSERT_THAT(r, testenv::IsOk()) << sql;
}

// Fails the current test with each difference between the tables of `Tables`
// and their definitions in the package's database (orm/table/schema_check.h).
template <typename Tables>
void ExpectSchemaMatches() {
  auto diff =
      SchemaMismatches<Tables>(Context::Background(), TestDb(std::string(Tables::Package::kWord)));
  ASSERT_THAT(diff, testenv::IsOk());
  for (const std::string& d : *diff) ADD_FAILURE() << d;
}

// A database test over the tables of `Tables` (an orm::table::TableList): each
// test starts with them empty, and has a context and the executor of the
// package's database.
template <typename Tables>
class TablesDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tables::ForEach(
        [&]<typename D>() { MustExec(db_, "TRUNCATE TABLE `" + std::string(D::kTable) + "`"); });
  }

  Context ctx_ = Context::Background();
  quelm::ContextExecutor& db_ = TestDb(std::string(Tables::Package::kWord));
};

}  // namespace mallsvc::orm::table::testing
