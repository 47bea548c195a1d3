// CommodityFormatter on literal lookup results: no database, no Redis.
#include "mall/business/service/commodity_formatter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_tabs.h"
#include "mall/business/service/view_testing.h"
#include "mall/messages/messages.h"
#include "testing/matchers.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

// The tests place activity times relative to this instant, which the fake clock reports as the
// current time.
constexpr int64_t kNow = 1'700'000'000;

// Calls FormatCommodity with reads built by hand, so ReadBatch and its services are not involved.
// Just the three services that rendering touches in these tests are linked; a test that renders a
// bundle or calls a read would need more of them set.
class CommodityFormatterTest : public ::testing::Test {
 protected:
  CommodityFormatterTest() {
    formatter_.MallModel = &model_;
    formatter_.LimitedPurchaseSvc = &limited_;
    formatter_.MallGroupPurchaseService = &group_;
  }

  // A row on sale priced 60 (12 gold beans).
  static common::commodity::ZVCommodity Row(int64_t cid, std::string type) {
    return testing::OnSale(cid, std::move(type));
  }
  // `row` rendered from reads of the market `lookups` (none when null) and
  // the tag `icons`, at kNow.
  Error Format(const common::commodity::ZVCommodity& row, const AllServices* lookups,
               MallCommodity& item,
               const common::commodity::ZVCommodityProperty* property = nullptr,
               const TagIcons& icons = {}) {
    // With null lookups the market stays default-built: no discounts, and both the join counts and
    // the activities absent rather than empty.
    BatchReads reads;
    reads.now = util::time_util::Now();
    reads.tag_icons = icons;
    if (lookups != nullptr) reads.market = *lookups;
    return formatter_.FormatCommodity(ctx_, viewer_, row, property, reads, item);
  }

  // Must exist before Format runs, because Format takes the batch's instant from the clock.
  util::time_util::FakeClock clock_{util::time_util::Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  // Image addresses, the state of an activity without a stock counter and the
  // group-purchase info need no link of these lookups.
  MallModel model_{testing::ImageSettings()};
  LimitedPurchaseSvc limited_;
  MallGroupPurchaseService group_;
  CommodityFormatter formatter_;
  Viewer viewer_ = testing::Me();
};

// Gives one row a property, a discount, a group purchase, a running activity and tags together, so
// that a part which overwrites another shows up.
TEST_F(CommodityFormatterTest, OneItemFromEveryLookup) {
  common::commodity::ZVCommodity row = Row(1, "header");
  row.TagIds = "3:5";
  common::commodity::ZVCommodityProperty property;
  property.Weight = 7;
  // Drives two results below: the item is not buyable although the row is on sale, and its
  // category is `events`.
  property.GrantWay = "activity";
  AllServices lookups;
  // The entry for cid 2 is there to catch a lookup that ignores the cid. For cid 1 the stored 40
  // replaces 60, which gives the amounts 8 and 12 checked below.
  lookups.discounted_price_map = {{1, 40}, {2, 5}};
  lookups.group_join_num_map = group_purchase::JoinNumMap{{1, 2}};
  models::zorvan::ZVCommodityLimitActivity running;
  running.Cid = 1;
  running.BigareaID = "en";
  // The window runs from 10 seconds before `kNow` to 100 after it, so the activity is running when
  // the item is rendered.
  running.ActivityStartTime = kNow - 10;
  running.ActivityEndTime = kNow + 100;  // no stock counter: SalesNum 0
  lookups.limit_data_record = LimitRecordMap{{1, running}};

  MallCommodity item;
  // Icons are given for tag 3 alone although the row names 3 and 5.
  ASSERT_THAT(Format(row, &lookups, item, &property, {{3, "t3.png"}}), IsOk());
  EXPECT_EQ(item.cid(), 1);
  EXPECT_EQ(item.name(), "name1");
  EXPECT_EQ(item.subtype(), "流行");
  EXPECT_EQ(item.weight(), 7);
  EXPECT_FALSE(item.isbuyable());  // granted by an activity
  EXPECT_EQ(item.itemcategory(), ItemCategory::events);
  EXPECT_EQ(item.type(), ItemType::header);
  EXPECT_EQ(item.desc(), GetTypeName("header", "en"));
  EXPECT_EQ(item.itemrarity(), Rarity::S);
  EXPECT_EQ(item.image(), "https://img.example/img/1.png");
  EXPECT_EQ(item.imagebackground(), "https://img.example/bg/1.png");
  EXPECT_EQ(item.price().amount(), 8);
  EXPECT_EQ(item.price().oldamount(), 12);
  EXPECT_EQ(item.avatarframedata().avatar(), "https://proxy.example/avatar/me.png!head100");
  ASSERT_EQ(item.tags_size(), 2);
  EXPECT_EQ(item.tags(0).id(), "3");
  EXPECT_EQ(item.tags(0).icon(), "t3.png");
  EXPECT_EQ(item.tags(1).id(), "5");
  // A tag without a known icon is still listed, with an empty icon, and does not fail the item.
  EXPECT_EQ(item.tags(1).icon(), "");
  ASSERT_TRUE(item.has_limit_purchase_info());
  EXPECT_EQ(item.limit_purchase_info().timeend(), kNow + 100);
  EXPECT_EQ(item.limit_purchase_info().datatype(), DataLimitType::LimitTimeList);
  ASSERT_TRUE(item.has_grouppurchaseinfo());
  EXPECT_EQ(item.grouppurchaseinfo().discountrange(), "0:90");
  EXPECT_EQ(item.grouppurchaseinfo().purchaserscount(), 2);
}

// Checks the plain price, where -1 stands for no old amount, and that a row without a property
// counts as buyable.
TEST_F(CommodityFormatterTest, WithoutLookupsThePriceStandsAloneAndNoActivityShows) {
  MallCommodity item;
  ASSERT_THAT(Format(Row(1, "gift"), nullptr, item), IsOk());
  EXPECT_EQ(item.price().amount(), 12);
  EXPECT_EQ(item.price().oldamount(), -1);
  EXPECT_TRUE(item.isbuyable());
  EXPECT_EQ(item.itemcategory(), ItemCategory::normal_price);
  EXPECT_FALSE(item.has_limit_purchase_info());
  EXPECT_FALSE(item.has_grouppurchaseinfo());

  // Lookups that name other commodities change nothing either.
  AllServices others;
  others.discounted_price_map = {{2, 5}};
  others.group_join_num_map = group_purchase::JoinNumMap{{2, 9}};
  // Present but empty, so FormatCommodity does enter the activity branch and passes a null
  // activity; no limit info may come of it.
  others.limit_data_record = LimitRecordMap{};
  MallCommodity same;
  ASSERT_THAT(Format(Row(1, "gift"), &others, same), IsOk());
  // Comparing the serialized items covers the fields that have no check of their own above.
  EXPECT_EQ(same.SerializeAsString(), item.SerializeAsString());
}

// Runs the type-specific branches through the public FormatCommodity, one row per case. Bundles
// are left out, since they need bundle reads.
TEST_F(CommodityFormatterTest, DataOfEachType) {
  struct Case {
    std::string type;
    // An unset value stands for a NULL column. "ring" and "lottery" pass with it because they do
    // not decode the extra.
    std::optional<std::string> extra;
    int64_t ext_id;
    std::function<void(const MallCommodity&)> check;
  };
  // The bubble case captures this by reference, so it has to outlive `cases`.
  const std::string hello = messages::NewMessages("en").StringHello();
  // "decorate" with "{}" shows that a readable extra without a panel image ends in an empty image,
  // not in the row's own. For lotteries, 1003 is in the gold list and 7 falls to the copper
  // default.
  const Case cases[] = {
      {"ring", std::nullopt, 0,
       [](const MallCommodity& item) {
         EXPECT_EQ(item.microphoneeffectdata().avatar(),
                   "https://proxy.example/avatar/me.png!head100");
       }},
      {"effect", R"({"panel_image":"p/1.png"})", 0,
       [](const MallCommodity& item) { EXPECT_EQ(item.image(), "https://img.example/p/1.png"); }},
      {"decorate", "{}", 0, [](const MallCommodity& item) { EXPECT_EQ(item.image(), ""); }},
      {"bubble", R"({"bubble_front_color":"#ff0000"})", 0,
       [&hello](const MallCommodity& item) {
         EXPECT_EQ(item.chatbubbledata().bubblefontcolor(), "#ff0000");
         EXPECT_EQ(item.chatbubbledata().bubbledesc(), hello);
       }},
      {"lottery", std::nullopt, 1003,
       [](const MallCommodity& item) {
         EXPECT_EQ(item.lotterydata().lottery_type(), LotteryType::gold);
       }},
      {"lottery", std::nullopt, 7,
       [](const MallCommodity& item) {
         EXPECT_EQ(item.lotterydata().lottery_type(), LotteryType::copper);
       }},
  };
  for (const Case& c : cases) {
    // Names the type and extra in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.type + " " + c.extra.value_or("NULL"));
    common::commodity::ZVCommodity row = Row(1, c.type);
    row.Extra = c.extra;
    row.ExtID = c.ext_id;
    MallCommodity item;
    ASSERT_THAT(Format(row, nullptr, item), IsOk());
    c.check(item);
  }
}

// Pins what callers still find in the item after each kind of failure: type data stops the
// rendering early, tags do not.
TEST_F(CommodityFormatterTest, UnreadableExtraOrTagsFailWithTheItemSoFar) {
  // These are the types that decode the extra, and a NULL one reads as empty text, which does not
  // decode.
  for (const char* type : {"effect", "decorate", "bubble"}) {
    SCOPED_TRACE(type);
    common::commodity::ZVCommodity row = Row(1, type);  // NULL extra
    MallCommodity item;
    Error err = Format(row, nullptr, item);
    ASSERT_THAT(err, HasErrorText("FormatCommodity: handle specific type err"));
    // The cid and the price are set before the type data, so they survive its failure.
    EXPECT_EQ(item.cid(), 1);
    EXPECT_EQ(item.price().amount(), 12);
  }
  common::commodity::ZVCommodity effect = Row(1, "effect");
  MallCommodity item;
  ASSERT_THAT(Format(effect, nullptr, item),
              HasErrorText("FormatCommodity: handle specific type err"));
  // The row has an image of its own that was set first; the failed panel must have cleared it.
  EXPECT_EQ(item.image(), "");  // the panel image failed

  common::commodity::ZVCommodity tagged = Row(2, "gift");
  // The empty part between the colons is what fails. Tag 1 has been added by then, and 2 is not
  // reached, hence the single tag below.
  tagged.TagIds = "1::2";
  MallCommodity completed;
  Error err = Format(tagged, nullptr, completed, nullptr, {{1, "t1.png"}});
  ASSERT_THAT(err, HasErrorText("parsing \"\": invalid syntax"));
  // Rarity is set after the type data, so finding it shows that rendering went on to the end
  // despite the tag error.
  EXPECT_EQ(completed.itemrarity(), Rarity::S);  // the rest of the item is there
  ASSERT_EQ(completed.tags_size(), 1);
  EXPECT_EQ(completed.tags(0).icon(), "t1.png");
}

}  // namespace
}  // namespace mallsvc::business::service
