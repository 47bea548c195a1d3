// The shelves on literal formatted items: no database, no Redis.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/shop_shelves.h"

namespace mallsvc::business::service {
namespace {

MallCommodity Item(int32_t cid) {
  MallCommodity item;
  item.set_cid(cid);
  return item;
}

// Setting the type through the mutable accessor also makes the limit info present, while an item
// straight from Item has none, so the two helpers cover both sides of LimitShelf's presence check.
MallCommodity Limited(int32_t cid, DataLimitType type) {
  MallCommodity item = Item(cid);
  item.mutable_limit_purchase_info()->set_datatype(type);
  return item;
}

std::vector<int32_t> Cids(const MallSubData& shelf) {
  std::vector<int32_t> out;
  for (const MallCommodity& item : shelf.data()) out.push_back(item.cid());
  return out;
}

// The rows are owned pointers, so each is made on the heap and moved into the slice; order and
// duplicates of the pairs are kept, which the tests below depend on.
models::zorvan::ZVCommodityRecommendSlice Rows(
    const std::vector<std::pair<int64_t, std::string>>& rows) {
  models::zorvan::ZVCommodityRecommendSlice out;
  for (const auto& [cid, type] : rows) {
    auto row = std::make_unique<models::zorvan::ZVCommodityRecommend>();
    row->Cid = cid;
    row->Type = type;
    out.push_back(std::move(row));
  }
  return out;
}

TEST(RecommendShelvesOf, EachRowShowsItsCommoditysItemOnItsShelf) {
  // 1 is named twice on "new", 4 has no item, "hot" is no shelf.
  auto rows = Rows({{1, "new"}, {2, "rcmd"}, {4, "new"}, {1, "new"}, {3, "hot"}, {3, "rcmd"}});
  // Row by row: 1 goes to new, 2 to rcmd, 4 is dropped, 1 goes to new again, the "hot" row adds
  // nothing and 3 goes to rcmd.
  RecommendShelves shelves = RecommendShelvesOf(rows, {Item(1), Item(2), Item(3)});
  // ASSERT rather than EXPECT, since the next lines dereference the optional.
  ASSERT_TRUE(shelves.new_arrival);
  EXPECT_EQ(shelves.new_arrival->title(), "neww");
  EXPECT_EQ(shelves.new_arrival->section(), Section::newArrival);
  EXPECT_EQ(Cids(*shelves.new_arrival), (std::vector<int32_t>{1, 1}));
  EXPECT_FALSE(shelves.new_arrival->hasmore());
  ASSERT_TRUE(shelves.recommend);
  EXPECT_EQ(shelves.recommend->title(), "rcmd");
  EXPECT_EQ(shelves.recommend->section(), Section::recommShelf);
  EXPECT_EQ(Cids(*shelves.recommend), (std::vector<int32_t>{2, 3}));
}

TEST(RecommendShelvesOf, AShelfWithoutItemsIsAbsent) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> rows;
    std::vector<int32_t> items;
    bool has_new;
    bool has_rcmd;
  };
  // An item alone makes no shelf and neither does a row alone: the first case has item 1 without a
  // row, the second has rows 1 and 2 without items. The last two show one shelf absent while the
  // other is present.
  const Case cases[] = {
      {"no rows", {}, {1}, false, false},
      {"rows without items", {{1, "new"}, {2, "rcmd"}}, {}, false, false},
      {"only new", {{1, "new"}}, {1}, true, false},
      {"only rcmd", {{1, "rcmd"}}, {1}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MallCommodity> items;
    for (int32_t cid : c.items) items.push_back(Item(cid));
    RecommendShelves shelves = RecommendShelvesOf(Rows(c.rows), std::move(items));
    EXPECT_EQ(shelves.new_arrival.has_value(), c.has_new);
    EXPECT_EQ(shelves.recommend.has_value(), c.has_rcmd);
  }
}

TEST(RecommendShelvesOf, MoreThanThreeItemsHaveMore) {
  auto rows = Rows({{1, "rcmd"}, {2, "rcmd"}, {3, "rcmd"}, {4, "rcmd"}});
  RecommendShelves shelves = RecommendShelvesOf(rows, {Item(1), Item(2), Item(3), Item(4)});
  ASSERT_TRUE(shelves.recommend);
  EXPECT_TRUE(shelves.recommend->hasmore());
  EXPECT_EQ(shelves.recommend->data_size(), 4);  // the handler cuts the front page
}

TEST(LimitShelf, TimeLimitedItemsFirstEachGroupInItsOrder) {
  MallSubData shelf =
      LimitShelf({Limited(1, DataLimitType::LimitNumList), Limited(2, DataLimitType::LimitTimeList),
                  Item(3), Limited(4, DataLimitType::LimitTimeList)});
  EXPECT_EQ(shelf.title(), "limit purchase");
  EXPECT_EQ(shelf.section(), Section::limitedPurchase);
  // 2 and 4 are time-limited and move ahead; 1 has limit info of the other type and 3 has none,
  // and both count as the rest, in input order.
  EXPECT_EQ(Cids(shelf), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_TRUE(shelf.hasmore());
  EXPECT_EQ(shelf.timeend(), 0);

  // An empty list still gives a shelf, just one with no items; leaving the shelf out altogether is
  // decided by GetLimitList before it calls this.
  EXPECT_EQ(LimitShelf({}).data_size(), 0);
}

}  // namespace
}  // namespace mallsvc::business::service
