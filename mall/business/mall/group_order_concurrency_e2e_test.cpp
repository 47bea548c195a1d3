// Many simultaneous checks of one group-purchase invitation against the real
// `mall` binary on the demo shop: the participant line moves from invited (1)
// to taken part (2) by one statement only, every caller gets an answer that
// fits the state it read, and a line that someone else moved meanwhile keeps
// the state it was given.
//
// A trigger on the participant lines logs every row that an UPDATE changes
// (old and new `valid`), so the test counts the writes that hit the row. A
// second session can hold the row's lock, so that every check reads the line
// as invited before any of them writes.
#include <gtest/gtest.h>
#include <mysql.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "mall/business/mall/demo_testing.h"
#include "orm/table/db_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/matchers.h"
#include "testing/servers.h"

namespace mallsvc::business::api {
namespace {

using testenv::IsOk;

namespace json = boost::json;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;

constexpr int kClients = 32;
constexpr uint64_t kLineId = 1;  // 10001's line in order 1 (demo data)
const char* const kLineWhere = "`order_id` = 1 AND `uid` = 10001";

// One session of its own on the test server (raw client API), for holding a
// row lock across statements.
class Session {
 public:
  Session() : m_(mysql_init(nullptr)) {
    connected_ =
        mysql_real_connect(m_, testenv::MysqlHost().c_str(), testenv::MysqlUser().c_str(),
                           testenv::MysqlPassword().c_str(), "zorvan",
                           static_cast<unsigned>(testenv::MysqlPort()), nullptr, 0) != nullptr;
  }
  ~Session() { mysql_close(m_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool connected() const { return connected_; }
  // Runs `sql`, reading and dropping any result. Fails the test on an error.
  void Run(const std::string& sql) {
    ASSERT_EQ(mysql_real_query(m_, sql.data(), sql.size()), 0) << sql << ": " << mysql_error(m_);
    if (MYSQL_RES* res = mysql_store_result(m_)) mysql_free_result(res);
  }

 private:
  MYSQL* m_;
  bool connected_ = false;
};

uint64_t LineState() {
  uint64_t valid = 0;
  Error err = TestDb("zorvan")
                  .QueryRowContext(Context::Background(),
                                   std::string("SELECT `valid` FROM "
                                               "`zv_commodity_purchase_order_content` WHERE ") +
                                       kLineWhere,
                                   {})
                  .Scan(&valid);
  EXPECT_THAT(err, IsOk());
  return valid;
}

// The logged changes of the line as "old>new", in order.
std::vector<std::string> LineWrites() {
  Result<orm::quelm::Rows> rows = TestDb("zorvan").QueryContext(
      Context::Background(),
      "SELECT `old_valid`, `new_valid` FROM `zv_test_line_writes` WHERE `line_id` = ? ORDER BY "
      "`seq`",
      std::vector<orm::quelm::Value>{kLineId});
  EXPECT_THAT(rows, IsOk());
  std::vector<std::string> out;
  if (!rows.ok()) return out;
  while (rows->Next()) {
    uint64_t before = 0, after = 0;
    EXPECT_THAT(rows->Scan(&before, &after), IsOk());
    out.push_back(std::to_string(before) + ">" + std::to_string(after));
  }
  return out;
}

// Updates of participant lines that the test server is running (behind the
// row lock, they wait for it).
int LineUpdatesRunning() {
  uint64_t n = 0;
  Error err = TestDb("zorvan")
                  .QueryRowContext(Context::Background(),
                                   "SELECT COUNT(*) FROM `information_schema`.`PROCESSLIST` WHERE "
                                   "`COMMAND` = 'Execute' AND `INFO` LIKE "
                                   "'UPDATE `zv_commodity_purchase_order_content`%'",
                                   {})
                  .Scan(&n);
  EXPECT_THAT(err, IsOk());
  return static_cast<int>(n);
}

// What one caller got: the HTTP status and, on success, the order data.
struct Reply {
  int status = 0;
  bool is_first = false;
  std::string desc;
  std::string body;
};

class GroupOrderConcurrencyE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ClearDemo();
    ASSERT_TRUE(testing::LoadDemo()) << "loading the demo data failed";
    orm::quelm::ContextExecutor& db = TestDb("zorvan");
    MustExec(db, "DROP TRIGGER IF EXISTS `zv_test_line_writes_log`");
    MustExec(db,
             "CREATE TABLE IF NOT EXISTS `zv_test_line_writes` (`seq` INT AUTO_INCREMENT PRIMARY "
             "KEY, `line_id` BIGINT UNSIGNED, `old_valid` INT, `new_valid` INT)");
    ASSERT_NO_FATAL_FAILURE(MustExec(
        db,
        "CREATE TRIGGER `zv_test_line_writes_log` AFTER UPDATE ON "
        "`zv_commodity_purchase_order_content` FOR EACH ROW INSERT INTO `zv_test_line_writes` "
        "(`line_id`, `old_valid`, `new_valid`) VALUES (OLD.`id`, OLD.`valid`, NEW.`valid`)"));
    mall_ = new testenv::MallProcess();
    ASSERT_TRUE(mall_->WaitReady()) << mall_->Stderr();
  }
  static void TearDownTestSuite() {
    delete mall_;
    mall_ = nullptr;
    orm::quelm::ContextExecutor& db = TestDb("zorvan");
    MustExec(db, "DROP TRIGGER IF EXISTS `zv_test_line_writes_log`");
    MustExec(db, "DROP TABLE IF EXISTS `zv_test_line_writes`");
    testing::ClearDemo();
  }

  void SetUp() override {
    MustExec(TestDb("zorvan"),
             std::string("UPDATE `zv_commodity_purchase_order_content` SET `valid` = 1 WHERE ") +
                 kLineWhere);
    MustExec(TestDb("zorvan"), "TRUNCATE TABLE `zv_test_line_writes`");
  }

  // Sends the same check from kClients connections at once, each on its own
  // thread; `sent` runs once every request is on its way. Gives the replies.
  static std::vector<Reply> CheckAtOnce(const std::function<void()>& sent = [] {}) {
    const std::string request = testing::CallRequest(
        "CheckGroupOrder", R"({"orderId": 1})",
        common::user::auth::MintTestToken({10001, "demo-app-salt", "app", 1700000000, ""}));
    std::vector<Reply> replies(kClients);
    std::latch connected(kClients + 1), on_the_way(kClients + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&, i] {
        testenv::Client c(mall_->addr());
        connected.arrive_and_wait();
        bool ok = c.connected() && c.Send(request);
        on_the_way.count_down();
        std::optional<testenv::Response> r = ok ? c.Read() : std::nullopt;
        if (!r) return;
        replies[i].status = r->status;
        replies[i].body = r->body;
        std::error_code ec;
        json::value v = json::parse(r->body, ec);
        const json::value* data =
            !ec && v.is_object() ? v.as_object().if_contains("groupOrderData") : nullptr;
        if (data == nullptr || !data->is_object()) return;
        if (const json::value* first = data->as_object().if_contains("isFirst")) {
          replies[i].is_first = first->is_bool() && first->as_bool();
        }
        if (const json::value* desc = data->as_object().if_contains("groupDesc")) {
          if (desc->is_string()) replies[i].desc = std::string(desc->as_string());
        }
      });
    }
    connected.arrive_and_wait();
    on_the_way.arrive_and_wait();
    sent();
    for (std::thread& t : threads) t.join();
    return replies;
  }

  // A reply that the check gives for a line read as invited: the first look,
  // with the inviting text naming the initiator.
  static void ExpectFirstLook(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.is_first) << r.body;
    EXPECT_NE(r.desc.find("Initiator"), std::string::npos) << r.body;
    EXPECT_EQ(r.desc.find("180"), std::string::npos) << r.body;
  }
  // A reply for a line read as taken part: the user's discount (10 %) and
  // what is left to pay (180).
  static void ExpectLaterLook(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.is_first) << r.body;
    EXPECT_NE(r.desc.find("10%"), std::string::npos) << r.body;
    EXPECT_NE(r.desc.find("180"), std::string::npos) << r.body;
  }

  // Holds the line's row lock in `s` and sends the checks; once every check
  // waits for the lock to write, the statements `release` run in `s`. Gives
  // the replies.
  static std::vector<Reply> CheckBehindRowLock(Session& s,
                                               const std::vector<std::string>& release) {
    s.Run("BEGIN");
    s.Run(std::string("SELECT `valid` FROM `zv_commodity_purchase_order_content` WHERE ") +
          kLineWhere + " FOR UPDATE");
    return CheckAtOnce([&] {
      // Every check has read the line (not locked for reads) and waits to write.
      for (int i = 0; i < 3000 && LineUpdatesRunning() < kClients; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(LineUpdatesRunning(), kClients) << "not every check reached its write";
      for (const std::string& sql : release) s.Run(sql);
    });
  }

  static testenv::MallProcess* mall_;
};

testenv::MallProcess* GroupOrderConcurrencyE2E::mall_ = nullptr;

TEST_F(GroupOrderConcurrencyE2E, SimultaneousChecksTakePartOnce) {
  std::vector<Reply> replies = CheckAtOnce();
  int first = 0;
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.body);
    if (r.is_first) {
      ++first;
      ExpectFirstLook(r);
    } else {
      ExpectLaterLook(r);
    }
  }
  EXPECT_GE(first, 1);
  EXPECT_EQ(LineState(), 2u);
  EXPECT_EQ(LineWrites(), std::vector<std::string>{"1>2"});
}

TEST_F(GroupOrderConcurrencyE2E, ChecksThatAllReadInvitedWriteOnce) {
  Session s;
  ASSERT_TRUE(s.connected());
  // Every check reads the line as invited before any of them writes.
  std::vector<Reply> replies = CheckBehindRowLock(s, {"ROLLBACK"});
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.body);
    ExpectFirstLook(r);
  }
  EXPECT_EQ(LineState(), 2u);
  EXPECT_EQ(LineWrites(), std::vector<std::string>{"1>2"});

  // Later checks see the line as taken part and leave it alone.
  for (const Reply& r : CheckAtOnce()) {
    SCOPED_TRACE(r.body);
    ExpectLaterLook(r);
  }
  EXPECT_EQ(LineWrites(), std::vector<std::string>{"1>2"});
}

TEST_F(GroupOrderConcurrencyE2E, LineMovedElsewhereMeanwhileKeepsItsState) {
  Session s;
  ASSERT_TRUE(s.connected());
  // Every check reads the line as invited; before any of them writes, the
  // line is made invalid (3) by someone else.
  std::vector<Reply> replies = CheckBehindRowLock(
      s, {std::string("UPDATE `zv_commodity_purchase_order_content` SET `valid` = 3 WHERE ") +
              kLineWhere,
          "COMMIT"});
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.body);
    ExpectFirstLook(r);
  }
  EXPECT_EQ(LineState(), 3u);
  EXPECT_EQ(LineWrites(), std::vector<std::string>{"1>3"});

  // A check of the invalid line is refused (as an internal error) and writes nothing.
  for (const Reply& r : CheckAtOnce()) {
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("APICheckGroupOrder: check purchase order err"), std::string::npos)
        << r.body;
  }
  EXPECT_EQ(LineState(), 3u);
  EXPECT_EQ(LineWrites(), std::vector<std::string>{"1>3"});
}

}  // namespace
}  // namespace mallsvc::business::api
