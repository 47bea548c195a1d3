// The shop's calls over HTTP against the running service, with user tokens
// made by the token tool: one answer and one failure per call.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orm/table/db_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/redis_raw.h"
#include "testing/temp_dir.h"

namespace mallsvc::business::api {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;

constexpr uint64_t kUser = 9101;       // a complete user
constexpr uint64_t kNoArea = 9102;     // without a big area
constexpr uint64_t kInitiator = 9103;  // opens the group order
// The same number also serves as a user id and an order id; the rows go to different tables, so
// the three do not clash.
constexpr int64_t kCid = 9101;
// The CheckGroupOrder case below spells this id out as the string "9101", so the two must change
// together.
constexpr uint64_t kOrder = 9101;

// The token of `uid` (app salt "e2e-<uid>") from the token tool.
std::string Token(const std::string& toml_path, uint64_t uid) {
  // The tool is looked up beside the running test binary, whatever the working directory is, so
  // mall_token has to be built into the same directory. /proc/self/exe ties this to Linux.
  const std::string tool =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mall_token").string();
  // The salt argument has to equal the one AddUser stores for the same user: for uid 9101 both are
  // "e2e-9101".
  const std::string cmd = tool + " -config " + toml_path + " encode " + std::to_string(uid) +
                          " e2e-" + std::to_string(uid) + " app";
  std::string out;
  // A tool that does not start or prints nothing leaves the result empty; the test checks for that
  // with kUser's token before sending requests.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sends one POST on a connection of its own, so no case depends on the connection state left by
// the one before. Gives nullopt when connecting or sending fails; the length header counts the
// bytes of `body`.
std::optional<testenv::Response> Call(const std::string& addr, const std::string& method,
                                      const std::string& token, const std::string& body) {
  testenv::Client c(addr);
  if (!c.connected()) return std::nullopt;
  const std::string raw = "POST /go/Mall/" + method +
                          " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                          "User-Token: " +
                          token + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  if (!c.Send(raw)) return std::nullopt;
  return c.Read();
}

// Inserts the rows of one account. The test clears these uids first, so a run does not meet the
// rows of the last one. Leaving out the big area row is the only difference between kNoArea and
// the other users, and is what its "get bigarea err" cases rest on.
void AddUser(orm::quelm::ContextExecutor& db, uint64_t uid, bool with_area) {
  MustExec(db, "INSERT INTO zv_user_index (uid, salt, salt_web, deleted) VALUES (?, ?, '', 0)",
           {uid, "e2e-" + std::to_string(uid)});
  MustExec(db,
           "INSERT INTO zv_user_profile (uid, name, icon, sex, birthday, sign) "
           "VALUES (?, 'e2e', 'avatar/e2e.png', 1, 19950615, '')",
           {uid});
  MustExec(db, "INSERT INTO zv_user_settings (uid, language) VALUES (?, 'en')", {uid});
  if (with_area) MustExec(db, "INSERT INTO zv_user_bigarea (uid, bigarea_id) VALUES (?, 1)", {uid});
}

// Fills the databases, clears the cached keys, starts the service and only then makes tokens,
// because the tool needs a configuration file built from the service's address.
TEST(ShopCallsE2E, EachCallAnswersAndFailsOverHttp) {
  orm::quelm::ContextExecutor& db = TestDb("zorvan");
  for (const char* table :
       {"zv_user_index", "zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
    // Only the three test uids are removed, so other accounts in these tables stay; the shop
    // tables below are emptied whole.
    MustExec(db, std::string("DELETE FROM `") + table + "` WHERE uid IN (?,?,?)",
             {kUser, kNoArea, kInitiator});
  }
  // A profile kept in Redis from an earlier run could otherwise answer in place of the rows
  // inserted below.
  for (uint64_t uid : {kUser, kNoArea, kInitiator}) {
    testenv::RedisRaw(0, {"DEL", "Qir.User.Profile." + std::to_string(uid)});
  }
  // The shop holds only what this test adds.
  for (const char* table :
       {"zv_commodity", "zv_commodity_property", "zv_commodity_tag", "zv_commodity_discount",
        "zv_commodity_limit_activity", "zv_commodity_recommend", "zv_commodity_purchase_order",
        "zv_commodity_purchase_order_content", "zv_commodity_chip", "zv_commodity_combination"}) {
    MustExec(db, std::string("TRUNCATE TABLE `") + table + "`");
  }
  for (const char* table : {"rqf_activity_discount", "rqf_group_purchase_commodity"}) {
    MustExec(TestDb("config"), std::string("TRUNCATE TABLE `") + table + "`");
  }
  // These keys go together with the emptied tables, so that values from an earlier run do not
  // outlast their rows.
  testenv::RedisRaw(0, {"DEL", "string_commodity_limit_activity_en",
                        "ZvCommodityPurchaseOrder.CommodityJoinNum"});
  AddUser(db, kUser, true);
  AddUser(db, kNoArea, false);
  AddUser(db, kInitiator, true);
  // The cases below depend on this row: the 'Frame' in name_en is the name expected for a user
  // whose language is 'en', and the stored price 60 is expected back from GetList as amount 12.
  MustExec(db,
           "INSERT INTO zv_commodity (cid, name, name_zh_tw, name_en, name_ar, name_ms, name_th, "
           "name_id, name_vi, name_ko, name_jp, name_pt, name_es, type, sub_type, description, "
           "price, image, image_bg, ext_name, jump_page, tag_ids, excludes, name_tr, name_ja, "
           "saling_on_shop, app_id) VALUES (?, 'frame', '', 'Frame', '', '', '', '', '', '', '', "
           "'', '', 'header', '流行', '', 60, 'f.png', '', '', '', '', '', '', '', 1, 11)",
           {kCid});
  MustExec(db,
           "INSERT INTO zv_commodity_recommend (cid, type, weight, app_id) VALUES (?, 'new', "
           "'1', 11)",
           {kCid});
  MustExec(db, "INSERT INTO zv_commodity_purchase_order (id, uid, cid, period) VALUES (?,?,?,?)",
           {kOrder, kInitiator, kCid, uint64_t{4'000'000'000}});
  // The order belongs to kInitiator, while this content row belongs to kUser, who asks for it. The
  // stored discount 90 is expected back as a groupDiscountRatio of 10.
  MustExec(
      db,
      "INSERT INTO zv_commodity_purchase_order_content (order_id, uid, price, discount, valid) "
      "VALUES (?, ?, 1000, 90, 2)",
      {kOrder, kUser});

  testenv::MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  testenv::TempDir dir("shop_e2e");
  const std::string toml = (dir.path() / "mall.toml").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the token tool reads it.
  std::ofstream(toml) << testenv::DefaultToml(mall.addr());
  const std::string user = Token(toml, kUser);
  const std::string no_area = Token(toml, kNoArea);
  ASSERT_FALSE(user.empty());

  struct Case {
    std::string method;
    std::string token;
    std::string body;
    int status;
    std::string contains;
  };
  // Calls are paired, a success and then a failure. GetList fails when the body has "type" in
  // place of "tabType"; order 1 cannot be found because the order table was emptied and only 9101
  // was added.
  const Case kCases[] = {
      {"GetData", user, "{}", 200, R"("title":"neww")"},
      {"GetData", no_area, "{}", 500, R"({"code":"internal","msg":"APIGetList: get bigarea err")"},
      {"GetDataContent", user, R"({"section":"newArrival"})", 200, R"("name":"Frame")"},
      {"GetDataContent", no_area, R"({"section":"newArrival"})", 500,
       R"("msg":"APIGetList: get bigarea err")"},
      {"GetList", user, R"({"tabType":"header"})", 200, R"("price":{"amount":12,"oldAmount":-1)"},
      {"GetList", user, R"({"type":"header"})", 500,
       R"({"code":"internal","msg":"APIGetList: type err")"},
      {"CheckGroupOrder", user, R"({"orderId":"9101"})", 200, R"("groupDiscountRatio":10)"},
      {"CheckGroupOrder", user, R"({"orderId":"1"})", 500,
       R"({"code":"internal","msg":"APICheckGroupOrder: check purchase order err")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.body);
    auto r = Call(mall.addr(), c.method, c.token, c.body);
    // Has to be an ASSERT, since the next lines dereference the response.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_NE(r->body.find(c.contains), std::string::npos) << r->body;
  }
  // An exit status of 0 shows that the service handled the signal and ended normally rather than
  // being killed by it.
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
}

}  // namespace
}  // namespace mallsvc::business::api
