// The six calls of the real `mall` binary on the demo shop (schema/demo.sql
// and schema/demo.redis, loaded here as scripts/run.sh loads them), answers
// compared as JSON: every member of an expected object must be in the answer
// with the same value, arrays element by element.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "mall/business/mall/demo_testing.h"
#include "mall/models/zorvan/zv_commodity.h"
#include "orm/table/db_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/mall_toml.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"

namespace mallsvc::business::api {
namespace {

using testenv::IsOk;

namespace json = boost::json;
using common::user::auth::MintTestToken;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testing::ClearDemo;
using testing::LoadDemo;

// The default user of Call and Expect. The answers depend on it: GetBuying of 1030 shows this uid
// and its name "Demo", and CheckGroupOrder reads this user's order row.
constexpr int64_t kCaller = 10001;
constexpr int64_t kGuest = 1000000000;  // tokens of this id are served as user 0

// Every member of `want` is in `got` with a matching value; arrays match
// element by element and have the same length; numbers compare as numbers.
void ExpectMatches(const json::value& want, const json::value& got, const std::string& path) {
  // Numbers go first and compare as doubles, because the parser gives 8 and 8.0 different kinds
  // and a plain comparison would tell them apart. Doubles hold whole numbers exactly up to 2^53,
  // far above the ids used here.
  if (want.is_number() && got.is_number()) {
    EXPECT_EQ(want.to_number<double>(), got.to_number<double>()) << path;
  } else if (want.is_object() && got.is_object()) {
    // The loop walks the expected keys, so extra members of the answer pass unnoticed, and an
    // expected {} (as for "avatarFrameBuyData") asks merely that the member is there and is an
    // object.
    for (const auto& [key, value] : want.as_object()) {
      const json::value* member = got.as_object().if_contains(key);
      if (member == nullptr) {
        ADD_FAILURE() << path << "." << key << " missing in " << json::serialize(got);
        // Goes on after a missing member, so one run reports the other differences too; `member`
        // is null here and must not reach the call below.
        continue;
      }
      ExpectMatches(value, *member, path + "." + std::string(key));
    }
  } else if (want.is_array() && got.is_array()) {
    // The fatal check returns from this call, which keeps the loop below from indexing past a
    // shorter answer. The calls above it in the recursion carry on with their other members.
    ASSERT_EQ(want.as_array().size(), got.as_array().size())
        << path << ": " << json::serialize(got);
    for (size_t i = 0; i < want.as_array().size(); ++i) {
      ExpectMatches(want.as_array()[i], got.as_array()[i], path + "[" + std::to_string(i) + "]");
    }
  } else {
    // Strings, booleans and nulls land here, and so do values of different kinds: an expected "-1"
    // against the number -1 is unequal and fails.
    EXPECT_EQ(want, got) << path;
  }
}

// The tests share one server process and one load of the demo data, made once for the suite. Rows
// are not put back between tests, so a test that changes them, as CheckGroupOrder does, must not
// alter what another test expects.
class DemoShopE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Clears first as well as last, because a run that was cut short leaves its rows and Redis
    // keys behind.
    ClearDemo();
    // A failed load returns before the server is started. `mall_` is then still null, which the
    // delete in TearDownTestSuite accepts.
    ASSERT_TRUE(LoadDemo()) << "loading the demo data failed";
    // The same address goes into the configuration and to the process object, whose addr() is what
    // Call connects to.
    const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
    // The two image domains differ so that the answers show which one built a URL: tab icons and
    // tags expect img.example, the avatar in GetBuying expects proxy.example.
    mall_ = new testenv::MallProcess(
        testenv::MallToml({{"addr", addr},
                           {"image_domain", "https://img.example/"},
                           {"image_proxy_domain", "https://proxy.example/"}}),
        addr);
    ASSERT_TRUE(mall_->WaitReady()) << mall_->Stderr();
  }
  static void TearDownTestSuite() {
    delete mall_;
    // Reset because the pointer is static: if the suite is repeated in one process and its setup
    // stops early, the next teardown would otherwise delete the same object again.
    mall_ = nullptr;
    ClearDemo();
  }

  // Status 0 with a null body means that no response could be read; a body that is not JSON is
  // held as one JSON string.
  struct Answer {
    int status = 0;
    json::value body;
  };
  // POSTs `body` to method `method` with a token of user `uid` and `salt`.
  static Answer Call(const std::string& method, const std::string& body, int64_t uid = kCaller,
                     const std::string& salt = "demo-app-salt") {
    // Each call opens its own client, so no connection state passes from one request to the next.
    testenv::Client c(mall_->addr());
    // The salt has to go with the user: the default belongs to kCaller, and the calls for 10003
    // and kGuest pass their own.
    const std::string token = MintTestToken({uid, salt, "app", 1700000000, ""});
    c.Send(testing::CallRequest(method, body, token));
    std::optional<testenv::Response> r = c.Read();
    // Gives status 0 instead of failing here, so Expect reports it as a wrong status along with
    // the request.
    if (!r) return {};
    // With an error code the parse does not throw, and a plain-text answer is kept as a string
    // that the failure message can print.
    std::error_code ec;
    json::value parsed = json::parse(r->body, ec);
    return {r->status, ec ? json::value(r->body) : parsed};
  }
  static void Expect(const std::string& method, const std::string& body, int status,
                     const std::string& want, int64_t uid = kCaller,
                     const std::string& salt = "demo-app-salt") {
    // Names the request in each failure below, which matters where a test runs a whole table of
    // cases through this one function.
    SCOPED_TRACE(method + " " + body);
    Answer a = Call(method, body, uid, salt);
    // Not fatal, so the body is compared even when the status is wrong. Paths start at "$", as in
    // "$.data[0].items[1].cid".
    EXPECT_EQ(a.status, status) << json::serialize(a.body);
    ExpectMatches(json::parse(want), a.body, "$");
  }

  static testenv::MallProcess* mall_;
};

testenv::MallProcess* DemoShopE2E::mall_ = nullptr;

// Array lengths are compared, so the counts in the name are checked, and a new demo commodity on a
// shelf can break this test. Discount and new arrival show three items with hasMore true;
// GetDataContent below gives four for each.
TEST_F(DemoShopE2E, GetDataShowsElevenTabsAndFiveShelves) {
  Expect("GetData", "{}", 200, R"({
    "tab": [{"tabType": "header", "newCommodityIcon": ""},
            {"tabType": "bubble",
             "newCommodityIcon": "https://img.example/202011/10/5faa4f8ca814f8.55941902.png"},
            {"tabType": "relationship", "newCommodityIcon": ""},
            {"tabType": "lottery"}, {"tabType": "chip"}, {"tabType": "bundle"},
            {"tabType": "effect"}, {"tabType": "ring"}, {"tabType": "mounts"},
            {"tabType": "decorate"}, {"tabType": "gift", "name": "Gift"}],
    "data": [
      {"section": "discountShelf", "hasMore": true,
       "data": [{"cid": 1010, "price": {"amount": 8, "oldAmount": 13}}, {"cid": 1020}, {"cid": 1030}]},
      {"section": "groupPurchase", "data": [{"cid": 1070, "groupPurchaseInfo": {"purchasersCount": 2}},
                                            {"cid": 1071}]},
      {"section": "limitedPurchase", "data": [{"cid": 1060}, {"cid": 1050}]},
      {"section": "newArrival", "hasMore": true, "data": [{"cid": 1001}, {"cid": 1010}, {"cid": 1050}]},
      {"section": "recommShelf",
       "data": [{"cid": 1080, "price": {"amount": 300, "oldAmount": 380}}, {"cid": 1020}, {"cid": 1040}]}
    ]})");
}

// The sections are asked for by number here and hold the full lists: section 2 adds 1040 to the
// three discount items of GetData, section 0 adds 1110 to the new arrivals. Section 7 expects an
// empty list with status 200, not an error.
TEST_F(DemoShopE2E, GetDataContentGivesWholeShelves) {
  struct Case {
    std::string section;
    std::string items;
  };
  const std::vector<Case> cases = {
      {"0", R"([{"cid": 1001}, {"cid": 1010}, {"cid": 1050}, {"cid": 1110}])"},
      {"1", R"([{"cid": 1080}, {"cid": 1020}, {"cid": 1040}])"},
      {"2", R"([{"cid": 1010}, {"cid": 1020}, {"cid": 1030}, {"cid": 1040}])"},
      {"3", R"([{"cid": 1070}, {"cid": 1071}])"},
      {"4", R"([{"cid": 1060, "limit_purchase_info": {"leftNum": 50}},
               {"cid": 1050, "limit_purchase_info": {"leftNum": 97, "timeEnd": "-1"}}])"},
      {"7", "[]"},
  };
  for (const Case& c : cases) {
    Expect("GetDataContent", R"({"section": )" + c.section + "}", 200,
           R"({"items": )" + c.items + "}");
  }
}

// One commodity can stand in two tabs: 1060 is listed under 8 and again under 9, where its price
// must be 30 in chipCurrency. The outer array holds the groups of a tab, so tab 5 expects two
// groups of one item each.
TEST_F(DemoShopE2E, GetListOfEveryTab) {
  struct Case {
    std::string request;
    std::string data;
  };
  const std::vector<Case> cases = {
      {R"({"tabType": 1})", R"([{"title": "Popular", "timeEnd": "-1",
          "items": [{"cid": 1001, "tags": [{"id": "1", "icon": "https://img.example/tags/hot_en.png"},
                                           {"id": "2"}]},
                    {"cid": 1081}]}])"},
      {R"({"tabType": 2})",
       R"([{"items": [{"cid": 1010, "chatBubbleData": {"bubbleFontColor": "#00AAFF"}},
                                          {"cid": 1082}]}])"},
      {R"({"tabType": 3})", R"([{"items": [{"cid": 1030,
          "image": "https://img.example/demo/decorate_garden_panel.png"}]}])"},
      {R"({"tabType": 4})", R"([{"title": "Activity", "items": [{"cid": 1020}]}])"},
      {R"({"tabType": 5})", R"([{"items": [{"cid": 1040}]}, {"items": [{"cid": 1070}]}])"},
      {R"({"tabType": 6})", R"([{"items": [{"cid": 1050, "itemCategory": "events"}]}])"},
      {R"({"tabType": 8})", R"([{"items": [{"cid": 1060}, {"cid": 1071}]}])"},
      {R"({"tabType": 9})", R"([{"items": [{"cid": 1060,
          "price": {"type": "chipCurrency", "amount": 30}}]}])"},
      {R"({"tabType": 11})",
       R"([{"items": [{"cid": 1110, "lotteryData": {"lottery_type": "gold"}}]}])"},
      {R"({"tabType": 12})",
       R"([{"items": [{"cid": 1080, "price": {"amount": 300, "oldAmount": 380},
          "bundleData": {"bundleItems": [{"count": 1, "item": {"cid": 1081}},
                                         {"count": 2, "item": {"cid": 1082}},
                                         {"count": 1, "item": {"cid": 1083}}]}}]}])"},
      {R"({"tabType": 0, "type": 12})", R"([{"items": [{"cid": 1080}]}])"},
      {R"({"tabType": 13})", R"([{"items": [{"cid": 1100}]}, {"items": [{"cid": 1101}]}])"},
  };
  for (const Case& c : cases) Expect("GetList", c.request, 200, R"({"data": )" + c.data + "}");
  // With tabType 0 the `type` member decides: 12 gave the bundle list above, while 1 is refused
  // with an internal error.
  Expect("GetList", R"({"tabType": 0, "type": 1})", 500,
         R"({"code": "internal", "msg": "APIGetList: type err"})");
}

// The demo's texts in other scripts are stored as the bytes of demo.sql,
// whatever the locale of the loader: the sub type "流行" is what groups the
// header tab's list above.
TEST_F(DemoShopE2E, NonAsciiTextsReadBackUnchanged) {
  // Read as binary so that the search below sees the file's bytes unchanged.
  std::ifstream file(testing::SourceDir() / "schema/demo.sql", std::ios::binary);
  std::stringstream demo_sql;
  demo_sql << file.rdbuf();
  auto found = models::zorvan::FindZVCommodity(Context::Background(), TestDb("zorvan"), 1001);
  // Fatal, because the next line dereferences the result.
  ASSERT_THAT(found, IsOk());
  const models::zorvan::ZVCommodity& c = **found;
  struct Case {
    std::string column, got, want;
  };
  const Case cases[] = {
      {"sub_type", c.SubType, "流行"},     {"name", c.Name, "金色头像框"},
      {"name_ar", c.NameAr, "إطار ذهبي"},  {"name_ko", c.NameKo, "황금 프레임"},
      {"name_vi", c.NameVi, "Khung Vàng"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    // First shows that the literal in this test is the quoted text of demo.sql, so that the
    // comparison after it really sets the stored text against the file. An unreadable file leaves
    // the string empty and fails here.
    EXPECT_NE(demo_sql.str().find("'" + k.want + "'"), std::string::npos);
    EXPECT_EQ(k.got, k.want);
  }
}

// The order of array elements counts: with shopTab "chip", 1060 must give its chipCurrency price
// before the goldBean one. An item without a discount expects oldAmount -1, as 1001 does, while
// 1010 expects 8 against 13.
TEST_F(DemoShopE2E, GetBuyingOfEachKindOfCommodity) {
  struct Case {
    std::string request;
    int status;
    std::string want;
  };
  const std::vector<Case> cases = {
      // An off-sale period of a header: the two periods on sale.
      {R"({"cid": 1003})", 200, R"({"data": {"cid": 1003, "name": "Golden Frame", "type": "header",
          "itemRarity": "S", "isBuyable": false, "typeName": "Avatar Frame",
          "items": [{"cid": 1001, "period": "7DAY", "periodActual": 7, "canBeGiven": true,
                     "unitPrices": [{"type": "goldBean", "amount": 20, "oldAmount": -1}]},
                    {"cid": 1002, "period": "30DAY",
                     "unitPrices": [{"amount": 60, "oldAmount": -1}]}],
          "avatarFrameBuyData": {"avatar": "https://proxy.example/avatar/demo.png!head100"}}})"},
      {R"({"cid": 1010})", 200,
       R"({"data": {"items": [{"unitPrices": [{"amount": 8, "oldAmount": 13}]}],
          "bubbleBuyData": {"bubbleFontColor": "#00AAFF", "bubbleDesc": "Hello~",
                            "bubbleDescLong": "You have a wonderful voice~"}}})"},
      {R"({"cid": 1030})", 200, R"({"data": {"decorateBuyData": {"uid": 10001, "userName": "Demo",
          "titleIcon": "https://static.example.test/static/nobility/user_nobility/nobility/Viscount1.png",
          "sex": 1, "giftId": 501, "vapSize": "2048"}}})"},
      {R"({"cid": 1050})", 200, R"({"data": {"isBuyable": false,
          "items": [{"limit_purchase_info": {"purchaseLimitType": "Never", "stockLeftNum": 97,
                                             "purchaseLeftNum": 2, "timeEnd": "-1"}}],
          "mountBuyData": {"giftNum": 1, "giftName": "Dragon Ride", "giftWithEnd": true,
                           "displayNormalGiftRatio": 1.5, "giftId": 502}}})"},
      {R"({"cid": 1060, "shopTab": "chip"})", 200, R"({"data": {"items": [{"period": "Permanent",
          "unitPrices": [{"type": "chipCurrency", "amount": 30}, {"type": "goldBean", "amount": 10}],
          "limit_purchase_info": {"stockLeftNum": 50}}]}})"},
      {R"({"cid": 1070})", 200, R"({"data": {"items": [{"groupPurchaseBuyItemInfo":
          {"groupDiscountRange": "0:90", "limitJoinCount": 3}}]}})"},
      {R"({"cid": 1080, "shopTab": "bundle"})", 200, R"({"data": {"type": "bundle",
          "items": [{"unitPrices": [{"type": "goldBean", "amount": 300, "oldAmount": 380}]}],
          "bundleBuyData": {"bundleItems": [
            {"count": 1, "item": {"cid": 1081, "avatarFrameBuyData": {}}},
            {"count": 2, "item": {"cid": 1082, "bubbleBuyData": {"bubbleFontColor": "#FFFFFF"}}},
            {"count": 1, "item": {"cid": 1083, "isBuyable": false,
                                  "effectBuyData": {"userName": "Demo", "userTitle": 3,
                                                    "effectFontColor": "#88FFCC"}}}]}}})"},
      {R"({"cid": 1100})", 200,
       R"({"data": {"type": "marry_ring", "desc": "This ring can be gifted to the love of your life to propose to him/her, or to your existing partner to display in your love home. Successful use of this ring will add %value% intimacy points!"}})"},
      {R"({"cid": 9999})", 400, R"({"code": "invalid_argument",
          "msg": "This bundle is no longer available", "meta": {"argument": ""}})"},
  };
  for (const Case& c : cases) Expect("GetBuying", c.request, c.status, c.want);
}

// Asks with a member, 1082, and expects its bundle, 1080. The length check makes this exactly two
// items, so 1083, which GetList shows in the same bundle, must be absent here.
TEST_F(DemoShopE2E, CheckBundleDataFindsTheBundleOfAMember) {
  Expect("CheckBundleData", R"({"cid": 1082})", 200, R"({"bundleData": {"cid": 1080,
      "name": "Starter Bundle", "price": {"amount": 300, "oldAmount": 380},
      "bundleData": {"bundleItems": [{"count": 1, "item": {"cid": 1081, "weight": 30}},
                                     {"count": 2, "item": {"cid": 1082, "weight": 20}}]}}})");
  Answer none = Call("CheckBundleData", R"({"cid": 1001})");
  EXPECT_EQ(none.status, 200);
  // A commodity in no bundle may be answered with the member left out or null, and both pass.
  const json::value* bundle = none.body.as_object().if_contains("bundleData");
  EXPECT_TRUE(bundle == nullptr || bundle->is_null()) << json::serialize(none.body);
}

// The steps depend on their order: the first look must come before the row is read and before the
// second look, since isFirst is expected true just once for this user and order.
TEST_F(DemoShopE2E, CheckGroupOrderFirstAndSecondLookAndRefusals) {
  Expect("CheckGroupOrder", R"({"orderId": 1})", 200, R"({"groupOrderData": {"orderId": 1,
      "initiatorId": 10002, "initiatorName": "Initiator", "isFirst": true,
      "groupDiscountRatio": 10, "groupDiscountedPrice": {"amount": 200}}})");
  // Reads the table directly, because the answer does not show the stored state. It filters by uid
  // alone and so counts on the user having a single row there.
  auto row = TestDb("zorvan").QueryRowContext(
      Context::Background(),
      "SELECT `valid` FROM `zv_commodity_purchase_order_content` WHERE `uid` = 10001", {});
  // Starts at a value other than the expected 2, so a scan that wrote nothing could not pass.
  uint64_t valid = 0;
  ASSERT_THAT(row.Scan(&valid), IsOk());
  EXPECT_EQ(valid, 2u);

  // Uses Call because the description is checked for pieces of text, which ExpectMatches cannot
  // do.
  Answer second = Call("CheckGroupOrder", R"({"orderId": 1})");
  EXPECT_EQ(second.status, 200);
  const std::string desc(second.body.at("groupOrderData").at("groupDesc").as_string());
  EXPECT_NE(desc.find("10%"), std::string::npos) << desc;
  // The discounted price worked out: 200 less 10 percent is 200 - 20 = 180.
  EXPECT_NE(desc.find("180"), std::string::npos) << desc;
  // The member may be missing or false; the presence test comes first because at() throws on a
  // missing key.
  EXPECT_FALSE(second.body.at("groupOrderData").as_object().if_contains("isFirst") &&
               second.body.at("groupOrderData").at("isFirst").as_bool());

  // Both refusals expect the same text, so the answer does not tell a signed-in user who is
  // refused from a guest.
  const std::string refused =
      R"({"code": "internal", "msg": "APICheckGroupOrder: check purchase order err"})";
  Expect("CheckGroupOrder", R"({"orderId": 1})", 500, refused, 10003, "demo-app-salt-10003");
  Expect("CheckGroupOrder", R"({"orderId": 1})", 500, refused, kGuest, "guest");
}

}  // namespace
}  // namespace mallsvc::business::api
