// The shelves of the shop's front page on a small shop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/shop_db_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"

namespace mallsvc::business::service {
namespace {

using testenv::IsOk;
using testing::kNow;
using testing::ViewerOf;

constexpr int kRedisDb = 14;  // this test's own database

class ShelvesDbTest : public testing::ShopDbTest {
 protected:
  ShelvesDbTest() : ShopDbTest(kRedisDb) {}
  static constexpr uint64_t kUid = 7;
};

TEST_F(ShelvesDbTest, DiscountShelfOfTheRunningActivities) {
  std::optional<MallSubData> shelf;
  ASSERT_THAT(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  EXPECT_FALSE(shelf);  // no activity, no shelf

  // The activity runs from ten seconds ago; its id is kept so that discount rows can be attached
  // to it later.
  const int64_t first = AddDiscountActivity("en", kNow - 10, kNow + 500);
  // Running without discount rows: an empty shelf.
  ASSERT_THAT(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  ASSERT_TRUE(shelf);
  EXPECT_EQ(shelf->data_size(), 0);
  EXPECT_FALSE(shelf->hasmore());
  EXPECT_EQ(shelf->timeend(), kNow + 500);

  const int64_t second = AddDiscountActivity("en", kNow - 10, kNow + 100);
  AddDiscountActivity("en", kNow, kNow + 100);  // begins now: not running
  AddDiscountActivity("ar", kNow - 10, kNow + 100);
  // The three commodities are spread over both running activities to show that one shelf gathers
  // them all.
  for (int64_t cid : {1, 2, 3}) AddCommodity(cid, "header");
  AddDiscount(first, 1, 20);
  AddDiscount(second, 2, 20);
  AddDiscount(second, 3, 20);
  ASSERT_THAT(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  ASSERT_TRUE(shelf);
  EXPECT_EQ(shelf->title(), "onsale");
  EXPECT_EQ(shelf->section(), Section::discountShelf);
  // The second activity ends sooner, at kNow + 100, yet does not shorten the shelf's time.
  EXPECT_EQ(shelf->timeend(), kNow + 500);  // the first activity row's end
  EXPECT_EQ(Cids(shelf->data()), (std::vector<int32_t>{1, 2, 3}));
  // Three items just fill the front page, so there is no more to show; the fourth one added below
  // turns the flag.
  EXPECT_FALSE(shelf->hasmore());
  // The discount price of 20 is shown as a fifth of itself, 4, beside the usual 10.
  EXPECT_EQ(shelf->data(0).price().amount(), 4);
  EXPECT_EQ(shelf->data(0).price().oldamount(), 10);

  Commodity off = NewCommodity(4, "header");
  off.SalingOnShop = 0;  // off sale still shows
  Insert(off);
  AddDiscount(first, 4, 20);
  // The old shelf is dropped before the call, so the checks cannot pass on what an earlier call
  // left behind.
  shelf.reset();
  ASSERT_THAT(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  EXPECT_EQ(shelf->data_size(), 4);
  EXPECT_TRUE(shelf->hasmore());

  AddDiscount(first, 2, 35);  // in two activities: listed once, at the last row's price
  shelf.reset();
  ASSERT_THAT(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  ASSERT_TRUE(shelf);
  // Commodity 2 now has rows at 20 and 35 but keeps a single place in the list.
  EXPECT_EQ(Cids(shelf->data()), (std::vector<int32_t>{1, 2, 3, 4}));
  // The row added last decides: 35 / 5 = 7, not the 4 that the earlier row gave.
  EXPECT_EQ(shelf->data(1).price().amount(), 7);
}

TEST_F(ShelvesDbTest, LimitedShelfPutsTimedItemsFirstAndKeepsAll) {
  std::optional<MallSubData> shelf;
  ASSERT_THAT(shelves_.GetLimitList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  EXPECT_FALSE(shelf);
  for (int64_t cid : {1, 2, 3, 4, 5}) AddCommodity(cid, "header");
  AddProperty(1, 50);  // heaviest, but without an end time
  AddLimit("en", 1, 0, 5);
  AddLimit("en", 2, kNow + 60, 5);
  AddLimit("en", 3, 0, 5);
  AddLimit("en", 4, kNow + 90, 5);
  AddLimit("en", 5, kNow, 5);  // ends now: listed, without a state
  // The call above found no offers and may have left that empty answer cached in Redis; without
  // the flush the five new rows could stay unseen.
  testenv::RedisRaw(kRedisDb, {"FLUSHDB"});
  ASSERT_THAT(shelves_.GetLimitList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  ASSERT_TRUE(shelf);
  EXPECT_EQ(shelf->title(), "limit purchase");
  EXPECT_EQ(shelf->section(), Section::limitedPurchase);
  // The shelf itself has no end time, even though some of its items do.
  EXPECT_EQ(shelf->timeend(), 0);
  EXPECT_TRUE(shelf->hasmore());
  // Items with a running end time come first, here 2 and 4. The weight of 50 does not lift
  // commodity 1 above them, and 5, whose offer has just ended, comes last.
  EXPECT_EQ(Cids(shelf->data()), (std::vector<int32_t>{2, 4, 1, 3, 5}));
  EXPECT_FALSE(shelf->data(4).has_limit_purchase_info());
}

TEST_F(ShelvesDbTest, GroupShelfShowsOnSaleOffersWithTheirJoinCounts) {
  std::optional<MallSubData> shelf;
  ASSERT_THAT(shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  EXPECT_FALSE(shelf);

  Commodity off = NewCommodity(1, "header");
  // Being off sale hides a commodity from this shelf, unlike the discount shelf, which still shows
  // it.
  off.SalingOnShop = 0;
  Insert(off);
  AddGroup(1, "en");
  ASSERT_THAT(shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  // When no offered commodity is on sale there is no shelf at all, rather than an empty one.
  EXPECT_FALSE(shelf);  // nothing on sale

  AddCommodity(2, "header");
  AddCommodity(3, "header");
  AddGroup(2, "ar,en");
  AddGroup(3, "en");
  // Only commodity 2 gets a counter; 3 has none and must show 0 buyers instead of failing.
  testenv::RedisRaw(kRedisDb, {"HSET", "ZvCommodityPurchaseOrder.CommodityJoinNum", "2", "6"});
  ASSERT_THAT(shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf), IsOk());
  ASSERT_TRUE(shelf);
  EXPECT_EQ(shelf->title(), "团购(2人起)");
  EXPECT_EQ(shelf->section(), Section::groupPurchase);
  EXPECT_FALSE(shelf->hasmore());
  // Commodity 1 still has its group offer but stays hidden, as it is off sale.
  ASSERT_EQ(Cids(shelf->data()), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(shelf->data(0).grouppurchaseinfo().purchaserscount(), 6);
  EXPECT_EQ(shelf->data(1).grouppurchaseinfo().purchaserscount(), 0);
  EXPECT_EQ(shelf->data(1).grouppurchaseinfo().discountrange(), "0:90");
}

TEST_F(ShelvesDbTest, RecommendationsFollowTheTextOrderOfTheirWeights) {
  for (int64_t cid : {1, 2, 3, 4, 5}) AddCommodity(cid, "header");
  AddProperty(3, 90);  // item weights do not reorder the shelves
  // Weights are stored as text and compared as text, highest first: "9", "8", "10", then NULL. As
  // numbers, 10 would lead.
  AddRecommend(1, "new", "10");
  AddRecommend(2, "new", "9");
  AddRecommend(3, "new", std::nullopt);
  AddRecommend(1, "new", "8");       // the same commodity twice
  AddRecommend(4, "new", "99", 10);  // another app
  AddRecommend(5, "hot", "7");       // another shelf type
  // A row pointing to a commodity that does not exist is passed over without an error; by its
  // weight "5" it would stand between "8" and "10".
  AddRecommend(77, "new", "5");      // no such commodity
  AddRecommend(5, "rcmd", "1");
  AddRecommend(2, "rcmd", "2");  // on both shelves
  RecommendShelves shelves;
  ASSERT_THAT(recommend_.GetRecommendLists(ctx_, ViewerOf(kUid, "en", "en", ""), shelves), IsOk());
  ASSERT_TRUE(shelves.new_arrival);
  EXPECT_EQ(shelves.new_arrival->title(), "neww");
  EXPECT_EQ(shelves.new_arrival->section(), Section::newArrival);
  // By weight this is 2 with "9", 1 with "8", 1 again with "10", and 3 with NULL. The repeated
  // commodity is kept twice, unlike on the discount shelf.
  EXPECT_EQ(Cids(shelves.new_arrival->data()), (std::vector<int32_t>{2, 1, 1, 3}));
  EXPECT_TRUE(shelves.new_arrival->hasmore());
  ASSERT_TRUE(shelves.recommend);
  EXPECT_EQ(shelves.recommend->title(), "rcmd");
  EXPECT_EQ(shelves.recommend->section(), Section::recommShelf);
  // Again the higher text goes first: "2" for commodity 2, then "1" for commodity 5.
  EXPECT_EQ(Cids(shelves.recommend->data()), (std::vector<int32_t>{2, 5}));
  // A commodity shown twice is the same whole item each time.
  EXPECT_FALSE(shelves.new_arrival->data(1).name().empty());
  // Two emptied items would also be equal, which is why the name is checked first. Moving an item
  // into its first place, instead of copying it, would break this comparison.
  EXPECT_EQ(shelves.new_arrival->data(1).SerializeAsString(),
            shelves.new_arrival->data(2).SerializeAsString());
  // Commodity 2 stands on both shelves, so filling one must not take the item away from the other.
  EXPECT_EQ(shelves.new_arrival->data(0).SerializeAsString(),
            shelves.recommend->data(0).SerializeAsString());
  EXPECT_FALSE(shelves.recommend->hasmore());

  // No "new" row: no new-arrivals shelf at all.
  orm::table::testing::MustExec(db_, "DELETE FROM zv_commodity_recommend WHERE type = 'new'");
  // Both shelves are cleared, so a shelf that is present afterwards was made by this call.
  shelves = {};
  ASSERT_THAT(recommend_.GetRecommendLists(ctx_, ViewerOf(kUid, "en", "en", ""), shelves), IsOk());
  EXPECT_FALSE(shelves.new_arrival);
  EXPECT_TRUE(shelves.recommend);

  // An unreadable table: no shelves, no error, the cause in the log.
  HideTable(db_, "zv_commodity_recommend");
  // The capture starts only now, so that the single error expected below comes from this read.
  testenv::LogCapture log;
  shelves = {};
  ASSERT_THAT(recommend_.GetRecommendLists(ctx_, ViewerOf(kUid, "en", "en", ""), shelves), IsOk());
  EXPECT_FALSE(shelves.new_arrival);
  EXPECT_FALSE(shelves.recommend);
  std::vector<std::string> errs = log.Messages("ERR");
  ASSERT_EQ(errs.size(), 1u);
  // Only the beginning is compared, since the rest of the message is the database's own text.
  EXPECT_EQ(errs[0].rfind("GetRecommends: get recommends err:", 0), 0u) << errs[0];
}

TEST_F(ShelvesDbTest, EachReadOfAShelfFailsWithItsOwnText) {
  struct Case {
    std::string table;
    bool config;
    std::string shelf;
    std::string text;
  };
  // The discount shelf appears twice because it reads two tables in turn: the second failure is
  // reached only when the discount rows were readable. The group text names the inner step, whose
  // error is passed on unchanged.
  for (const Case& c : std::vector<Case>{
           {"zv_commodity_discount", false, "discount",
            "GetDiscountDataList: get discount info err"},
           {"zv_commodity", false, "discount", "GetDiscountDataList: batch get commodities err"},
           {"zv_commodity_limit_activity", false, "limited", "GetLimitList: get limit list error"},
           {"rqf_group_purchase_commodity", true, "group",
            "GetActiveGroupPurchase: get group purchase err"}}) {
    SCOPED_TRACE(c.table);
    SetUp();
    // One commodity takes part in all three kinds of offer, so each shelf has something to read
    // and is sure to reach the hidden table.
    AddCommodity(1, "header");
    AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 1, 20);
    AddLimit("en", 1, 0, 5);
    AddGroup(1, "en");
    HideTable(c.config ? config_ : db_, c.table);
    std::optional<MallSubData> shelf;
    // Only the shelf named by the case is asked for, as the others might fail on the same table
    // with a different text.
    Error err = c.shelf == "discount"
                    ? shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf)
                : c.shelf == "limited"
                    ? shelves_.GetLimitList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf)
                    : shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_FALSE(shelf);
    // As each round hides its own table, the fixture is closed by hand and `hidden_` emptied
    // before the next one starts.
    TearDown();
    hidden_.clear();
  }
}

TEST_F(ShelvesDbTest, ShelfFailuresNameTheirStep) {
  // The one bad commodity is on every shelf, so the reads succeed and each list fails at its
  // formatting step.
  AddCommodity(1, "effect");  // NULL extra: cannot be formatted
  AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 1, 20);
  AddLimit("en", 1, 0, 5);
  AddGroup(1, "en");
  AddRecommend(1, "new", "1");
  std::optional<MallSubData> shelf;
  EXPECT_EQ(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "GetDiscountDataList: get commodities list err");
  EXPECT_EQ(shelves_.GetLimitList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "GetLimitList: get commodities list err");
  EXPECT_EQ(shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "getGroupCommoditiesItems: handle commodities list err");
  RecommendShelves shelves;
  EXPECT_EQ(recommend_.GetRecommendLists(ctx_, ViewerOf(kUid, "en", "en", ""), shelves).Text(),
            "GetRecommendLists: get commodities list err");
  // One check is enough for the three calls before it, since they share this variable and none may
  // set it on failure.
  EXPECT_FALSE(shelf);
  EXPECT_FALSE(shelves.new_arrival);

  // Hidden tables stay hidden for the rest of the test, so the order matters: this one stops the
  // discount shelf at its first read and leaves the others alone.
  HideTable(config_, "rqf_activity_discount");
  EXPECT_EQ(shelves_.GetDiscountDataList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "GetActiveDiscount: get activity discount err");
  // The discount shelf is not asked again, as it would still stop at its activity table; its
  // failure on this table is covered by the test above.
  HideTable(db_, "zv_commodity");
  // Whatever the earlier calls cached in Redis is dropped, so that it cannot answer in place of
  // the hidden table.
  testenv::RedisRaw(kRedisDb, {"FLUSHDB"});
  EXPECT_EQ(shelves_.GetLimitList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "GetLimitList: get commodities err");
  EXPECT_EQ(shelves_.GetGroupPurchaseList(ctx_, ViewerOf(kUid, "en", "en", ""), shelf).Text(),
            "getGroupCommoditiesItems: batch get commodities err");
  EXPECT_EQ(recommend_.GetRecommendLists(ctx_, ViewerOf(kUid, "en", "en", ""), shelves).Text(),
            "GetRecommendLists: get commodities err");
}

}  // namespace
}  // namespace mallsvc::business::service
