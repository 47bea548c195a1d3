// Lists built only as far as they are shown, and the buy options' lookups
// read for their commodities alone, against the whole builds on a small shop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mall/business/service/shop_db_testing.h"
#include "orm/quelm/executor.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"
#include "util/redis_util/fake_client.h"

namespace mallsvc::business::service {
namespace {

using orm::table::testing::MustExec;
using testenv::IsOk;
using testing::kNow;
using testing::ViewerOf;
using util::time_util::Now;

constexpr int kRedisDb = 7;  // this test's own database
constexpr uint64_t kUid = 7;

class ListFrontDbTest : public testing::ShopDbTest {
 protected:
  ListFrontDbTest() : ShopDbTest(kRedisDb) {}

  void SetUp() override {
    ShopDbTest::SetUp();
    for (const char* t : {"zv_commodity_bundle", "zv_commodity_bundle_config"}) {
      MustExec(db_, std::string("TRUNCATE TABLE `") + t + "`");
    }
  }

  // An active offer of bundle `cid` in "en" holding `members` (one each).
  void AddBundle(int64_t cid, const std::vector<int64_t>& members) {
    MustExec(db_,
             "INSERT INTO `zv_commodity_bundle` (`cid`, `bigarea`, `price`, `begin_time`, "
             "`end_time`) VALUES (?, 'en', 100, ?, ?)",
             {cid, kNow - 10, kNow + 10});
    int64_t weight = 100;
    for (int64_t member : members) {
      MustExec(db_,
               "INSERT INTO `zv_commodity_bundle_config` (`bundle_id`, `cid`, `num`, `weight`) "
               "SELECT MAX(id), ?, 1, ? FROM `zv_commodity_bundle`",
               {member, weight--});
    }
  }

  common::commodity::ZVCommoditySlice Rows(const std::vector<int64_t>& cids) {
    auto rows = common::commodity::GetCommodities(ctx_, db_, cids);
    EXPECT_THAT(rows, IsOk());
    return rows.ok() ? std::move(*rows) : common::commodity::ZVCommoditySlice();
  }

  static std::vector<std::string> Bytes(const std::vector<MallCommodity>& items, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < items.size() && i < count; ++i) {
      out.push_back(items[i].SerializeAsString());
    }
    return out;
  }
  template <typename R>
  static std::vector<std::string> Bytes(const R& repeated) {
    return Bytes(std::vector<MallCommodity>(repeated.begin(), repeated.end()), kAllItems);
  }
};

TEST_F(ListFrontDbTest, TheFrontOfAListIsTheWholeListCut) {
  // Weights against the input order, a tie, a row hidden on the gift panel,
  // a bundle without an offer (no item) at the very front, a bundle with
  // members, discounts and a limited offer.
  const std::vector<int64_t> cids = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int64_t cid : cids) AddCommodity(cid, cid == 2 || cid == 8 ? "bundle" : "header");
  AddProperty(1, 5);
  AddProperty(2, 90);
  AddProperty(3, 50);
  AddProperty(4, 50);
  AddProperty(5, 70, "buy", /*show_on_panel=*/0);
  AddProperty(7, 1);
  AddProperty(8, 60);
  AddBundle(8, {3, 4});
  const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 100);
  AddDiscount(sale, 4, 20);
  AddDiscount(sale, 7, 30);
  AddLimit("en", 3, kNow + 60, 5);

  for (SceneCommodity scene : {SceneCommodity::mall, SceneCommodity::giftPanel}) {
    const Viewer viewer = ViewerOf(kUid, "en", "en", "", scene);
    common::commodity::ZVCommoditySlice all_rows = Rows(cids);
    std::vector<MallCommodity> all;
    ASSERT_THAT(formatter_.HandleCommodityList(ctx_, viewer, all_rows, all), IsOk());
    ASSERT_FALSE(all.empty());
    for (size_t limit = 0; limit <= all.size() + 1; ++limit) {
      SCOPED_TRACE("scene " + std::to_string(scene) + ", limit " + std::to_string(limit));
      common::commodity::ZVCommoditySlice rows = Rows(cids);
      std::vector<MallCommodity> front;
      ASSERT_THAT(formatter_.HandleCommodityList(ctx_, viewer, rows, front, limit), IsOk());
      EXPECT_EQ(Bytes(front, kAllItems), Bytes(all, limit));
    }
  }
}

TEST_F(ListFrontDbTest, RecommendedShelvesBuiltToTheLengthWanted) {
  for (int64_t cid : {1, 2, 3, 4, 5, 6}) AddCommodity(cid, cid == 4 ? "bundle" : "header");
  AddRecommend(4, "new", "20");  // a bundle without members: no item
  AddRecommend(1, "new", "10");
  AddRecommend(2, "new", "9");
  AddRecommend(1, "new", "8");   // the same commodity twice
  AddRecommend(77, "new", "7");  // no such commodity
  AddRecommend(3, "new", "6");
  AddRecommend(6, "new", "5");
  AddRecommend(5, "rcmd", "3");
  AddRecommend(2, "rcmd", "2");  // on both shelves
  AddRecommend(6, "rcmd", "1");
  const Viewer viewer = ViewerOf(kUid, "en", "en", "");
  RecommendShelves all;
  ASSERT_THAT(recommend_.GetRecommendLists(ctx_, viewer, all), IsOk());
  ASSERT_TRUE(all.new_arrival && all.recommend);

  const RecommendWanted cases[] = {{0, 0}, {1, 0}, {0, 1}, {2, 2},         {3, 1},
                                   {4, 4}, {5, 3}, {9, 9}, {kAllItems, 0}, {0, kAllItems}};
  for (const RecommendWanted& wanted : cases) {
    SCOPED_TRACE(std::to_string(wanted.new_arrival) + "/" + std::to_string(wanted.recommend));
    RecommendShelves got;
    ASSERT_THAT(recommend_.GetRecommendLists(ctx_, viewer, got, wanted), IsOk());
    auto check = [](const std::optional<MallSubData>& shelf, const MallSubData& whole,
                    size_t count) {
      ASSERT_EQ(shelf.has_value(), count > 0);
      if (!shelf) return;
      const std::vector<std::string> bytes = Bytes(whole.data());
      EXPECT_EQ(
          Bytes(shelf->data()),
          std::vector<std::string>(bytes.begin(), bytes.begin() + std::min(count, bytes.size())));
      EXPECT_EQ(shelf->title(), whole.title());
    };
    check(got.new_arrival, *all.new_arrival, wanted.new_arrival);
    check(got.recommend, *all.recommend, wanted.recommend);
  }
}

TEST_F(ListFrontDbTest, BuyLookupsOfSomeCommoditiesAreThoseOfTheWholeMarket) {
  for (int64_t cid : {1, 2, 3, 4}) AddCommodity(cid, "header");
  const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 100);
  AddDiscount(sale, 1, 20);
  AddDiscount(sale, 2, 30);
  AddGroup(1, "en");
  AddGroup(3, "ar,en");
  AddGroup(4, "ar");
  testenv::RedisRaw(kRedisDb, {"HSET", "ZvCommodityPurchaseOrder.CommodityJoinNum", "1", "6"});
  AddChipOffer(90, 2, 30, "en");
  AddLimit("en", 1, kNow + 60, 5);
  const Viewer viewer = ViewerOf(kUid, "en", "en", "");

  const std::vector<std::vector<uint64_t>> cases = {{1}, {2}, {3}, {4}, {5}, {1, 2, 3, 4}};
  for (const std::vector<uint64_t>& ids : cases) {
    SCOPED_TRACE(std::to_string(ids.front()) + " of " + std::to_string(ids.size()));
    AllServices whole;
    ASSERT_THAT(formatter_.GetAllServices(ctx_, viewer, ids, whole), IsOk());
    AllServices own;
    ASSERT_THAT(formatter_.GetServicesOf(ctx_, viewer, ids, own), IsOk());
    EXPECT_EQ(own.discounted_price_map, whole.discounted_price_map);
    EXPECT_FALSE(own.limit_data_record);  // each buy option reads its own
    for (uint64_t id : ids) {
      const auto cid = static_cast<int64_t>(id);
      const bool group = whole.group_join_num_map && whole.group_join_num_map->contains(id);
      ASSERT_EQ(own.group_join_num_map && own.group_join_num_map->contains(id), group);
      if (group) {
        EXPECT_EQ(own.group_join_num_map->at(id), whole.group_join_num_map->at(id));
      }
      ASSERT_EQ(own.chip_price_map.contains(cid), whole.chip_price_map.contains(cid));
      if (own.chip_price_map.contains(cid)) {
        EXPECT_EQ(own.chip_price_map.at(cid).SerializeAsString(),
                  whole.chip_price_map.at(cid).SerializeAsString());
      }
    }
    EXPECT_LE(own.chip_price_map.size(), ids.size());
  }
}

// The Redis reads that a list makes for its items: the hashes of the tags in
// one round trip and the stock counters of the limited offers in one command,
// each key once, whatever the number of items.
TEST_F(ListFrontDbTest, TheItemsRedisReadsAreOneRoundTripPerKind) {
  auto redis = std::make_shared<util::redis_util::FakeClient>();
  redis_ = redis;
  objs_ = NewGraph();
  const CommodityFormatter formatter = Wired<CommodityFormatter>("CommodityFormatter");
  for (int64_t cid : {1, 2, 3, 4}) {
    Commodity c = NewCommodity(cid, "header");
    if (cid != 4) c.TagIds = "7:" + std::to_string(10 + cid);  // tag 7 on three
    Insert(c);
    AddProperty(cid, static_cast<uint16_t>(10 - cid));
  }
  AddLimit("en", 1, kNow + 60, 5);
  AddLimit("en", 2, 0, 9);
  AddLimit("en", 3, kNow + 60, 0);  // no stock: no counter
  std::vector<std::string> tag_keys;
  for (int id : {7, 11, 12, 13}) {
    tag_keys.push_back("Zv.Commodity.Tag.Id." + std::to_string(id));
    ASSERT_THAT(redis->HMSet(ctx_, tag_keys.back(),
                             {{"id", int64_t{id}}, {"icon_en", "http://t/" + std::to_string(id)}}),
                IsOk());
  }
  std::vector<std::string> counters;
  for (int64_t cid : {1, 2}) {
    LimitedPurchaseSvc::Activity a;
    a.Cid = cid;
    a.BigareaID = "en";
    a.SalesNum = 1;
    a.ActivityStartTime = kNow - 100;
    counters.push_back(*LimitedPurchaseSvc::StockCounterKey(a, Now()));
  }
  ASSERT_THAT(redis->Set(ctx_, counters[0], "2", std::chrono::seconds(0)), IsOk());
  ASSERT_THAT(redis->Set(ctx_, counters[1], "4", std::chrono::seconds(0)), IsOk());
  redis->ClearCalls();

  common::commodity::ZVCommoditySlice rows = Rows({1, 2, 3, 4});
  std::vector<MallCommodity> items;
  ASSERT_THAT(formatter.HandleCommodityList(ctx_, ViewerOf(kUid, "en", "en", ""), rows, items),
              IsOk());
  ASSERT_EQ(Cids(items), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(items[0].limit_purchase_info().leftnum(), 3);
  EXPECT_EQ(items[1].limit_purchase_info().leftnum(), 5);
  EXPECT_EQ(items[2].limit_purchase_info().leftnum(), 0);
  EXPECT_FALSE(items[3].has_limit_purchase_info());
  EXPECT_EQ(items[2].tags_size(), 2);
  EXPECT_EQ(items[2].tags(1).icon(), "http://t/13");

  // Besides them, only the area's activities (a miss: read, then cached),
  // which go out with the rows' properties, before the tags.
  const std::string activities = "string_commodity_limit_activity_en";
  std::vector<util::redis_util::FakeClient::Command> want;
  want.push_back({"GET", activities});
  for (const std::string& key : tag_keys) want.push_back({"HGETALL", key});
  want.push_back({"MGET", counters[0], counters[1]});
  std::vector<util::redis_util::FakeClient::Command> calls = redis->calls();
  ASSERT_EQ(calls.size(), want.size() + 1);
  EXPECT_EQ(calls[1][0], "SET");
  EXPECT_EQ(calls[1][1], activities);
  calls.erase(calls.begin() + 1);
  EXPECT_EQ(calls, want);
  EXPECT_EQ(redis->round_trips(), 4u);
}

// The statements on a database handle, counted, passed on to another.
// Bundles within bundles are read a level at a time: the offers, their
// members and the members' commodities of every bundle of a level together,
// whatever the number of bundles.
TEST_F(ListFrontDbTest, BundlesOfAListAreReadOneLevelAtATime) {
  for (int64_t gift : {11, 12}) AddCommodity(gift, "gift");
  for (int64_t inner : {21, 22, 23}) {
    AddCommodity(inner, "bundle");
    AddBundle(inner, {11, 12});
    AddCommodity(inner + 10, "bundle");  // 31, 32, 33: one bundle each
    AddBundle(inner + 10, {inner});
  }
  testing::RecordingExecutor counting(db_);
  CommodityFormatter formatter = formatter_;
  formatter.DBReadOnlyZorvan = &counting;
  formatter.offers.DBReadOnlyZorvan = &counting;
  for (const std::vector<int64_t>& cids : {std::vector<int64_t>{31}, {31, 32, 33}}) {
    SCOPED_TRACE(cids.size());
    common::commodity::ZVCommoditySlice rows = Rows(cids);
    std::vector<MallCommodity> items;
    counting.statements.clear();
    ASSERT_THAT(formatter.HandleCommodityList(ctx_, ViewerOf(kUid, "en", "en", ""), rows, items),
                IsOk());
    // The properties of the rows, then three for each of two levels.
    EXPECT_EQ(counting.statements.size(), 1u + 3 + 3);
    ASSERT_EQ(items.size(), cids.size());
    for (const MallCommodity& outer : items) {
      ASSERT_EQ(outer.bundledata().bundleitems_size(), 1);
      const MallCommodity& inner = outer.bundledata().bundleitems(0).item();
      EXPECT_EQ(inner.cid() + 10, outer.cid());
      ASSERT_EQ(inner.bundledata().bundleitems_size(), 2);
      EXPECT_EQ(inner.bundledata().bundleitems(1).item().cid(), 12);
    }
  }
}

}  // namespace
}  // namespace mallsvc::business::service
