/*
 * Runs the tab lists and the commodity formatter against a real database and Redis, which each
 * test fills through the fixture's helpers. A test goes in by one of two ways: the whole tab
 * query, or the formatter alone on rows picked by cid. Expected values follow from the inserted
 * rows and from a clock the fixture controls. Tests that loop over cases rebuild the shop by hand
 * in each round, since the cases reuse the same ids.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mall/business/service/mall_service.h"
#include "mall/business/service/shop_db_testing.h"
#include "mall/business/service/shop_tabs.h"
#include "orm/table/json.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"

namespace mallsvc::business::service {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using testing::kNow;
using testing::ViewerOf;

// The counters planted with RedisRaw must go to the same database the fixture is given, or the
// services under test would not see them.
constexpr int kRedisDb = 13;  // this test's own database

class MallServiceDbTest : public testing::ShopDbTest {
 protected:
  MallServiceDbTest() : ShopDbTest(kRedisDb) {}

  // Only the language and the scene vary between calls; the rest of the viewer is fixed, so
  // differing lists come from these two or from the rows.
  Error List(TabMessage_Tab tab, const std::string& lang, std::vector<MallCommodity>& items,
             SceneCommodity scene = SceneCommodity::mall) {
    return mall_.GetList(ctx_, ViewerOf(7, lang, "en", "avatar/me.png", scene), tab, items);
  }
  // HandleCommodityList of the rows of `cids`.
  Error Format(const std::vector<int64_t>& cids, std::vector<MallCommodity>& items) {
    // Loading by cid skips the tab query, so rows of mixed types, or of no type, can be formatted
    // in one call.
    auto rows = common::commodity::GetCommodities(ctx_, db_, cids);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns an Error.
    EXPECT_THAT(rows, IsOk());
    return formatter_.HandleCommodityList(ctx_, ViewerOf(7, "en", "en", "avatar/me.png"), *rows,
                                          items);
  }
};

TEST_F(MallServiceDbTest, TabListFiltersByLanguageSaleAppAndScene) {
  auto add = [&](int64_t cid, std::optional<std::string> type, std::optional<std::string> excludes,
                 int8_t saling = 1, uint8_t app = 11) {
    Commodity c = NewCommodity(cid, std::move(type));
    c.Excludes = std::move(excludes);
    c.SalingOnShop = saling;
    c.AppID = app;
    Insert(c);
  };
  // Rows 1 and 4 pass for all three languages, and 4 shows that the tab covers more than one type.
  // Row 3 passes only for "tr". Rows 5 and 6 have sale states 0 and 2, where only 1 counts; 8
  // belongs to app 10, and 9 to a type of another tab.
  add(1, "header", "");
  add(2, "header", std::nullopt);  // hidden from every tab list
  add(3, "header", "en,ar");
  add(4, "union_header", "");
  add(5, "header", "", 0);
  add(6, "header", "", 2);
  add(8, "header", "", 1, 10);
  add(9, "bubble", "");
  AddProperty(1, 5);
  AddProperty(3, 9, "buy", 0);  // heaviest, not on the gift panel

  struct Case {
    std::string lang;
    SceneCommodity scene;
    std::vector<int32_t> cids;
  };
  // Heavier items come first: for "tr" that is 3 with 9, then 1 with 5, then 4 without a property
  // row. On the gift panel 3 drops out through its flag, and 4, having no property row, is absent
  // too.
  for (const Case& c : std::vector<Case>{{"en", SceneCommodity::mall, {1, 4}},
                                         {"ar", SceneCommodity::mall, {1, 4}},
                                         {"tr", SceneCommodity::mall, {3, 1, 4}},
                                         {"tr", SceneCommodity::giftPanel, {1}},
                                         {"en", SceneCommodity::giftPanel, {1}}}) {
    SCOPED_TRACE(c.lang + " scene " + std::to_string(c.scene));
    std::vector<MallCommodity> items;
    Error err = List(TabMessage::header, c.lang, items, c.scene);
    ASSERT_THAT(err, IsOk());
    EXPECT_EQ(Cids(items), c.cids);
  }
}

TEST_F(MallServiceDbTest, ItemsArePricedDescribedAndTyped) {
  Commodity twelve = NewCommodity(1, "header");
  twelve.Price = 12;
  twelve.CommodityLevel = "S";
  twelve.ImageBG = "bg/1.png";
  Insert(twelve);
  Commodity thirteen = NewCommodity(2, "header");
  thirteen.Price = 13;
  Insert(thirteen);
  AddProperty(1, 3, "activity");
  AddProperty(2, 3, "popularity");
  std::vector<MallCommodity> items;
  ASSERT_THAT(List(TabMessage::header, "en", items), IsOk());
  ASSERT_EQ(Cids(items), (std::vector<int32_t>{1, 2}));  // equal weights keep their order
  // The amounts agree with a fifth of the row's price, rounded to the nearest whole: 12 / 5 = 2.4
  // gives 2, and 13 / 5 = 2.6 gives 3.
  EXPECT_EQ(items[0].price().amount(), 2);
  // An old amount of -1 means that no discount applies; 0 would read as a real price.
  EXPECT_EQ(items[0].price().oldamount(), -1);
  EXPECT_EQ(items[1].price().amount(), 3);
  EXPECT_EQ(items[0].name(), "en1");
  EXPECT_EQ(items[0].desc(), GetTypeName("header", "en"));
  EXPECT_FALSE(items[0].desc().empty());
  EXPECT_EQ(items[0].image(), std::string(testing::kImageDomain) + "img/1.png");
  EXPECT_EQ(items[0].imagebackground(), std::string(testing::kImageDomain) + "bg/1.png");
  // Row 2 was given no background, and the field stays empty instead of holding the bare image
  // domain.
  EXPECT_EQ(items[1].imagebackground(), "");
  EXPECT_EQ(items[0].avatarframedata().avatar(), "https://proxy.example/avatar/me.png!head100");
  EXPECT_EQ(items[0].itemcategory(), ItemCategory::events);
  EXPECT_EQ(items[1].itemcategory(), ItemCategory::popularity);
  EXPECT_EQ(items[0].itemrarity(), Rarity::S);
  EXPECT_FALSE(items[0].isbuyable());  // granted by an activity

  // A discount of 8 on the 13: 2 instead of 3.
  AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 2, 8);
  // The filled vector is passed again: GetList replaces its content, so index 1 is still commodity
  // 2. Its discount price of 8 gives 8 / 5 = 1.6, rounded to 2, and the former 3 moves to the old
  // amount.
  ASSERT_THAT(List(TabMessage::header, "en", items), IsOk());
  EXPECT_EQ(items[1].price().amount(), 2);
  EXPECT_EQ(items[1].price().oldamount(), 3);
  EXPECT_EQ(items[0].price().oldamount(), -1);
}

TEST_F(MallServiceDbTest, PerTypeDataOfEachKind) {
  auto add = [&](int64_t cid, std::optional<std::string> type, std::optional<std::string> extra,
                 int64_t ext_id = 0) {
    Commodity c = NewCommodity(cid, std::move(type));
    c.Extra = std::move(extra);
    c.ExtID = ext_id;
    Insert(c);
  };
  add(1, "lottery", std::nullopt, 1013);
  add(2, "lottery", std::nullopt, 999);
  // A NULL type here and the empty type of row 9 both come out as a gift.
  add(3, std::nullopt, std::nullopt);
  add(4, "mounts", std::nullopt);
  // The key `other` is there to show that unknown keys in the record are ignored.
  add(5, "effect", R"({"panel_image":"panel/5.png","other":1})");
  // The JSON text "null" parses as a record without fields, unlike a NULL or empty column, which
  // fails the whole list in ABadRowFailsTheWholeTab.
  add(6, "decorate", "null");  // an empty record
  add(7, "bubble", R"({"bubble_front_color":"#fff"})");
  add(8, "ring", std::nullopt);
  add(9, "", std::nullopt);
  std::vector<MallCommodity> items;
  // Items come back in the order of the cids, so index i below belongs to cid i + 1.
  Error err = Format({1, 2, 3, 4, 5, 6, 7, 8, 9}, items);
  ASSERT_THAT(err, IsOk());
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0].lotterydata().lottery_type(), LotteryType::white);
  EXPECT_EQ(items[1].lotterydata().lottery_type(), LotteryType::copper);
  EXPECT_EQ(items[2].type(), ItemType::gift);
  EXPECT_EQ(items[2].extra_case(), MallCommodity::EXTRA_NOT_SET);
  EXPECT_EQ(items[3].type(), ItemType::mounts);
  EXPECT_EQ(items[3].extra_case(), MallCommodity::EXTRA_NOT_SET);
  EXPECT_EQ(items[4].image(), std::string(testing::kImageDomain) + "panel/5.png");
  // The image is taken from the parsed record, so an empty record gives an empty image, again
  // without the domain in front.
  EXPECT_EQ(items[5].image(), "");
  EXPECT_EQ(items[6].chatbubbledata().bubblefontcolor(), "#fff");
  // The inserted record holds only the colour; this text is supplied by the formatter.
  EXPECT_EQ(items[6].chatbubbledata().bubbledesc(), "Hello~");
  EXPECT_EQ(items[7].microphoneeffectdata().avatar(),
            "https://proxy.example/avatar/me.png!head100");
  EXPECT_EQ(items[8].type(), ItemType::gift);

  // These ids need no rows, since the mapping is a static function of the id alone. Id 0 gives
  // copper, as 999 did above.
  EXPECT_EQ(CommodityFormatter::GetLotteryType(1002), LotteryType::silver);
  EXPECT_EQ(CommodityFormatter::GetLotteryType(1012), LotteryType::gold);
  EXPECT_EQ(CommodityFormatter::GetLotteryType(1014), LotteryType::white);
  EXPECT_EQ(CommodityFormatter::GetLotteryType(0), LotteryType::copper);
}

TEST_F(MallServiceDbTest, ActivityStatesOfItems) {
  AddCommodity(1, "header");
  AddCommodity(2, "header");
  AddCommodity(3, "header");
  // An end time of 0 means that the offer does not end, so both offers of commodity 1 are running
  // and the formatter has to choose one.
  AddLimit("en", 1, 0, 5);
  AddLimit("en", 1, kNow + 50, 9);  // the later activity of 1 wins
  AddLimit("ar", 2, 0, 5);          // another market
  // The markets form a comma-separated list with "en" in second place, so comparing the whole text
  // with the viewer's market would miss this offer.
  AddGroup(3, "ar,en");
  // The hash field is the commodity id and its value the number of buyers who joined, which
  // returns below as the purchasers count.
  testenv::RedisRaw(kRedisDb, {"HSET", "ZvCommodityPurchaseOrder.CommodityJoinNum", "3", "4"});
  std::vector<MallCommodity> items;
  ASSERT_THAT(Format({1, 2, 3}, items), IsOk());
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0].has_limit_purchase_info());
  EXPECT_EQ(items[0].limit_purchase_info().leftnum(), 9);
  EXPECT_EQ(items[0].limit_purchase_info().timeend(), kNow + 50);
  // Commodity 2 has an offer only in "ar", so the viewer of "en" sees none.
  EXPECT_FALSE(items[1].has_limit_purchase_info());
  EXPECT_FALSE(items[0].has_grouppurchaseinfo());
  ASSERT_TRUE(items[2].has_grouppurchaseinfo());
  EXPECT_EQ(items[2].grouppurchaseinfo().purchaserscount(), 4);
  EXPECT_EQ(items[2].grouppurchaseinfo().discountrange(), "0:90");
}

// A limited offer that starts on a second boundary falling between any two
// of the clock readings of a list: its item shows no state yet, or its stock
// less what was sold, never its whole stock.
TEST_F(MallServiceDbTest, AnOfferStartingDuringAListIsShownAtOneMoment) {
  AddCommodity(1, "header");
  const int64_t start = kNow + 1;
  LimitedPurchaseSvc::ActivityList activities;
  auto& offer = *activities.emplace_back(std::make_unique<LimitedPurchaseSvc::Activity>());
  offer.Cid = 1;
  offer.BigareaID = "en";
  offer.CycleType = 4;  // one stock for the whole offer: one counter whatever the date
  offer.SalesNum = 5;
  offer.ActivityStartTime = start;
  // The area's offers as cached: listed whatever the clock reads.
  testenv::RedisRaw(kRedisDb,
                    {"SET", "string_commodity_limit_activity_en", orm::table::ToJson(activities)});
  // Two pieces are already counted as sold, so the right number left is 5 - 2 = 3.
  testenv::RedisRaw(kRedisDb,
                    {"SET", "string_commodity_limit_en_" + std::to_string(start) + "_1", "2"});

  // Rounds without a state are skipped below; this count keeps the test from passing when all of
  // them were skipped.
  int shown = 0;
  for (int before = 0; before <= 100;
       ++before) {  // nanoseconds from the first reading to the start
    SCOPED_TRACE(before);
    // The clock starts `before` nanoseconds ahead of the offer and moves on by one with each
    // reading. With 3, the first few readings fall before the start and later ones after it, so
    // the sweep moves the crossing through successive readings of one list.
    clock_.Set(util::time_util::Time::FromUnix(start, -before));
    clock_.TickEachReading(std::chrono::nanoseconds(1));
    std::vector<MallCommodity> items;
    Error err = Format({1}, items);
    // Ticking stops before the checks, so that nothing outside the list moves the clock.
    clock_.TickEachReading(std::chrono::nanoseconds(0));
    ASSERT_THAT(err, IsOk());
    ASSERT_EQ(items.size(), 1u);
    // Not showing the offer yet is a valid answer when the list judged it by a moment before the
    // start.
    if (!items[0].has_limit_purchase_info()) continue;
    ++shown;
    // The wrong answer this guards against is 5, the stock with the two sales left out.
    EXPECT_EQ(items[0].limit_purchase_info().leftnum(), 3);
  }
  EXPECT_GT(shown, 0);  // at least when every reading is past the start
}

TEST_F(MallServiceDbTest, ChipTabListsActiveCombinationsPricedInChips) {
  // This row would fail GetList's query on sale state, app and NULL excludes, and it has no type,
  // yet the chip tab must list it.
  Commodity off = NewCommodity(1, std::nullopt);
  off.SalingOnShop = 0;
  off.AppID = 3;
  off.Excludes = std::nullopt;
  Insert(off);
  AddCommodity(2, "header");
  AddCommodity(3, "header");
  AddChipOffer(90, 1, 6, "en");
  AddChipOffer(91, 3, 4, "ar");  // another market
  std::vector<MallCommodity> items;
  Error err = List(TabMessage::chip, "en", items);
  ASSERT_THAT(err, IsOk());
  // Commodity 2 is in no combination and 3 only in one of "ar", which leaves 1.
  ASSERT_EQ(Cids(items), (std::vector<int32_t>{1}));
  // The type shows that the chip price replaced the one set by the formatter; 6 is the price of
  // combination 90.
  EXPECT_EQ(items[0].price().type(), PriceType::chipCurrency);
  EXPECT_EQ(items[0].price().amount(), 6);
  EXPECT_EQ(items[0].price().oldamount(), -1);
}

TEST_F(MallServiceDbTest, ABadRowFailsTheWholeTab) {
  struct Case {
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> extra;
    std::string tag_ids;
    std::string logged;
  };
  // In the last case the NULL extra does no harm, because a header item does not need one; the tag
  // text "3:x" is what fails.
  for (const Case& c :
       std::vector<Case>{{"NULL extra", "effect", std::nullopt, "", "PanelImage: unmarshal err"},
                         {"empty extra", "effect", "", "", "PanelImage: unmarshal err"},
                         {"broken extra", "decorate", "{", "", "PanelImage: unmarshal err"},
                         {"array extra", "bubble", "[]", "", "AddBubbleExtraData: unmarshal err"},
                         {"bad tag id", "header", std::nullopt, "3:x", "retrieve tag id err"}}) {
    SCOPED_TRACE(c.name);
    // Each round inserts commodities 1 and 2 again, so the shop is rebuilt by hand; gtest calls
    // SetUp only once per test.
    SetUp();
    Commodity good = NewCommodity(1, "effect");  // a good row beside the bad one
    good.Extra = "{}";
    Insert(good);
    Commodity bad = NewCommodity(2, c.type);
    bad.Extra = c.extra;
    bad.TagIds = c.tag_ids;
    Insert(bad);
    testenv::LogCapture log;
    std::vector<MallCommodity> items;
    // One placeholder item goes in, so that the size check at the end can tell an untouched list
    // from a cleared one.
    items.emplace_back();
    // The tab is derived from the bad row's type, so the query is sure to pick that row up. Each
    // case has a type, which the dereference needs.
    TabMessage_Tab tab = ConvertCommodityTypeToTabType(*c.type);
    Error err = List(tab, "en", items);
    ASSERT_THAT(err, HasErrorText("GetList: get commodities list err"));
    EXPECT_EQ(err.As<rpc::RpcError>()->Code(), "internal");
    // The returned text names only the outer step; the cause is to be found in the log alone.
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    EXPECT_EQ(items.size(), 1u);  // untouched
  }
  // The good row alone formats.
  SetUp();
  Commodity good = NewCommodity(1, "effect");
  good.Extra = "{}";
  Insert(good);
  std::vector<MallCommodity> items;
  EXPECT_THAT(List(TabMessage::effect, "en", items), IsOk());
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(MallServiceDbTest, EachMarketLookupFailsWithItsOwnText) {
  struct Case {
    bool config;
    std::string table;
    std::string text;
  };
  // The limit case keeps the text of GetCommodityList, because GetAllServices passes that error on
  // as it is, while the other three carry its own prefix.
  for (const Case& c : std::vector<Case>{
           {false, "zv_commodity_discount", "GetAllService: get discount info err"},
           {true, "rqf_group_purchase_commodity", "GetAllService: get group purchase info err"},
           {false, "zv_commodity_limit_activity", "GetCommodityList: list limit data err"},
           {false, "zv_commodity_combination", "GetAllService: get chip price map err"}}) {
    SCOPED_TRACE(c.table);
    SetUp();
    // `config` tells which of the two databases holds the table. Just one table is hidden per
    // round, so the error can be tied to it.
    HideTable(c.config ? config_ : db_, c.table);
    AllServices market;
    Error err = formatter_.GetAllServices(ctx_, ViewerOf(7, "en", "en", ""), {1, 2}, market);
    EXPECT_EQ(err.Text(), c.text);
    // The round is closed by hand, and `hidden_` is emptied so that a later TearDown, gtest's own
    // included, does not meet this round's table again.
    TearDown();
    hidden_.clear();
  }
  // All readable: every lookup present, the join counts absent without offers.
  SetUp();
  AllServices market;
  ASSERT_THAT(formatter_.GetAllServices(ctx_, ViewerOf(7, "en", "en", ""), {1, 2}, market), IsOk());
  // Absent and empty differ here: without group offers the join counts are not there at all, while
  // the limit data is present with no entries.
  EXPECT_FALSE(market.group_join_num_map.has_value());
  ASSERT_TRUE(market.limit_data_record.has_value());
  EXPECT_TRUE(market.limit_data_record->empty());

  // The list wraps them all the same way.
  AddCommodity(1, "header");
  HideTable(db_, "zv_commodity_discount");
  std::vector<MallCommodity> items;
  EXPECT_EQ(List(TabMessage::header, "en", items).Text(), "GetList: get commodities list err");
}

TEST_F(MallServiceDbTest, EmptyRowsGiveNoItems) {
  std::vector<MallCommodity> items;
  // An empty id list is valid input and gives an empty result, not an error. The second call
  // reaches the same end through the tab query, which finds no rows.
  EXPECT_THAT(Format({}, items), IsOk());
  EXPECT_TRUE(items.empty());
  EXPECT_THAT(List(TabMessage::relationship, "en", items), IsOk());
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace mallsvc::business::service
