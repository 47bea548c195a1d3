// The GetBuying and CheckBundleData handlers on a small shop, for an
// authenticated caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/user/auth/auth_result.h"
#include "mall/business/mall/api_check_bundle_data.h"
#include "mall/business/mall/api_get_buying.h"
#include "mall/business/mall/api_get_list.h"
#include "mall/business/service/buying_db_testing.h"
#include "orm/table/db_testing.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/tcp_forwarder.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {
namespace {

using service::testing::kNow;
using testenv::HasErrorText;
using testenv::IsOk;

constexpr int kRedisDb = 10;  // this test's own database
constexpr uint64_t kUid = 7;

class BuyingHandlersDbTest : public service::testing::BuyingDbTest {
 protected:
  BuyingHandlersDbTest() : BuyingDbTest(kRedisDb) {}

  static Context As(uint64_t uid) {
    auto auth = std::make_shared<common::user::auth::AuthResult>();
    auth->TokenDetail =
        common::user::auth::TokenDetail{static_cast<int64_t>(uid), "s", "app", kNow, ""};
    return common::user::auth::WithAuthResult(Context::Background(), std::move(auth));
  }
  Error Buying(int64_t cid, GetBuyingReply& reply) {
    GetBuyingRequest req;
    req.set_cid(cid);
    return get_buying_.Handle(As(kUid), req, reply);
  }
  Error Check(int64_t cid, CheckBundleDataReply& reply) {
    CheckBundleDataRequest req;
    req.set_cid(cid);
    return check_bundle_.Handle(As(kUid), req, reply);
  }
  // A bundle 100 of gift 101, in "en".
  void AddBundle() {
    AddCommodity(100, "bundle");
    AddCommodity(101, "gift");
    AddMember(AddOffer(100, "en", 30), 101, 1, 1);
  }

  APIGetBuying& get_buying_ = Get<APIGetBuying>("APIGetBuying");
  APICheckBundleData& check_bundle_ = Get<APICheckBundleData>("APICheckBundleData");
  APIGetList& get_list_ = Get<APIGetList>("APIGetList");
};

TEST_F(BuyingHandlersDbTest, GetBuyingKeepsAPartialViewAndAnswersNoViewWithTheOffShelfText) {
  AddUser(kUid, "id", 1, "avatar/7.png");
  AddCommodity(1, "gift");
  Commodity bubble = NewCommodity(2, "bubble");  // NULL extra: no preview data
  Insert(bubble);
  AddCommodity(3, "bundle");  // no members

  GetBuyingReply reply;
  ASSERT_THAT(Buying(1, reply), IsOk());
  EXPECT_EQ(reply.data().cid(), 1);

  reply.Clear();
  Error err = Buying(2, reply);
  ASSERT_THAT(err, HasErrorText("APICheckBundleData: buying data error"));
  EXPECT_EQ(rpc::ErrorCodeOf(err), "internal");
  EXPECT_EQ(reply.data().cid(), 2);
  EXPECT_EQ(reply.data().items_size(), 1);

  for (int64_t cid : {3, 999}) {  // a bundle without members; no such commodity
    SCOPED_TRACE(cid);
    reply.Clear();
    err = Buying(cid, reply);
    ASSERT_THAT(err, HasErrorText("Paket ini sudah tidak tersedia"));
    EXPECT_EQ(rpc::ErrorCodeOf(err), "invalid_argument");
    EXPECT_FALSE(reply.has_data());
  }

  // A language without a catalogue reads the source text.
  orm::table::testing::MustExec(db_, "UPDATE zv_user_settings SET language = 'ko'");
  err = Buying(999, reply);
  EXPECT_EQ(err.Text(), "该套装已下架");
}

TEST_F(BuyingHandlersDbTest, GetBuyingAnswersAFailedServerAsTheServicesFailure) {
  AddUser(kUid, "en", 1, "avatar/7.png");
  Commodity tagged = NewCommodity(1, "gift");
  tagged.TagIds = "5";  // its tag icons come from Redis
  Insert(tagged);
  // Nothing listens behind a forwarder that is not started: a server down.
  testenv::TcpForwarder down(testenv::MysqlHost(), testenv::MysqlPort());
  auto zorvan_down = orm::table::testing::TestDbVia(down.port(), "zorvan");
  auto quava_down = orm::table::testing::TestDbVia(down.port(), "quava");
  auto redis_down =
      util::redis_util::NewClient("127.0.0.1:" + std::to_string(down.port()), "", kRedisDb);

  struct Case {
    const char* down;
    std::function<void()> cut;
    const char* want;
  };
  const Case cases[] = {
      {"the wallet database (caller's nobility)", [&] { buy_.DBReadOnlyQuava = quava_down.get(); },
       "APICheckBundleData: buying data error"},
      {"the main database (commodity row)", [&] { buy_.DBReadOnlyZorvan = zorvan_down.get(); },
       "APICheckBundleData: buying data error"},
      {"Redis (tag icons)", [&] { model_.RedisCache = redis_down.get(); },
       "APICheckBundleData: buying data error"},
      {"Redis (caller's profile)", [&] { get_buying_.RedisCache = redis_down.get(); },
       "APICheckBundleData: get user profile failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.down);
    c.cut();
    GetBuyingReply reply;
    Error err = Buying(1, reply);
    ASSERT_THAT(err, HasErrorText(c.want));
    EXPECT_EQ(rpc::ErrorCodeOf(err), "internal");

    buy_.DBReadOnlyQuava = &quava_;
    buy_.DBReadOnlyZorvan = &db_;
    model_.RedisCache = redis_.get();
    get_buying_.RedisCache = redis_.get();
    reply.Clear();
    ASSERT_THAT(Buying(1, reply), IsOk());  // the same call with every server up
    EXPECT_EQ(reply.data().cid(), 1);
  }
  // A commodity that is not there stays the caller's.
  GetBuyingReply reply;
  EXPECT_EQ(rpc::ErrorCodeOf(Buying(2, reply)), "invalid_argument");
}

// The caller's rank and the commodity's row are read beside the caller: the
// call fails and logs as when they were read after it.
TEST_F(BuyingHandlersDbTest, GetBuyingReadsTheRankAndTheRowBesideTheCaller) {
  testenv::TcpForwarder down(testenv::MysqlHost(), testenv::MysqlPort());  // never started
  auto quava_down = orm::table::testing::TestDbVia(down.port(), "quava");
  struct Case {
    std::string name;
    bool caller;       // the caller has its rows
    bool rank;         // the rank's database answers
    std::string err;   // the call's error, or none
    bool rank_logged;  // the rank's failure is logged
  };
  const Case cases[] = {
      {"both", true, true, "", false},
      {"no caller: the caller's failure only", false, false, "APIGetList: get userlang err", false},
      {"the rank's failure", true, false, "APICheckBundleData: buying data error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.caller) AddUser(kUid, "en", 1, "avatar/7.png");
    AddCommodity(1, "gift");
    buy_.DBReadOnlyQuava = c.rank ? &quava_ : quava_down.get();
    testenv::LogCapture log;
    GetBuyingReply reply;
    const Error err = Buying(1, reply);
    buy_.DBReadOnlyQuava = &quava_;
    if (c.err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(reply.data().cid(), 1);
    } else {
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_FALSE(reply.has_data());
    }
    EXPECT_EQ(log.Contains("Batch Retrieve Nobility failed"), c.rank_logged);
  }
}

TEST_F(BuyingHandlersDbTest, CallerStepsUseTheirModuleTexts) {
  GetBuyingReply buying;
  CheckBundleDataReply check;
  EXPECT_EQ(Buying(1, buying).Text(), "APIGetList: get userlang err");
  EXPECT_EQ(Check(1, check).Text(), "APICheckBundleData: get userlang err");
  orm::table::testing::MustExec(db_,
                                "INSERT INTO zv_user_settings (uid, language) VALUES (7, 'en')");
  orm::table::testing::MustExec(db_, "INSERT INTO zv_user_bigarea (uid, bigarea_id) VALUES (7, 1)");
  EXPECT_EQ(Buying(1, buying).Text(), "APICheckBundleData: get user profile failed");
  EXPECT_EQ(Check(1, check).Text(), "APICheckBundleData: get user profile failed");
}

TEST_F(BuyingHandlersDbTest, CheckBundleDataOfAMemberAndOfANonMember) {
  AddUser(kUid, "en", 1, "avatar/7.png");
  AddBundle();
  AddCommodity(5, "gift");
  CheckBundleDataReply reply;
  ASSERT_THAT(Check(101, reply), IsOk());
  ASSERT_TRUE(reply.has_bundledata());
  EXPECT_EQ(reply.bundledata().cid(), 100);
  EXPECT_EQ(reply.bundledata().bundledata().bundleitems(0).item().cid(), 101);
  reply.Clear();
  ASSERT_THAT(Check(5, reply), IsOk());
  EXPECT_FALSE(reply.has_bundledata());
}

// The bundles that name the commodity are read beside the caller: the call
// fails and logs as when they were read after it.
TEST_F(BuyingHandlersDbTest, CheckBundleDataReadsTheMembershipsBesideTheCaller) {
  struct Case {
    std::string name;
    bool caller;              // the caller has its rows
    bool memberships;         // the member rows can be read
    std::string err;          // the call's error, or none
    bool memberships_logged;  // the member rows' failure is logged
  };
  const Case cases[] = {
      {"both", true, true, "", false},
      {"no caller: the caller's failure only", false, false, "APICheckBundleData: get userlang err",
       false},
      {"the member rows' failure", true, false, "APICheckBundleData: bundle data err", true},
  };
  const std::string table = "zv_commodity_bundle_config";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.caller) AddUser(kUid, "en", 1, "avatar/7.png");
    AddBundle();
    testenv::LogCapture log;
    CheckBundleDataReply reply;
    const Error err =
        c.memberships ? Check(101, reply) : WithoutTable(table, [&] { return Check(101, reply); });
    if (c.err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(reply.bundledata().cid(), 100);
    } else {
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_FALSE(reply.has_bundledata());
    }
    EXPECT_EQ(log.Contains("InBundle: get bundle config err"), c.memberships_logged);
  }
}

// The bundle's join counts, offer and members are read beside its row and
// properties: the call fails and logs as when they were read after them.
TEST_F(BuyingHandlersDbTest, CheckBundleDataReadsTheBundlesBatchBesideItsRow) {
  struct Case {
    std::string name;
    orm::quelm::ContextExecutor* db;  // of `table`, made unreadable; none without
    std::string table;
    bool second_offer;                // the bundle has a second active offer
    std::string err;                  // the call's error, or none
    std::vector<std::string> logged;  // of the lines below, those logged
  };
  const std::vector<std::string> lines = {
      "CheckForBundle: get commodity err", "CheckForBundle: get data err",
      "BundleItems: get commodities err", "BundleItems: bundle configuration err"};
  const std::string failed = "APICheckBundleData: bundle data err";
  const Case cases[] = {
      {"all read", nullptr, "", false, "", {}},
      {"no commodities: only the row's failure", &db_, "zv_commodity", false, failed,
       {"CheckForBundle: get commodity err"}},
      {"no group purchases: the join counts' failure", &config_, "rqf_group_purchase_commodity",
       false, failed, {"CheckForBundle: get data err"}},
      {"two active offers: the members are not taken", nullptr, "", true, failed,
       {"BundleItems: bundle configuration err"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddUser(kUid, "en", 1, "avatar/7.png");
    AddBundle();
    if (c.second_offer) AddMember(AddOffer(100, "en", 40), 5, 1, 1);
    testenv::LogCapture log;
    CheckBundleDataReply reply;
    const Error err = c.db == nullptr
                          ? Check(101, reply)
                          : WithoutTable(*c.db, c.table, [&] { return Check(101, reply); });
    if (c.err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(reply.bundledata().cid(), 100);
      ASSERT_EQ(reply.bundledata().bundledata().bundleitems_size(), 1);
      EXPECT_EQ(reply.bundledata().bundledata().bundleitems(0).item().cid(), 101);
    } else {
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_FALSE(reply.has_bundledata());
    }
    for (const std::string& line : lines) {
      const bool want = std::find(c.logged.begin(), c.logged.end(), line) != c.logged.end();
      EXPECT_EQ(log.Contains(line), want) << line;
    }
  }
}

TEST_F(BuyingHandlersDbTest, ASelfContainingBundleFailsEachCallAndTheNextRequestIsAnswered) {
  AddUser(kUid, "en", 1, "avatar/7.png");
  AddBundle();
  orm::table::testing::MustExec(db_,
                                "INSERT INTO zv_commodity_bundle_config (bundle_id, cid, num, "
                                "weight) SELECT id, cid, 1, 0 FROM zv_commodity_bundle");

  GetListRequest list_req;
  list_req.set_tabtype(TabMessage::bundle);
  GetListReply list;
  EXPECT_EQ(get_list_.Handle(As(kUid), list_req, list).Text(), "GetList: get commodities list err");
  CheckBundleDataReply check;
  EXPECT_EQ(Check(101, check).Text(), "APICheckBundleData: bundle data err");
  GetBuyingReply buying;
  EXPECT_EQ(Buying(100, buying).Text(), "APICheckBundleData: buying data error");

  buying.Clear();
  ASSERT_THAT(Buying(101, buying), IsOk());
  EXPECT_EQ(buying.data().cid(), 101);
}

}  // namespace
}  // namespace mallsvc::business::api
