// The GetData, GetDataContent, GetList and CheckGroupOrder handlers on a
// small shop, for an authenticated caller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/user/auth/auth_result.h"
#include "mall/business/mall/api_check_group_order.h"
#include "mall/business/mall/api_get_data.h"
#include "mall/business/mall/api_get_data_content.h"
#include "mall/business/mall/api_get_list.h"
#include "mall/business/mall/caller.h"
#include "mall/business/service/shop_db_testing.h"
#include "mall/business/service/shop_tabs.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"

namespace mallsvc::business::api {
namespace {

using orm::table::testing::MustExec;
using service::testing::kNow;
using testenv::IsOk;

constexpr int kRedisDb = 15;  // this test's own database
constexpr uint64_t kUid = 7;

class HandlersDbTest : public service::testing::ShopDbTest {
 protected:
  HandlersDbTest() : ShopDbTest(kRedisDb) {}

  // The context of a request authenticated as `uid`.
  static Context As(uint64_t uid) {
    auto auth = std::make_shared<common::user::auth::AuthResult>();
    auth->TokenDetail =
        common::user::auth::TokenDetail{static_cast<int64_t>(uid), "s", "app", kNow, ""};
    return common::user::auth::WithAuthResult(Context::Background(), std::move(auth));
  }

  // Four items on each shelf, five on the limited one.
  void FillShelves() {
    const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 10);
    for (int64_t cid = 1; cid <= 4; ++cid) {
      AddCommodity(cid, "header");
      AddDiscount(sale, cid, 20);
      AddCommodity(10 + cid, "header");
      AddGroup(10 + cid, "en");
      AddCommodity(20 + cid, "header");
      AddLimit("en", 20 + cid, 0, 5);
      AddCommodity(30 + cid, "header");
      AddRecommend(30 + cid, "new", std::to_string(cid));
      AddRecommend(30 + cid, "rcmd", std::to_string(cid));
    }
    AddCommodity(25, "header");
    AddLimit("en", 25, 0, 5);
  }

  APIGetData& get_data_ = Get<APIGetData>("APIGetData");
  APIGetDataContent& get_content_ = Get<APIGetDataContent>("APIGetDataContent");
  APIGetList& get_list_ = Get<APIGetList>("APIGetList");
  APICheckGroupOrder& check_order_ = Get<APICheckGroupOrder>("APICheckGroupOrder");
};

TEST_F(HandlersDbTest, GetDataShowsTheShelvesInOrderCutToThree) {
  AddUser(kUid, "en", 1, "avatar/7.png");
  FillShelves();
  GetDataReply reply;
  Error err = get_data_.Handle(As(kUid), GetDataRequest(), reply);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(reply.tab_size(), 11);
  std::vector<Section> sections;
  std::vector<int> sizes;
  for (const MallSubData& shelf : reply.data()) {
    sections.push_back(shelf.section());
    sizes.push_back(shelf.data_size());
    EXPECT_TRUE(shelf.hasmore());
  }
  EXPECT_EQ(sections, APIGetData::GetDataOrder());
  EXPECT_EQ(sections, (std::vector<Section>{Section::discountShelf, Section::groupPurchase,
                                            Section::limitedPurchase, Section::newArrival,
                                            Section::recommShelf}));
  EXPECT_EQ(sizes, (std::vector<int>{3, 3, 5, 3, 3}));
  EXPECT_EQ(Cids(reply.data(3).data()), (std::vector<int32_t>{34, 33, 32}));

  // A failing shelf fails the page: the first in the reply's order that
  // reads the broken table (the recommended commodities have no discount
  // rows, so their activities are not checked).
  HideTable(config_, "rqf_activity_discount");
  reply.Clear();
  EXPECT_EQ(get_data_.Handle(As(kUid), GetDataRequest(), reply).Text(),
            "APIGetList: get discount list error");
}

// Each shelf finds its commodities after reads of its own: their lookups of
// the commodities, their properties and their discounts go as one statement
// each, as soon as the last shelf asks.
TEST_F(HandlersDbTest, GetDataLooksUpTheShelvesCommoditiesTogether) {
  AddUser(kUid, "en", 1, "avatar/7.png");
  FillShelves();
  service::testing::RecordingExecutor recording(orm::table::testing::TestDb("zorvan"));
  deps::ClientWrappers wrap;
  wrap.db = [&](const std::string& key, std::shared_ptr<orm::quelm::ContextExecutor>) {
    orm::quelm::ContextExecutor* db = &recording;
    if (key.ends_with("Quava")) db = &orm::table::testing::TestDb("quava");
    if (key.ends_with("Config")) db = &orm::table::testing::TestDb("config");
    return std::shared_ptr<orm::quelm::ContextExecutor>(std::shared_ptr<void>(), db);
  };
  wrap.redis = [this](std::shared_ptr<util::redis_util::IClient>) { return redis_; };
  auto graph = deps::CreateProviderGraph(Settings(), std::move(wrap)).CreatePopulatedObjectGraph();
  GetDataReply reply;
  ASSERT_THAT(graph->Get<APIGetData>("APIGetData")->Handle(As(kUid), GetDataRequest(), reply),
              IsOk());
  ASSERT_EQ(reply.data_size(), 5);
  for (const std::string lookup :
       {"`zv_commodity`.`cid` IN", "`zv_commodity_property`.`cid` IN",
        "`zv_commodity_discount`.`cid` IN"}) {
    SCOPED_TRACE(lookup);
    int sent = 0;
    for (const auto& st : recording.statements) sent += st.query.find(lookup) != std::string::npos;
    EXPECT_EQ(sent, 1);
  }
}

TEST_F(HandlersDbTest, GetDataFailsAtTheFirstFailingStep) {
  struct Case {
    std::vector<std::string> broken;  // where an unformattable commodity stands
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{"tabs", "discount", "group", "limited"}, "APIGetList: get data tab error"},
           {{"discount", "group", "limited"}, "APIGetList: get discount list error"},
           {{"group", "limited"}, "APIGetList: get group purchase list error"},
           {{"limited"}, "APIGetList: get limit list error"}}) {
    SCOPED_TRACE(c.text);
    SetUp();
    AddUser(kUid, "en", 1, "");
    AddCommodity(1, "effect");  // NULL extra: cannot be formatted
    for (const std::string& where : c.broken) {
      if (where == "tabs") {
        testenv::RedisRaw(kRedisDb, {"SET", "commodity.shoptype.new11", "not a hash"});
      } else if (where == "discount") {
        AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 1, 20);
      } else if (where == "group") {
        AddGroup(1, "en");
      } else {
        AddLimit("en", 1, 0, 5);
      }
    }
    GetDataReply reply;
    EXPECT_THAT(get_data_.Handle(As(kUid), GetDataRequest(), reply),
                testenv::IsRpcError("internal", c.text));
  }
}

TEST_F(HandlersDbTest, GetDataWithoutShelvesShowsTheTabsOnly) {
  AddUser(kUid, "en", 1, "");
  GetDataReply reply;
  ASSERT_THAT(get_data_.Handle(As(kUid), GetDataRequest(), reply), IsOk());
  EXPECT_EQ(reply.tab_size(), 11);
  EXPECT_EQ(reply.data_size(), 0);
}

// The recommended shelves' rows and commodities need no caller and are read
// beside the caller's reads, and the area's lookups after the caller beside
// them: when the caller fails, only its failure is logged; when the
// commodities fail, not the area's; when they fail alone, as before.
TEST_F(HandlersDbTest, GetDataContentReadsTheRecommendsBesideTheCaller) {
  struct Case {
    std::string name;
    bool language;      // the caller has a language
    std::string table;  // the table that cannot be read
    std::string err;    // the call's error, or none
    std::string line;   // the logged failure of the recommends' or area's reads, or none
  };
  const Case cases[] = {
      {"no language, no rows: the language's failure only", false, "zv_commodity_recommend",
       "APIGetList: get userlang err", ""},
      {"no language, no commodities: the language's failure only", false, "zv_commodity",
       "APIGetList: get userlang err", ""},
      {"no rows: no shelf, the failure logged", true, "zv_commodity_recommend", "",
       "GetRecommends: get recommends err"},
      {"no commodities (the chips' pictures too): the call fails", true, "zv_commodity",
       "GetDataContent: get list error", "GetRecommendLists: get commodities err"},
      {"no chips: the call fails, the chips' failure logged", true, "zv_commodity_chip",
       "GetDataContent: get list error", "GetChipData: "},
      {"no language, no properties: the language's failure only", false, "zv_commodity_property",
       "APIGetList: get userlang err", ""},
      {"no properties: the call fails", true, "zv_commodity_property",
       "GetDataContent: get list error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(kUid, "en", 1, "");
    FillShelves();
    AddChipOffer(90, 1, 6, "en");
    if (!c.language) MustExec(db_, "DELETE FROM zv_user_settings");
    testenv::LogCapture log;
    GetDataContentRequest req;
    req.set_section(Section::newArrival);
    GetDataContentReply reply;
    const Error err =
        WithoutTable(c.table, [&] { return get_content_.Handle(As(kUid), req, reply); });
    if (c.err.empty()) {
      EXPECT_THAT(err, IsOk());
    } else {
      EXPECT_THAT(err, testenv::IsRpcError("internal", c.err));
    }
    for (const char* line : {"GetRecommends: get recommends err",
                             "GetRecommendLists: get commodities err", "GetChipData: "}) {
      EXPECT_EQ(log.Contains(line), line == c.line) << line;
    }
    EXPECT_EQ(reply.items_size(), 0);
  }
}

TEST_F(HandlersDbTest, GetDataContentShowsOneShelfWhole) {
  AddUser(kUid, "en", 1, "");
  FillShelves();
  struct Case {
    int section;
    int items;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 5}, {7, 0}}) {
    SCOPED_TRACE(c.section);
    GetDataContentRequest req;
    req.set_section(static_cast<Section>(c.section));
    GetDataContentReply reply;
    Error err = get_content_.Handle(As(kUid), req, reply);
    ASSERT_THAT(err, IsOk());
    EXPECT_EQ(reply.items_size(), c.items);
  }
  // A failing shelf: the handler's own error, passed on unchanged. Only the
  // shelf asked for is built: the other shelf of its table still shows.
  AddCommodity(40, "effect");  // cannot be formatted
  AddRecommend(40, "new", "0");
  GetDataContentRequest req;
  req.set_section(Section::newArrival);
  GetDataContentReply reply;
  EXPECT_THAT(get_content_.Handle(As(kUid), req, reply),
              testenv::IsRpcError("internal", "GetDataContent: get list error"));
  req.set_section(Section::recommShelf);
  reply.Clear();
  Error err = get_content_.Handle(As(kUid), req, reply);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(reply.items_size(), 4);
}

TEST_F(HandlersDbTest, GetListGroupsTheTabBySubType) {
  AddUser(kUid, "en", 1, "");
  const service::CommoditySubTypes sub_types = service::CommoditySubType("en");
  const std::string& popular = sub_types.keys[0];
  const std::string& event = sub_types.keys[1];
  auto add = [&](int64_t cid, const std::string& sub_type, uint16_t weight) {
    Commodity c = NewCommodity(cid, "header");
    c.SubType = sub_type;
    Insert(c);
    AddProperty(cid, weight);
  };
  add(1, event, 9);
  add(2, "unknown", 8);
  add(3, popular, 7);
  add(4, event, 6);
  add(5, "", 5);
  GetListRequest req;
  req.set_tabtype(TabMessage::header);
  req.set_type(ItemType::bundle);  // a tab given wins over the type
  GetListReply reply;
  Error err = get_list_.Handle(As(kUid), req, reply);
  ASSERT_THAT(err, IsOk());
  ASSERT_EQ(reply.data_size(), 2);
  EXPECT_EQ(reply.data(0).title(), sub_types.titles.at(popular));
  EXPECT_EQ(Cids(reply.data(0).items()), (std::vector<int32_t>{3}));
  EXPECT_EQ(reply.data(1).title(), sub_types.titles.at(event));
  EXPECT_EQ(Cids(reply.data(1).items()), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(reply.data(0).timeend(), -1);
  EXPECT_EQ(reply.data(1).timeend(), -1);

  // No tab: the bundle tab for the bundle type (no bundle has members yet),
  // else an error.
  Commodity bundle = NewCommodity(9, "bundle");
  bundle.SubType = popular;
  Insert(bundle);
  req.set_tabtype(TabMessage::undefined);
  reply.Clear();
  ASSERT_THAT(get_list_.Handle(As(kUid), req, reply), IsOk());
  EXPECT_EQ(reply.data_size(), 0);
  req.set_type(ItemType::header);
  EXPECT_THAT(get_list_.Handle(As(kUid), req, reply),
              testenv::IsRpcError("internal", "APIGetList: type err"));

  // The list's error passes through unchanged.
  AddCommodity(10, "effect");
  req.set_tabtype(TabMessage::effect);
  EXPECT_THAT(get_list_.Handle(As(kUid), req, reply),
              testenv::IsRpcError("internal", "GetList: get commodities list err"));
}

// The area's lookups need only the caller and are read beside the tab's
// rows and their properties: when the rows fail, only their failure is
// logged; when a lookup or the properties fail, as before.
TEST_F(HandlersDbTest, GetListReadsTheAreaLookupsBesideTheRows) {
  struct Case {
    std::string name;
    std::string table;  // the table that cannot be read
    std::string err;    // the call's error
    bool chip_line;     // the chip prices' failure is logged
  };
  const Case cases[] = {
      {"no commodities (the chips' pictures too): the rows' failure only", "zv_commodity",
       "GetList: filter commodities err", false},
      {"no chips: the list fails, the chips' failure logged", "zv_commodity_chip",
       "GetList: get commodities list err", true},
      {"no properties (read after the rows): the list fails", "zv_commodity_property",
       "GetList: get commodities list err", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(kUid, "en", 1, "");
    AddCommodity(1, "header");
    AddChipOffer(90, 1, 6, "en");
    testenv::LogCapture log;
    GetListRequest req;
    req.set_tabtype(TabMessage::header);
    GetListReply reply;
    const Error err =
        WithoutTable(c.table, [&] { return get_list_.Handle(As(kUid), req, reply); });
    EXPECT_THAT(err, testenv::IsRpcError("internal", c.err));
    EXPECT_EQ(log.Contains("GetChipData: "), c.chip_line);
    EXPECT_EQ(reply.data_size(), 0);
  }
}

TEST_F(HandlersDbTest, EachHandlerNamesTheFailingCallerStep) {
  struct Step {
    std::string name;
    std::string table;  // the caller's row removed
  };
  const Step steps[] = {{"language", "zv_user_settings"},
                        {"big area", "zv_user_bigarea"},
                        {"profile", "zv_user_profile"}};
  struct Want {
    std::string language, area, profile;
  };
  auto call = [&](const std::string& handler) -> Error {
    if (handler == "GetData") {
      GetDataReply r;
      return get_data_.Handle(As(kUid), {}, r);
    }
    if (handler == "GetDataContent") {
      GetDataContentReply r;
      return get_content_.Handle(As(kUid), {}, r);
    }
    if (handler == "GetList") {
      GetListReply r;
      GetListRequest req;
      req.set_tabtype(TabMessage::header);
      return get_list_.Handle(As(kUid), req, r);
    }
    CheckGroupOrderReply r;
    return check_order_.Handle(As(kUid), {}, r);
  };
  const Want kGetList{"APIGetList: get userlang err", "APIGetList: get bigarea err",
                      "APIGetList: get user profile failed"};
  const std::pair<std::string, Want> kTable[] = {
      {"GetData", kGetList},
      {"GetDataContent", kGetList},
      {"GetList", kGetList},
      // Neither big area nor profile: the check itself refuses the caller.
      {"CheckGroupOrder",
       {"APICheckGroupOrder: get userlang err", "APICheckGroupOrder: check purchase order err",
        "APICheckGroupOrder: check purchase order err"}}};
  for (const auto& [handler, want] : kTable) {
    for (const Step& step : steps) {
      SCOPED_TRACE(handler + " without " + step.name);
      SetUp();
      AddUser(kUid, "en", 1, "");
      MustExec(db_, "DELETE FROM `" + step.table + "`");
      const std::string& text = step.name == "language"   ? want.language
                                : step.name == "big area" ? want.area
                                                          : want.profile;
      EXPECT_THAT(call(handler), testenv::IsRpcError("internal", text));
    }
  }
}

// The caller's reads go out together, but a read after one that failed logs
// nothing: the log is that of reads made one at a time.
TEST_F(HandlersDbTest, ACallerReadAfterAFailedOneLogsNothing) {
  struct Line {
    std::string text;  // a text of the ERR line
    bool stack;        // whether it carries the stack
  };
  struct Case {
    std::string name;
    std::vector<std::string> removed;  // the caller's rows removed
    std::vector<Line> logged;          // in order
  };
  const Case cases[] = {
      {"no big area and no profile: the area's failure only",
       {"zv_user_bigarea", "zv_user_profile"},
       {{"user has no big area record", true}, {"APIGetList: get bigarea err", true}}},
      {"no profile: the profile's failure",
       {"zv_user_profile"},
       {{"BatchRetrieveProfilesByUids:user not found 7", false},
        {"all users not found!", true},
        {"APIGetList: get user profile failed", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(kUid, "en", 1, "");
    for (const std::string& table : c.removed) MustExec(db_, "DELETE FROM `" + table + "`");
    testenv::LogCapture log;
    GetListReply r;
    GetListRequest req;
    req.set_tabtype(TabMessage::header);
    // The call's error is the last line's.
    EXPECT_THAT(get_list_.Handle(As(kUid), req, r),
                testenv::IsRpcError("internal", c.logged.back().text));
    const std::vector<std::string> errs = log.Messages("ERR");
    ASSERT_EQ(errs.size(), c.logged.size()) << ::testing::PrintToString(errs);
    for (size_t i = 0; i < errs.size(); ++i) {
      EXPECT_NE(errs[i].find(c.logged[i].text), std::string::npos) << errs[i];
      EXPECT_EQ(errs[i].find("; stack: ") != std::string::npos, c.logged[i].stack) << errs[i];
    }
  }
}

// The caller's language and big area come from one statement of both rows;
// a caller without either row, without a language or with an unregistered
// area has each read on its own and fails as it did.
TEST_F(HandlersDbTest, TheCallersLanguageAndAreaAreReadInOneStatement) {
  struct Case {
    std::string name;
    std::string change;  // a statement on the caller's rows, or none
    std::string err;     // the error's text, or none
    int reads;           // statements of the settings and big-area tables
  };
  const Case cases[] = {
      {"both rows", "", "", 1},
      {"no language", "UPDATE zv_user_settings SET language = NULL", "APIGetList: get userlang err",
       3},
      {"no settings row", "DELETE FROM zv_user_settings", "APIGetList: get userlang err", 3},
      {"no big-area row", "DELETE FROM zv_user_bigarea", "APIGetList: get bigarea err", 3},
      {"an unregistered area", "UPDATE zv_user_bigarea SET bigarea_id = 99",
       "APIGetList: get bigarea err", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(kUid, "id", 5, "");
    if (!c.change.empty()) MustExec(db_, c.change);
    service::Viewer viewer;
    // The first call caches the caller's profile, whose fill reads both rows
    // again; the call after it is the one counted.
    (void)LoadCaller(As(kUid), &db_, redis_.get(), kGetListSteps, viewer);
    service::testing::RecordingExecutor recording(db_);
    viewer = service::Viewer();
    Error err = LoadCaller(As(kUid), &recording, redis_.get(), kGetListSteps, viewer);
    if (c.err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(viewer.user_lang, "id");
      EXPECT_EQ(viewer.big_area, "id");
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
    int reads = 0;
    for (const auto& st : recording.statements) {
      if (st.query.find("zv_user_settings") != std::string::npos ||
          st.query.find("zv_user_bigarea") != std::string::npos) {
        ++reads;
      }
    }
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(HandlersDbTest, AGuestIsServedAsUserZero) {
  // Rows of user 0 (an insert of 0 into an auto-increment key takes a new id).
  AddUser(1, "en", 1, "");
  for (const char* table : {"zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
    MustExec(db_, std::string("UPDATE `") + table + "` SET uid = 0 WHERE uid = 1");
  }
  AddCommodity(1, "header");
  GetListRequest req;
  req.set_tabtype(TabMessage::header);
  GetListReply reply;
  Error err = get_list_.Handle(As(0), req, reply);
  ASSERT_THAT(err, IsOk());
  GetDataReply page;
  err = get_data_.Handle(As(0), {}, page);
  EXPECT_THAT(err, IsOk());
}

TEST_F(HandlersDbTest, CheckGroupOrderDescribesTheOrderOrHidesTheRefusal) {
  AddUser(kUid, "en", 1, "");
  AddUser(8, "en", 1, "avatar/8.png");  // the initiator
  MustExec(db_, "INSERT INTO zv_commodity_purchase_order (id, uid, cid, period) VALUES (?,?,?,?)",
           {uint64_t{5}, uint64_t{8}, uint64_t{1}, kNow + 60});
  MustExec(
      db_,
      "INSERT INTO zv_commodity_purchase_order_content (order_id, uid, price, discount, valid) "
      "VALUES (?,?,?,?,?)",
      {uint64_t{5}, kUid, uint64_t{1000}, uint64_t{90}, uint64_t{2}});
  CheckGroupOrderRequest req;
  req.set_orderid(5);
  CheckGroupOrderReply reply;
  Error err = check_order_.Handle(As(kUid), req, reply);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(reply.grouporderdata().orderid(), 5);
  EXPECT_EQ(reply.grouporderdata().timeend(), 60);
  EXPECT_EQ(reply.grouporderdata().groupdiscountedprice().amount(), 200);

  // Another order: the refusal ("订单访问非法") reaches only the log.
  req.set_orderid(6);
  reply.Clear();
  EXPECT_THAT(check_order_.Handle(As(kUid), req, reply),
              testenv::IsRpcError("internal", "APICheckGroupOrder: check purchase order err"));
}

// The caller's line in the order is read beside the caller's language, and
// the order and its initiator beside both: the call fails and logs as when
// they were read one after the other (the order only once the line lets the
// check read it).
TEST_F(HandlersDbTest, CheckGroupOrderReadsTheLineAndTheOrderBesideTheLanguage) {
  struct Case {
    std::string name;
    uint64_t uid;
    bool language;      // the caller has a language
    int valid;          // the state of the caller's line, -1: none
    std::string table;  // the table that cannot be read
    std::string err;    // the call's error
    std::string line;   // the logged failure of the line's or the order's read, or none
  };
  const std::string refused = "APICheckGroupOrder: check purchase order err";
  const std::string line_table = "zv_commodity_purchase_order_content";
  const std::string order_table = "zv_commodity_purchase_order";
  const std::string line_failed = "GetUserOrderContent: get order content err";
  const std::string order_failed = "GetOrderById: get order err";
  const Case cases[] = {
      {"no language, no line table: the language's failure only", kUid, false, -1, line_table,
       "APICheckGroupOrder: get userlang err", ""},
      {"the line's failure", kUid, true, -1, line_table, refused, line_failed},
      {"a guest's line is not read", 0, true, -1, line_table, refused, ""},
      {"no language, no order table: the language's failure only", kUid, false, 2, order_table,
       "APICheckGroupOrder: get userlang err", ""},
      {"a guest's order is not read", 0, true, 2, order_table, refused, ""},
      {"no line: the order's failure is not logged", kUid, true, -1, order_table, refused, ""},
      {"a line already used: nor here", kUid, true, 0, order_table, refused, ""},
      {"a line that reads the order: the order's failure", kUid, true, 2, order_table, refused,
       order_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(1, "en", 1, "");
    // User 0's rows by update: an insert of 0 into an auto-increment key takes a new id.
    MustExec(db_, "UPDATE zv_user_settings SET uid = ? WHERE uid = 1", {c.uid});
    if (!c.language) MustExec(db_, "DELETE FROM zv_user_settings");
    if (c.valid >= 0) {
      MustExec(db_,
               "INSERT INTO zv_commodity_purchase_order_content "
               "(order_id, uid, price, discount, valid) VALUES (?,?,?,?,?)",
               {uint64_t{5}, c.uid, uint64_t{1000}, uint64_t{90}, static_cast<uint64_t>(c.valid)});
    }
    testenv::LogCapture log;
    CheckGroupOrderRequest req;
    req.set_orderid(5);
    CheckGroupOrderReply reply;
    EXPECT_THAT(WithoutTable(c.table, [&] { return check_order_.Handle(As(c.uid), req, reply); }),
                testenv::IsRpcError("internal", c.err));
    for (const std::string& line : {line_failed, order_failed}) {
      EXPECT_EQ(log.Contains(line), line == c.line) << line;
    }
    EXPECT_FALSE(reply.has_grouporderdata());
  }
}

}  // namespace
}  // namespace mallsvc::business::api
