// Database handles for the table models' database tests: one MySQL executor
// per database of the test server (util/testing/servers.h), opened once.
//
//   quelm::ContextExecutor& db = testing::TestDb("zorvan");
//   testing::MustExec(db, "TRUNCATE TABLE `zv_commodity_tag`");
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
#include "util/mysql_util/pool.h"
#include "util/testing/servers.h"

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

// Runs `sql` and fails the current test on an error.
inline void MustExec(quelm::ContextExecutor& db, const std::string& sql,
                     std::vector<quelm::Value> args = {}) {
  Result<quelm::ExecResult> r = db.ExecContext(Context::Background(), sql, args);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().Text();
}

}  // namespace mallsvc::orm::table::testing
