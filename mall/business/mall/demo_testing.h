// The demo shop (schema/demo.sql and schema/demo.redis) for end-to-end tests:
// loaded into the test servers as scripts/servers.sh loads it, and emptied
// again; and the text of one call of the service.
//
//   ClearDemo();
//   ASSERT_TRUE(LoadDemo());
//   client.Send(CallRequest("GetData", "{}", MintTestToken({10001, "demo-app-salt", "app", 1,
//   ""})));
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orm/table/db_testing.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "testing/source_dir.h"

namespace mallsvc::business::api::testing {

using testenv::SourceDir;

// Empties what the demo data fills (the demo users' rows only).
inline void ClearDemo() {
  using orm::table::testing::MustExec;
  using orm::table::testing::TestDb;
  orm::quelm::ContextExecutor& zorvan = TestDb("zorvan");
  for (const char* t :
       {"zv_commodity", "zv_commodity_property", "zv_commodity_tag", "zv_gift",
        "zv_commodity_discount", "zv_commodity_recommend", "zv_commodity_limit_activity",
        "zv_commodity_purchase_order", "zv_commodity_purchase_order_content", "zv_commodity_bundle",
        "zv_commodity_bundle_config", "zv_commodity_chip", "zv_commodity_combination"}) {
    MustExec(zorvan, std::string("TRUNCATE TABLE `") + t + "`");
  }
  for (const char* t :
       {"zv_user_index", "zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
    MustExec(zorvan,
             std::string("DELETE FROM `") + t + "` WHERE `uid` IN (0, 10001, 10002, 10003)");
  }
  MustExec(TestDb("quava"), "DELETE FROM `user_nobility` WHERE `uid` = 10001");
  for (const char* t : {"rqf_activity_discount", "rqf_group_purchase_commodity"}) {
    MustExec(TestDb("config"), std::string("TRUNCATE TABLE `") + t + "`");
  }
  testenv::RedisRaw(0, {"FLUSHDB"});
}

// Runs the statements of the file `sql` on the test server with the command-line
// client, which sends utf8mb4 whatever the locale. False on a failure.
inline bool RunSqlFile(const std::filesystem::path& sql) {
  std::string client = "mariadb --no-defaults --default-character-set=utf8mb4 ";
  if (!testenv::MysqlSocket().empty()) {
    client += "-uroot --socket='" + testenv::MysqlSocket() + "'";
  } else {
    client += "-h" + testenv::MysqlHost() + " -P" + std::to_string(testenv::MysqlPort()) + " -u'" +
              testenv::MysqlUser() + "' -p'" + testenv::MysqlPassword() + "'";
  }
  return std::system((client + " < '" + sql.string() + "'").c_str()) == 0;
}

// Loads the demo data as scripts/servers.sh does. False on a failure.
inline bool LoadDemo() {
  const std::filesystem::path root = SourceDir();
  if (!RunSqlFile(root / "schema/demo.sql")) return false;
  std::ifstream commands(root / "schema/demo.redis");
  if (!commands) return false;
  std::string line;
  while (std::getline(commands, line)) {
    std::istringstream words(line);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    if (!argv.empty()) testenv::RedisRaw(0, argv);
  }
  return true;
}

// One JSON call of `method` with the user token `token`.
inline std::string CallRequest(const std::string& method, const std::string& body,
                               const std::string& token) {
  return "POST /go/Mall/" + method +
         " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nUser-Token: " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace mallsvc::business::api::testing
