/*
 * Runs the group-purchase service against test databases and a Redis server, with a fake clock
 * fixing the present. The fixture empties the tables and the Redis database before each test and
 * links a fresh service to them. A test then inserts offers, orders, participant lines and users,
 * calls the service, and checks the result together with the rows or hash fields left behind. Some
 * tests swap a single link, for a fake Redis client, a recording executor or a connection that can
 * be cut. The tests share tables and one Redis database, so two of them must not run at the same
 * time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/shop_db_testing.h"
#include "orm/quelm/memo_executor.h"
#include "orm/table/db_testing.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/call_scope.h"
#include "util/redis_util/client.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using testenv::IsOk;

namespace gp = group_purchase;
using orm::quelm::Columns;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::RedisRaw;
using util::time_util::FakeClock;
using util::time_util::Time;

// Unix seconds at which the fake clock starts. Offer windows and order periods are written as
// offsets from it, so a period of kNow + 100 leaves 100 seconds.
constexpr int64_t kNow = 1735524000;
constexpr int kRedisDb = 12;  // this test's own database
const std::string kJoinKey(gp::kJoinNumKey);

// The three refusals share the code invalid_argument, so only the text tells them apart. They are
// expected in Chinese although Check asks in "en".
const std::string kNoAccess = "订单访问非法";
const std::string kInvalidOrder = "你已经参与过此次团购";
const std::string kExpired = "订单过期";

// The Add helpers write plain SQL past the service, so neither a call's memo nor the join hash
// learns of the rows they insert.
class GroupPurchaseDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The databases outlive a test; rows left by an earlier one would appear as extra offers,
    // orders or lines.
    MustExec(config_, "TRUNCATE TABLE `rqf_group_purchase_commodity`");
    for (const char* t : {"zv_commodity_purchase_order", "zv_commodity_purchase_order_content",
                          "zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
      MustExec(zorvan_, std::string("TRUNCATE TABLE `") + t + "`");
    }
    // Join counts never expire, so a count left by an earlier test would be served in place of the
    // sum of this test's orders.
    RedisRaw(kRedisDb, {"FLUSHDB"});
    // The read-only and the master link are the same database, so a line moved by one check is
    // seen by the next read at once, with no replica to wait for.
    svc_.DBReadOnlyZorvan = &zorvan_;
    svc_.DBMasterZorvan = &zorvan_;
    svc_.DBReadOnlyConfig = &config_;
    svc_.RedisCache = redis_.get();
  }

  // `areas` is stored as given, spaces included, and `begin` and `end` are Unix seconds. `extra`
  // is fixed to '{}' so that a test can recognise the row that comes back.
  void AddOffer(uint64_t cid, const std::string& areas, int64_t begin, int64_t end,
                uint8_t deleted = 0) {
    MustExec(config_,
             "INSERT INTO `rqf_group_purchase_commodity` (`cid`, `big_area`, `deleted`, "
             "`begin_time`, `end_time`, `extra`) VALUES (?, ?, ?, ?, ?, '{}')",
             {cid, areas, uint64_t{deleted}, begin, end});
  }
  // Several orders may carry the same `cid`; the service sums their `join_num`. `period` is the
  // last second at which the order can still be joined.
  void AddOrder(uint64_t id, uint64_t uid, uint64_t cid, int64_t period, uint64_t join_num) {
    MustExec(zorvan_,
             "INSERT INTO `zv_commodity_purchase_order` (`id`, `uid`, `cid`, `period`, `join_num`)"
             " VALUES (?, ?, ?, ?, ?)",
             {id, uid, cid, period, join_num});
  }
  // A participant line; gives its id.
  uint64_t AddLine(uint64_t order_id, uint64_t uid, uint64_t price, uint64_t discount,
                   uint8_t valid) {
    MustExec(zorvan_,
             "INSERT INTO `zv_commodity_purchase_order_content` (`order_id`, `uid`, `price`, "
             "`discount`, `valid`) VALUES (?, ?, ?, ?, ?)",
             {order_id, uid, price, discount, uint64_t{valid}});
    // The INSERT names no id, so the table assigns it. The highest id is the new line's only while
    // ids grow and nothing else inserts in between.
    auto row = zorvan_.QueryRowContext(
        ctx_, "SELECT MAX(`id`) FROM `zv_commodity_purchase_order_content`", {});
    uint64_t id = 0;
    EXPECT_THAT(row.Scan(&id), IsOk());
    return id;
  }
  int LineValid(uint64_t id) {
    auto row = zorvan_.QueryRowContext(
        ctx_, "SELECT `valid` FROM `zv_commodity_purchase_order_content` WHERE `id`=?",
        std::vector<orm::quelm::Value>{id});
    // No test stores 99, so a failed read cannot pass for a real state.
    uint64_t valid = 99;
    EXPECT_THAT(row.Scan(&valid), IsOk());
    return static_cast<int>(valid);
  }
  void AddUser(uint64_t uid, const std::string& name, const std::string& icon) {
    MustExec(zorvan_,
             "INSERT INTO `zv_user_profile` (`uid`, `name`, `icon`, `sign`) VALUES (?, ?, ?, '')",
             {uid, name, icon});
  }

  // CheckPurchaseOrder for user `uid`, order `order_id` in "en".
  Error Check(int64_t uid, int64_t order_id, std::optional<GroupOrderData>& out) {
    // Uses the overload that reads the viewer's line itself, so each check goes through the whole
    // sequence of line, order and profile.
    Viewer viewer;
    viewer.uid = static_cast<uint64_t>(uid);
    viewer.user_lang = "en";
    return svc_.CheckPurchaseOrder(ctx_, viewer, order_id, out);
  }

  // It is not handed to the service, yet it decides the service's "now" for as long as it lives;
  // advancing it ends offers.
  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& zorvan_ = TestDb("zorvan");
  orm::quelm::ContextExecutor& config_ = TestDb("config");
  // The service keeps only a raw pointer to this client. Declared before `svc_`, it is destroyed
  // after it.
  std::shared_ptr<util::redis_util::IClient> redis_ =
      util::redis_util::NewClient(testenv::RedisAddr(), "", kRedisDb);
  MallGroupPurchaseService svc_;
};

// Each offer differs from the plain offer 1 in one respect, so a wrong id in the result names the
// rule that broke. The areas are compared piece by piece: "xen" must not match "en", and "ar, en"
// matches "ar" only.
TEST_F(GroupPurchaseDbTest, ActiveCommoditiesStrictWindowAndAreaMembership) {
  AddOffer(1, "en", kNow - 10, kNow + 10);
  AddOffer(2, "en", kNow, kNow + 10);  // begins now
  AddOffer(3, "en", kNow - 10, kNow);  // ends now
  AddOffer(4, "en,ar", kNow - 10, kNow + 10);
  AddOffer(5, "ar", kNow - 10, kNow + 10);
  AddOffer(6, "en", kNow - 10, kNow + 10, 1);  // deleted
  AddOffer(7, "xen", kNow - 10, kNow + 10);
  AddOffer(8, "ar, en", kNow - 10, kNow + 10);  // " en" is not "en"

  struct Case {
    std::string area;
    std::vector<int64_t> want;
  };
  // The empty area matches no offer rather than all of them.
  const std::vector<Case> cases = {{"en", {1, 4}}, {"ar", {4, 5, 8}}, {"ko", {}}, {"", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    Result<ActiveGroupPurchase> active = svc_.GetActiveGroupPurchaseByBigarea(ctx_, c.area);
    ASSERT_THAT(active, IsOk());
    std::vector<int64_t> cids = active->cids;
    // The ids come in row order, which is not what this test is about, so they are sorted before
    // the comparison.
    std::sort(cids.begin(), cids.end());
    EXPECT_EQ(cids, c.want);
    EXPECT_EQ(active->rows.size(), c.want.size());
    for (int64_t cid : c.want) EXPECT_EQ(active->rows.at(cid).Extra, "{}");
  }
}

// A call reads an area's running offers once a second; a write of the call
// or another second reads them anew.
TEST_F(GroupPurchaseDbTest, ACallReadsTheRunningOffersOnceASecond) {
  AddOffer(1, "en", kNow - 10, kNow + 10);
  // The number of recorded statements tells a read of the database from an answer out of the memo,
  // which the ids alone could not.
  testing::RecordingExecutor recording(config_);
  MallGroupPurchaseService svc = svc_;
  svc.DBReadOnlyConfig = &recording;
  // The memo belongs to the call scope, so the reads below must all pass `call`; `ctx_` would not
  // share it.
  const Context call = util::WithCallScope(ctx_);
  auto cids_of = [&](std::string_view area) {
    Result<ActiveGroupPurchase> active = svc.GetActiveGroupPurchaseByBigarea(call, area);
    EXPECT_THAT(active, IsOk());
    // A failed read gives {-1}, which equals none of the expected lists, so an error cannot look
    // like an empty area.
    std::vector<int64_t> cids = active.ok() ? active->cids : std::vector<int64_t>{-1};
    std::sort(cids.begin(), cids.end());
    return cids;
  };
  using Cids = std::vector<int64_t>;

  EXPECT_EQ(cids_of("en"), Cids{1});
  EXPECT_EQ(cids_of("en"), Cids{1});
  EXPECT_EQ(recording.statements.size(), 1u);
  // The area is part of the memo's key: "ar" costs a statement of its own even though "en" was
  // read in the same second.
  EXPECT_EQ(cids_of("ar"), Cids{});
  EXPECT_EQ(recording.statements.size(), 2u);

  // Inserted past the service, so the memo still holds the old answer {1} until it is forgotten by
  // hand.
  AddOffer(4, "en", kNow - 10, kNow + 10);
  util::CallMemoOf(call)->Forget(orm::quelm::kStatementSpace);  // as a write of the call
  EXPECT_EQ(cids_of("en"), (Cids{1, 4}));
  EXPECT_EQ(recording.statements.size(), 3u);

  // Now equals the end of both offers, and the end is strict, so neither is running. The new
  // second is also a new memo key, hence the fourth statement.
  clock_.Advance(std::chrono::seconds(10));  // offer 1 and 4 end
  EXPECT_EQ(cids_of("en"), Cids{});
  EXPECT_EQ(recording.statements.size(), 4u);
}

// Covers the three sources of a count: commodity 9 is in the hash, 1 and 11 are summed from their
// orders, and 4 has neither and counts 0.
TEST_F(GroupPurchaseDbTest, JoinCountsFromTheHashAndFromTheOrders) {
  AddOffer(1, "en", kNow - 10, kNow + 10);
  AddOffer(4, "en", kNow - 10, kNow + 10);
  AddOffer(9, "en", kNow - 10, kNow + 10);
  AddOffer(11, "en", kNow - 10, kNow + 10);
  AddOrder(100, 500, 1, kNow, 2);
  AddOrder(101, 500, 1, kNow, 3);
  // Two orders of 2^40 sum to 2^41, which a 32-bit count could not hold on its way through the
  // sum, the hash or the result.
  AddOrder(102, 500, 11, kNow, uint64_t{1} << 40);
  AddOrder(103, 500, 11, kNow, uint64_t{1} << 40);
  AddOrder(104, 500, 77, kNow, 50);  // not an active commodity
  RedisRaw(kRedisDb, {"HSET", kJoinKey, "9", "7"});

  GroupPurchaseJoinNums joins;
  Error err = svc_.GetAllJoinNum(ctx_, "en", joins);
  ASSERT_THAT(err, IsOk());
  std::vector<int64_t> cids = joins.cids;
  std::sort(cids.begin(), cids.end());
  EXPECT_EQ(cids, (std::vector<int64_t>{1, 4, 9, 11}));
  EXPECT_EQ(joins.join_nums, (gp::JoinNumMap{{1, 5}, {4, 0}, {9, 7}, {11, int64_t{1} << 41}}));

  // The sums were written without expiry; a commodity without orders was not.
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", kJoinKey, "1"}), "5");
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", kJoinKey, "11"}), std::to_string(uint64_t{1} << 41));
  EXPECT_EQ(RedisRaw(kRedisDb, {"HEXISTS", kJoinKey, "4"}), "0");
  // Redis answers -1 for a key that exists without an expiry; a missing key would give -2.
  EXPECT_EQ(RedisRaw(kRedisDb, {"TTL", kJoinKey}), "-1");

  // Served from the hash now: the orders no longer count.
  MustExec(zorvan_, "TRUNCATE TABLE `zv_commodity_purchase_order`");
  // With the orders gone, 1, 9 and 11 can only come from the hash. Commodity 4 was never written
  // there, so it is summed again and still gives 0.
  GroupPurchaseJoinNums again;
  ASSERT_THAT(svc_.GetAllJoinNum(ctx_, "en", again), IsOk());
  EXPECT_EQ(again.join_nums, joins.join_nums);

  // No active commodity: no ids, no counts, no error.
  GroupPurchaseJoinNums none;
  ASSERT_THAT(svc_.GetAllJoinNum(ctx_, "ko", none), IsOk());
  EXPECT_TRUE(none.cids.empty());
  EXPECT_TRUE(none.join_nums.empty());
}

TEST_F(GroupPurchaseDbTest, OneHmgetAndOneHsetPerSummedCommodity) {
  util::redis_util::FakeClient fake;
  svc_.RedisCache = &fake;
  AddOffer(1, "en", kNow - 10, kNow + 10);
  AddOffer(2, "en", kNow - 10, kNow + 10);
  AddOffer(3, "en", kNow - 10, kNow + 10);
  AddOrder(100, 500, 2, kNow, 4);
  ASSERT_THAT(fake.HSet(ctx_, kJoinKey, {{"3", std::string("6")}}), IsOk());
  // Drops the HSET that prepared the hash, so the recorded list holds the service's own commands
  // alone.
  fake.ClearCalls();

  GroupPurchaseJoinNums joins;
  ASSERT_THAT(svc_.GetAllJoinNum(ctx_, "en", joins), IsOk());
  EXPECT_EQ(joins.join_nums, (gp::JoinNumMap{{1, 0}, {2, 4}, {3, 6}}));
  // The fields of the HMGET are expected in the order of the returned ids, so the expectation is
  // built from `joins.cids` instead of a fixed order.
  std::vector<std::string> fields(joins.cids.size());
  std::transform(joins.cids.begin(), joins.cids.end(), fields.begin(),
                 [](int64_t c) { return std::to_string(c); });
  std::vector<std::string> hmget = {"HMGET", kJoinKey};
  hmget.insert(hmget.end(), fields.begin(), fields.end());
  // Commodity 3 was in the hash and commodity 1 has no orders, so only 2 is written back. Writing
  // a 0 for 1 would show up here as a second HSET.
  EXPECT_EQ(fake.calls(), (std::vector<util::redis_util::FakeClient::Command>{
                              hmget, {"HSET", kJoinKey, "2", "4"}}));
}

// The error follows the last value alone: "many" then "3" gives no error, while "4" then "0x10"
// fails. In both cases the unreadable count is 0 and the other one is kept.
TEST_F(GroupPurchaseDbTest, UnreadableCachedCountGivesZeroAndTheLastValueError) {
  AddOffer(1, "en", kNow - 10, kNow + 10);
  AddOffer(2, "en", kNow - 10, kNow + 10);
  // Only the last value read decides the error; ids follow row order (1, 2).
  RedisRaw(kRedisDb, {"HSET", kJoinKey, "1", "many", "2", "3"});
  GroupPurchaseJoinNums fine;
  ASSERT_THAT(svc_.GetAllJoinNum(ctx_, "en", fine), IsOk());
  EXPECT_EQ(fine.join_nums, (gp::JoinNumMap{{1, 0}, {2, 3}}));

  RedisRaw(kRedisDb, {"HSET", kJoinKey, "1", "4", "2", "0x10"});
  GroupPurchaseJoinNums bad;
  Error err = svc_.GetAllJoinNum(ctx_, "en", bad);
  ASSERT_THAT(err, HasErrorText("GetAllJoinNum: get order join num err"));
  EXPECT_EQ(rpc::ErrorCodeOf(err), "internal");
  EXPECT_EQ(bad.join_nums, (gp::JoinNumMap{{1, 4}, {2, 0}}));
  EXPECT_EQ(bad.cids.size(), 2u);
}

// Only the service's Redis traffic passes through the forwarder; the databases are reached
// directly. That separates what still works during a cut from what fails.
TEST_F(GroupPurchaseDbTest, RedisCutFailsTheCallAndTheProcessGoesOn) {
  const std::string addr = testenv::RedisAddr();
  const size_t colon = addr.rfind(':');
  testenv::TcpForwarder fwd(addr.substr(0, colon), std::stoi(addr.substr(colon + 1)));
  fwd.Start();
  auto via = util::redis_util::NewClient("127.0.0.1:" + std::to_string(fwd.port()), "", kRedisDb);
  svc_.RedisCache = via.get();
  AddOffer(1, "en", kNow - 10, kNow + 10);
  AddUser(500, "Ann", "a.png");
  AddOrder(10, 500, 1, kNow + 100, 1);
  // State 2 lets the check be repeated without writing to the line, so the three checks below
  // start from the same data.
  AddLine(10, 600, 1000, 90, 2);

  std::optional<GroupOrderData> out;
  ASSERT_THAT(Check(600, 10, out), IsOk());
  GroupPurchaseJoinNums joins;
  ASSERT_THAT(svc_.GetAllJoinNum(ctx_, "en", joins), IsOk());

  fwd.Stop();
  // The line and the order are still readable, so the check gets as far as the profile. `out` was
  // filled by the earlier check, and the failure must leave it empty.
  Error check = Check(600, 10, out);
  ASSERT_THAT(check, HasErrorText("CheckPurchaseOrder: get user profile failed"));
  EXPECT_FALSE(out.has_value());
  GroupPurchaseJoinNums cut;
  Error join = svc_.GetAllJoinNum(ctx_, "en", cut);
  ASSERT_THAT(join, HasErrorText("GetAllJoinNum: get order join num err"));
  // The offers come from the config database, so the ids are filled before the HMGET fails.
  EXPECT_EQ(cut.cids, (std::vector<int64_t>{1}));

  // The same client is used again, so this passes only if it recovers from the broken connection
  // by itself.
  fwd.Start();
  EXPECT_THAT(Check(600, 10, out), IsOk());
}

// Refusals are decided in order: the line, its state, the order, then the period. User 601 asking
// for order 11, which has also expired, therefore gets the text for a missing line and not the one
// for expiry.
TEST_F(GroupPurchaseDbTest, CheckRefusesWithTheLocalisedTexts) {
  AddUser(500, "Ann", "a.png");
  AddOrder(10, 500, 1, kNow + 100, 1);
  AddOrder(11, 500, 1, kNow - 1, 1);  // expired
  AddLine(10, 601, 1000, 90, 0);
  AddLine(10, 603, 1000, 90, 3);
  // State 1 would be accepted, so the missing order alone causes this refusal.
  AddLine(12, 604, 1000, 90, 1);  // its order is missing
  AddLine(11, 605, 1000, 90, 1);

  struct Case {
    std::string name;
    int64_t uid, order;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no line", 600, 10, kNoAccess},
      {"line of another order", 601, 11, kNoAccess},
      {"valid 0", 601, 10, kInvalidOrder},
      {"valid 3", 603, 10, kInvalidOrder},
      {"order missing", 604, 12, kInvalidOrder},
      {"period passed", 605, 11, kExpired},
      {"negative order id", 601, -10, kNoAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<GroupOrderData> out;
    Error err = Check(c.uid, c.order, out);
    ASSERT_THAT(err, HasErrorText(c.want));
    EXPECT_EQ(rpc::ErrorCodeOf(err), "invalid_argument");
    EXPECT_FALSE(out.has_value());
  }
}

// The same user checks twice. The first call finds state 1, invites and moves the line to 2; the
// second finds 2 and shows the discount, so it depends on the write of the first.
TEST_F(GroupPurchaseDbTest, FirstLookInvitesAndMarksTheLineThenShowsTheDiscount) {
  AddUser(500, "Ann %s", "icons/a.png");
  AddOrder(10, 500, 1, kNow + 100, 1);
  const uint64_t line = AddLine(10, 600, 1000, 90, 1);

  std::optional<GroupOrderData> first;
  Error err = Check(600, 10, first);
  ASSERT_THAT(err, IsOk());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->isfirst());
  EXPECT_EQ(first->orderid(), 10);
  EXPECT_EQ(first->timeend(), 100);
  EXPECT_EQ(first->initiatorid(), 500);
  EXPECT_EQ(first->initiatorname(), "Ann %s");
  EXPECT_EQ(first->initiatoricon(), "icons/a.png");
  // The stored discount 90 is the percentage still paid, so the ratio shown is 100 - 90 = 10. The
  // stored price 1000 is shown as 200, a fifth of it.
  EXPECT_EQ(first->groupdiscountratio(), 10);
  EXPECT_EQ(first->groupdiscountedprice().amount(), 200);
  EXPECT_EQ(first->groupdiscountedprice().oldamount(), -1);
  // The name is a value: its "%s" stays as it is.
  EXPECT_EQ(first->groupdesc(), "现在拼单,你和Ann %s都能享受9折至免单的随机折扣！试试手气吧!");
  EXPECT_EQ(LineValid(line), 2);

  std::optional<GroupOrderData> second;
  ASSERT_THAT(Check(600, 10, second), IsOk());
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->isfirst());
  // 90 percent of the displayed 200 is 180. The amount to pay is taken from the displayed amount,
  // not from the stored 1000.
  EXPECT_EQ(second->groupdesc(),
            "你将享受10%折扣,只需要支付180金豆,你成功拼单后,Ann %s也将获得9折至免单的的随机折扣");
  EXPECT_EQ(LineValid(line), 2);
}

TEST_F(GroupPurchaseDbTest, DiscountTextsAndAmounts) {
  AddUser(500, "Ann", "a.png");
  AddOrder(10, 500, 1, kNow, 1);  // period = now still passes
  struct Case {
    uint64_t uid, price, discount;
    int32_t ratio;
    double amount;
    std::string ratio_text, to_pay;
  };
  // Each price is shown as a fifth: 1005 gives 201, and 90 percent of that is 180.9. A discount
  // above 100 is not cut off: 120 gives a ratio of -20 and 240 to pay for 200. The last row keeps
  // 1000000 from turning into an exponent.
  const std::vector<Case> cases = {
      {600, 1000, 90, 10, 200, "10%", "180"},
      {601, 1005, 90, 10, 201, "10%", "180.9"},
      {602, 500, 29, 71, 100, "71%", "29"},
      {603, 1005, 100, 0, 201, "0%", "201"},
      {604, 1005, 0, 100, 201, "100%", "0"},
      {605, 1000, 120, -20, 200, "-20%", "240"},
      {606, 5000000, 100, 0, 1000000, "0%", "1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    // Each case has a user of its own, so every check finds exactly one line in the shared order
    // 10.
    AddLine(10, c.uid, c.price, c.discount, 2);
    std::optional<GroupOrderData> out;
    Error err = Check(static_cast<int64_t>(c.uid), 10, out);
    ASSERT_THAT(err, IsOk());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->timeend(), 0);
    EXPECT_EQ(out->groupdiscountratio(), c.ratio);
    EXPECT_EQ(out->groupdiscountedprice().amount(), c.amount);
    EXPECT_EQ(out->groupdesc(), "你将享受" + c.ratio_text + "折扣,只需要支付" + c.to_pay +
                                    "金豆,你成功拼单后,Ann也将获得9折至免单的的随机折扣");
  }
}

// State 4 is neither a refusal nor a known look: the order's data is filled in, but without a
// description, and the line keeps its state.
TEST_F(GroupPurchaseDbTest, AbnormalStateGivesTheDataAndAnInternalError) {
  AddUser(500, "Ann", "a.png");
  AddOrder(10, 500, 1, kNow + 5, 1);
  const uint64_t line = AddLine(10, 600, 1000, 90, 4);
  std::optional<GroupOrderData> out;
  Error err = Check(600, 10, out);
  ASSERT_THAT(err, HasErrorText("CheckPurchaseOrder: orderContent.Valid is abnormal"));
  EXPECT_EQ(rpc::ErrorCodeOf(err), "internal");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->orderid(), 10);
  EXPECT_EQ(out->timeend(), 5);
  EXPECT_EQ(out->groupdesc(), "");
  EXPECT_EQ(LineValid(line), 4);
}

// The profile is read before the line is moved, so a failure here leaves state 1 and a later check
// still counts as the first look.
TEST_F(GroupPurchaseDbTest, MissingInitiatorIsAnInternalError) {
  AddOrder(10, 501, 1, kNow + 5, 1);
  const uint64_t line = AddLine(10, 600, 1000, 90, 1);
  testenv::LogCapture log;
  std::optional<GroupOrderData> out;
  Error err = Check(600, 10, out);
  ASSERT_THAT(err, HasErrorText("CheckPurchaseOrder: get user profile failed"));
  // The batch profile read finds nobody: its failure, not a missing entry.
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(LineValid(line), 1);
  EXPECT_TRUE(log.Contains("BatchRetrieveProfilesByUids:user not found 501"));
}

// `line` is read in state 1, then the row moves to 3 behind its back. The update to 2 applies only
// where the row still holds 1, so it changes nothing and reports no error.
TEST_F(GroupPurchaseDbTest, LineMovedElsewhereKeepsItsState) {
  AddOrder(10, 500, 1, kNow + 5, 1);
  const uint64_t id = AddLine(10, 600, 1000, 90, 1);
  Result<std::optional<MallGroupPurchaseService::OrderContent>> line =
      svc_.GetUserOrderContent(ctx_, 10, 600);
  ASSERT_THAT(line, IsOk());
  ASSERT_TRUE(line->has_value());
  EXPECT_EQ((*line)->Valid, 1);
  MustExec(zorvan_, "UPDATE `zv_commodity_purchase_order_content` SET `valid`=3 WHERE `id`=?",
           {id});
  ASSERT_THAT(svc_.updateOrderContentValid(ctx_, **line, 2), IsOk());
  EXPECT_EQ(LineValid(id), 3);

  Result<std::optional<MallGroupPurchaseService::Order>> order = svc_.GetOrderById(ctx_, 10);
  ASSERT_THAT(order, IsOk());
  ASSERT_TRUE(order->has_value());
  EXPECT_EQ((*order)->UID, 500u);
  Result<std::optional<MallGroupPurchaseService::Order>> none = svc_.GetOrderById(ctx_, 11);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
}

TEST_F(GroupPurchaseDbTest, GuestIsRefusedAndItsLineLeftAlone) {
  AddUser(500, "Ann", "a.png");
  AddOrder(10, 500, 1, kNow + 5, 1);
  // A line for uid 0 really exists, so the refusal comes from the viewer being a guest and not
  // from a missing line.
  const uint64_t line = AddLine(10, 0, 1000, 90, 1);
  std::optional<GroupOrderData> out;
  Error err = Check(0, 10, out);
  ASSERT_THAT(err, HasErrorText(kNoAccess));
  EXPECT_EQ(rpc::ErrorCodeOf(err), "invalid_argument");
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(LineValid(line), 1);
}

}  // namespace
}  // namespace mallsvc::business::service
