/*
 * Exercises the purchase view of the buy service from its parts up to a bundle. The static helpers
 * are called directly, while the member functions run through a fixture that wires a model and a
 * group purchase service into the service. After the preview data, the tests follow a view from
 * its head and tags through the pricing of one option to the members and price of a bundle. Many
 * calls fill an out-parameter and also return an error, so several tests check what a failed call
 * leaves behind. Shown gold beans are a fifth of the stored price in whole numbers: 60 gives 12,
 * 13 gives 3.
 */
#include "mall/business/service/mall_buy_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/view_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"

namespace mallsvc::business::service {
namespace {

using common::commodity::ZVCommodity;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

// Passing std::nullopt makes a NULL column, which the cases keep apart from an empty text. The id
// is there only to make the row look real; the functions under test read just the record.
ZVCommodity WithExtra(std::optional<std::string> extra) {
  ZVCommodity row;
  row.Cid = 7;
  row.Extra = std::move(extra);
  return row;
}

// Both functions decode the same record, so one flag per case states whether the two succeed or
// fail together.
TEST(MallBuyExtra, BubbleAndBannerColoursFromExtraWithWhiteByDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> extra;
    bool ok;
    std::string bubble_color, effect_color;
  };
  // White stands in for a missing key, an empty value and a JSON null, and the unknown key "other"
  // is ignored. NULL, empty text, broken JSON and an array are errors instead.
  const std::vector<Case> cases = {
      {"both colours", R"({"bubble_front_color":"#123456","effect_front_color":"#654321"})", true,
       "#123456", "#654321"},
      {"empty object", "{}", true, "#FFFFFF", "#FFFFFF"},
      {"empty colour", R"({"bubble_front_color":"","other":1})", true, "#FFFFFF", "#FFFFFF"},
      {"JSON null", "null", true, "#FFFFFF", "#FFFFFF"},
      {"NULL column", std::nullopt, false, "", ""},
      {"empty text", "", false, "", ""},
      {"not JSON", "{", false, "", ""},
      {"an array", "[]", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZVCommodity row = WithExtra(c.extra);
    Result<BubbleBuyData> bubble =
        MallBuyService::AddBubbleExtraBuyData(Context::Background(), row, "en");
    Result<EffectBuyData> effect =
        MallBuyService::AddEffectExtraBuyData(Context::Background(), row, "Demo", "en", 3);
    ASSERT_EQ(bubble.ok(), c.ok);
    ASSERT_EQ(effect.ok(), c.ok);
    if (!c.ok) {
      // The texts differ only in the method name and leave out the decoder's own message.
      EXPECT_EQ(bubble.error().Text(), "AddBubbleExtraBuyData: unmarshal commodity extra err");
      EXPECT_EQ(effect.error().Text(), "AddEffectExtraBuyData: unmarshal commodity extra err");
      // A failed Result holds no data, so the checks below must not be reached.
      continue;
    }
    EXPECT_EQ(bubble->bubblefontcolor(), c.bubble_color);
    EXPECT_EQ(bubble->bubbledesc(), "Hello~");
    EXPECT_EQ(bubble->bubbledesclong(), "You have a wonderful voice~");
    EXPECT_EQ(effect->effectfontcolor(), c.effect_color);
    EXPECT_EQ(effect->username(), "Demo");
    EXPECT_EQ(effect->usertitle(), 3);
  }
}

// Asks in Korean and expects the Chinese source texts, whereas English in the test above gets a
// translation. An empty record is enough because the colour plays no part.
TEST(MallBuyExtra, BubbleTextsFallBackToTheSourceTexts) {
  Result<BubbleBuyData> bubble =
      MallBuyService::AddBubbleExtraBuyData(Context::Background(), WithExtra("{}"), "ko");
  ASSERT_THAT(bubble, IsOk());
  EXPECT_EQ(bubble->bubbledesc(), "你好呀~");
  EXPECT_EQ(bubble->bubbledesclong(), "你的声音真好听~");
}

TEST(MallBuyExtra, GrantWaySetsOnlyEventAndPopularityCategories) {
  struct Case {
    std::string grant_way;
    ItemCategory want;
  };
  for (const Case& c : std::vector<Case>{
           {"activity", events}, {"popularity", popularity}, {"buy", promotion}, {"", promotion}}) {
    SCOPED_TRACE(c.grant_way);
    MallBuyInfo view;
    // Starts from a category that neither grant way sets, so an untouched view can be told from a
    // written one.
    view.set_itemcategory(promotion);
    EXPECT_THAT(MallBuyService::HandleGrantWay(ZVCommodity(), c.grant_way, view), IsOk());
    EXPECT_EQ(view.itemcategory(), c.want);
  }
}

// The purchase view on literal rows and lookup results: no database, no
// Redis. Image addresses and the group offer need no link of their lookups.
class BuyingViewTest : public ::testing::Test {
 protected:
  // The service keeps the addresses of the fixture's own members, which is why they are set here,
  // once all members exist.
  BuyingViewTest() {
    buy_.MallModel = &model_;
    buy_.MallGroupPurchaseService = &group_;
  }

  // A gift on sale, stored price 60 (12 gold beans).
  static ZVCommodity Row(int64_t cid, std::string type = "gift") {
    return testing::OnSale(cid, std::move(type));
  }
  // An old amount of -1 means that no earlier price is shown; a discounted price carries the
  // earlier amount instead.
  static MallItemPrice Chips(double amount) {
    MallItemPrice price;
    price.set_type(PriceType::chipCurrency);
    price.set_amount(amount);
    price.set_oldamount(-1);
    return price;
  }
  // (type, amount, old amount) of each unit price of `option`.
  static std::vector<std::tuple<int, double, double>> Prices(const BuyInfoItem& option) {
    // Tuples compare with ==, so a single check covers the number, the order and the values of the
    // prices.
    std::vector<std::tuple<int, double, double>> out;
    for (const MallItemPrice& p : option.unitprices()) {
      out.emplace_back(p.type(), p.amount(), p.oldamount());
    }
    return out;
  }

  // Declared before buy_, as is group_, so both are destroyed after the service that points to
  // them.
  MallModel model_{testing::ImageSettings()};
  MallGroupPurchaseService group_;
  MallBuyService buy_{testing::BadgeSettings()};
  Viewer viewer_ = testing::Me();
};

// Every case starts from the same good row, and its shape function changes only what the case is
// about. A failing case therefore points to a single property of the row.
TEST_F(BuyingViewTest, TheHeadOfTheViewComesFromTheRowAndItsGrantWay) {
  // The placeholder %value% is expected to stay in the text, since filling the view does not
  // replace it.
  const std::string ring_en =
      "This ring can be gifted to the love of your life to propose to him/her, or to your "
      "existing partner to display in your love home. Successful use of this ring will add "
      "%value% intimacy points!";
  struct Case {
    std::string name;
    std::function<void(ZVCommodity&)> shape;
    std::string grant_way;
    bool buyable;
    Rarity rarity;
    ItemType type;
    std::string desc;
  };
  // Buyable needs a row on sale and a grant way of "buy" or none. Levels are matched by exact
  // letter case, so "A" gives A while "s" falls to C. A NULL type is shown as a gift.
  const std::vector<Case> cases = {
      {"bought", [](ZVCommodity&) {}, "buy", true, S, gift, "d"},
      {"no grant way", [](ZVCommodity& r) { r.CommodityLevel = "A"; }, "", true, A, gift, "d"},
      {"granted by an activity", [](ZVCommodity& r) { r.CommodityLevel = "s"; }, "activity", false,
       C, gift, "d"},
      {"off sale", [](ZVCommodity& r) { r.SalingOnShop = 0; }, "buy", false, S, gift, "d"},
      {"NULL type", [](ZVCommodity& r) { r.Type.reset(); }, "", true, S, gift, "d"},
      {"known ring key",
       [](ZVCommodity& r) {
         // The type decides whether the description is treated as a translation key: the ring type
         // gets the translated text, while the last case keeps the same key raw on a gift.
         r.Type = "marry_ring";
         r.Description = "CP_RING_STORE_DESCRIPTION";
       },
       "", true, S, marry_ring, ring_en},
      {"unknown card key",
       [](ZVCommodity& r) {
         r.Type = "relationship_card";
         // A key that is looked up but unknown is shown as it stands, and the call still succeeds.
         r.Description = "NO_SUCH_KEY";
       },
       "", true, S, relationship_card, "NO_SUCH_KEY"},
      {"a key of another type stays raw",
       [](ZVCommodity& r) { r.Description = "CP_RING_STORE_DESCRIPTION"; }, "", true, S, gift,
       "CP_RING_STORE_DESCRIPTION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZVCommodity row = Row(3);
    c.shape(row);
    // Made anew for each case, so a line logged by an earlier case can't satisfy the check at the
    // end.
    testenv::LogCapture log;
    MallBuyInfo view;
    ASSERT_THAT(buy_.FillBuyingView(viewer_, row, c.grant_way, {}, view), IsOk());
    EXPECT_EQ(view.isbuyable(), c.buyable);
    EXPECT_EQ(view.itemrarity(), c.rarity);
    EXPECT_EQ(view.type(), c.type);
    EXPECT_EQ(view.desc(), c.desc);
    EXPECT_EQ(view.name(), "name3");
    EXPECT_EQ(view.image(), "https://img.example/img/3.png");
    EXPECT_EQ(view.imagebackground(), "https://img.example/bg/3.png");
    EXPECT_FALSE(view.typename_().empty());
    EXPECT_EQ(view.tags_size(), 0);
    // Tests both directions: the line must appear for the unknown card key and must be absent
    // elsewhere, including for the raw ring key on a gift.
    EXPECT_EQ(log.Contains("not translation in mall found for ctxt: NO_SUCH_KEY."),
              c.desc == "NO_SUCH_KEY");
  }
}

// A client that asks again and again for a row whose description has no
// translation gets the line written whole once, its repeats counted.
TEST_F(BuyingViewTest, AMissingTranslationIsWrittenOnceItsRepeatsCounted) {
  ZVCommodity row = Row(3);
  row.Type = "relationship_card";
  row.Description = "NO_SUCH_KEY";
  testenv::LogCapture log;
  // Of the 50 calls, the first writes the line whole and the other 49 appear only as a number.
  for (int i = 0; i < 50; ++i) {
    MallBuyInfo view;
    ASSERT_THAT(buy_.FillBuyingView(viewer_, row, "", {}, view), IsOk());
  }
  // The prefix match ends before the length of the counting period, so the test does not depend on
  // it.
  testenv::ExpectWholeThenCounted(
      log, "ERR", {"not translation in mall found for ctxt: NO_SUCH_KEY."},
      {StartsWith("not translation in mall found for ctxt: and 49 more in the ")});
}

TEST_F(BuyingViewTest, TagsTakeTheirIconsAndABadListKeepsTheTagsBeforeIt) {
  ZVCommodity row = Row(3);
  // Ids are separated by colons. Only 4 has an icon in the map given below; 9 is still listed,
  // with an empty icon.
  row.TagIds = "4:9";
  MallBuyInfo view;
  ASSERT_THAT(buy_.FillBuyingView(viewer_, row, "", {{4, "t4.png"}}, view), IsOk());
  ASSERT_EQ(view.tags_size(), 2);
  EXPECT_EQ(view.tags(0).id(), "4");
  EXPECT_EQ(view.tags(0).icon(), "t4.png");
  EXPECT_EQ(view.tags(1).id(), "9");
  EXPECT_EQ(view.tags(1).icon(), "");

  // Splits into "4", "" and "9". The empty part is no number, so reading stops there with tag 4
  // already added and 9 never reached.
  row.TagIds = "4::9";
  MallBuyInfo partial;
  // Uses a fresh view, because the first one already holds two tags and would hide what this call
  // added.
  Error err = buy_.FillBuyingView(viewer_, row, "", {{4, "t4.png"}}, partial);
  ASSERT_THAT(err, HasErrorText("parsing \"\": invalid syntax"));
  ASSERT_EQ(partial.tags_size(), 1);
  EXPECT_EQ(partial.tags(0).icon(), "t4.png");
  EXPECT_EQ(partial.name(), "name3");  // the rest of the head is there
}

TEST_F(BuyingViewTest, AnOptionIsPricedFromTheMarketLookups) {
  using P = std::tuple<int, double, double>;
  // Takes the text for a period of 1 without its first character and puts it after "30" in the
  // cases, so the translated unit is not spelled out here.
  const std::string day = common::commodity::PeriodString(1, "en").substr(1);
  struct Case {
    std::string name;
    std::function<void(ZVCommodity&)> shape;
    std::string tab;
    std::vector<P> prices;
    std::string period;
    bool given;
    bool group_offer;
  };
  // Market of the lookups: 2 discounted to 8, 3 has 30 chips, 4 is in a
  // group purchase.
  AllServices lookups;
  // Lookup prices are in stored units too: 8 is shown as 2 gold beans.
  lookups.discounted_price_map = {{2, 8}};
  lookups.chip_price_map = {{3, Chips(30)}};
  lookups.group_join_num_map = group_purchase::JoinNumMap{{4, 2}};
  // With a discount, the lookup price becomes the amount and the row's own price the old amount:
  // stored 8 and 13 give 2 and 3. Chips follow gold beans except on the chip tab, where they lead.
  // A period of 0 has its own text, and -1 has none.
  const std::vector<Case> cases = {
      {"stored 13",
       [](ZVCommodity& r) { r.Price = 13; },
       "header",
       {{goldBean, 3, -1}},
       "30" + day,
       false,
       false},
      {"discounted",
       [](ZVCommodity& r) { r.Cid = 2, r.Price = 13; },
       "header",
       {{goldBean, 2, 3}},
       "30" + day,
       false,
       false},
      {"chips after gold beans",
       [](ZVCommodity& r) { r.Cid = 3; },
       "gift",
       {{goldBean, 12, -1}, {chipCurrency, 30, -1}},
       "30" + day,
       false,
       false},
      {"chips first on the chip tab",
       [](ZVCommodity& r) { r.Cid = 3; },
       "chip",
       {{chipCurrency, 30, -1}, {goldBean, 12, -1}},
       "30" + day,
       false,
       false},
      {"forever",
       [](ZVCommodity& r) { r.Period = 0; },
       "header",
       {{goldBean, 12, -1}},
       common::commodity::PeriodString(0, "en"),
       false,
       false},
      {"no period",
       [](ZVCommodity& r) { r.Period = -1; },
       "header",
       {{goldBean, 12, -1}},
       "",
       false,
       false},
      {"a frame bought with money",
       [](ZVCommodity& r) {
         // Type and money type change together, and this is the one case whose option can be given
         // to others.
         r.Type = "header";
         r.MoneyType = "money";
       },
       "header",
       {{goldBean, 12, -1}},
       "30" + day,
       true,
       false},
      {"in a group purchase",
       [](ZVCommodity& r) { r.Cid = 4; },
       "header",
       {{goldBean, 12, -1}},
       "30" + day,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Id 1 is in none of the lookup maps, so a case gets a discount, chips or a group offer only
    // by changing the id.
    ZVCommodity row = Row(1);
    row.Period = 30;
    // Runs after the default period is set, so that the cases for 0 and -1 can override it.
    c.shape(row);
    BuyInfoItem option;
    ASSERT_THAT(
        buy_.PriceBuyingInfoItem(Context::Background(), viewer_, row, c.tab, lookups, option),
        IsOk());
    EXPECT_EQ(option.cid(), row.Cid);
    EXPECT_EQ(Prices(option), c.prices);
    EXPECT_EQ(option.period(), c.period);
    // The raw number is passed on even where the period text is empty, as with -1.
    EXPECT_EQ(option.periodactual(), row.Period);
    EXPECT_EQ(option.canbegiven(), c.given);
    // Stops the test on a mismatch, because reading an absent submessage would only yield default
    // values and blur the cause.
    ASSERT_EQ(option.has_grouppurchasebuyiteminfo(), c.group_offer);
    if (c.group_offer) {
      EXPECT_EQ(option.grouppurchasebuyiteminfo().groupdiscountrange(), "0:90");
      EXPECT_EQ(option.grouppurchasebuyiteminfo().limitjoincount(), 3);
    }
    EXPECT_FALSE(option.has_limit_purchase_info());
  }
}

TEST_F(BuyingViewTest, TheChipTabWithoutAChipPriceFailsTheOption) {
  AllServices lookups;
  // A discount is present for this very row, so the failure comes from the missing chip price
  // alone; a gold bean price does not replace it on the chip tab.
  lookups.discounted_price_map = {{1, 8}};
  BuyInfoItem option;
  Error err =
      buy_.PriceBuyingInfoItem(Context::Background(), viewer_, Row(1), "chip", lookups, option);
  ASSERT_THAT(err, HasErrorText("BuildBuyingInfoItem: chip price missing"));
  // The id is filled in before pricing begins, so it survives the failure, while no price is left
  // behind.
  EXPECT_EQ(option.cid(), 1);
  EXPECT_EQ(option.unitprices_size(), 0);

  // No join counts at all: no group offer.
  AllServices none;
  // Leaving the join counts unset is a different state from a map that lacks the commodity, which
  // the table above covers with id 1. Neither makes an offer.
  ASSERT_THAT(
      buy_.PriceBuyingInfoItem(Context::Background(), viewer_, Row(1), "header", none, option),
      IsOk());
  EXPECT_FALSE(option.has_grouppurchasebuyiteminfo());
}

TEST_F(BuyingViewTest, BundleMembersAreTheirViewsWithTheirCountsAndAllCountInTheWorth) {
  ZVCommodity off_sale = Row(2);
  off_sale.SalingOnShop = 0;
  off_sale.Price = 13;  // 3 each
  // The pairs are a commodity id and its count; the second list holds the commodities those ids
  // refer to.
  testing::Members m =
      testing::MembersOf({{1, 1}, {2, 2}, {3, 1}}, {Row(1), off_sale, Row(3, "bundle")});
  std::vector<int64_t> asked;
  // Stands in for the formatting of a member. It notes the order of the calls and leaves the view
  // empty for 3, which is a success without a view.
  auto view_of = [&](const ZVCommodity& c, std::optional<MallBuyInfo>& view) -> Error {
    asked.push_back(c.Cid);
    if (c.Cid != 3) view.emplace().set_cid(static_cast<int32_t>(c.Cid));  // 3: no members
    return {};
  };
  std::vector<BundleItemBuyData> items;
  // Starts at a wrong value to prove that the function sets the total itself and does not add to
  // what the caller passed.
  double worth = -1;
  ASSERT_THAT(MallBuyService::BundleBuyItemsOf(Context::Background(), m.rows, m.commodities,
                                               view_of, items, worth),
              IsOk());
  EXPECT_EQ(asked, (std::vector<int64_t>{1, 2, 3}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item().cid(), 1);
  EXPECT_EQ(items[0].count(), 1);
  EXPECT_EQ(items[1].item().cid(), 2);  // off sale, still a view
  EXPECT_EQ(items[1].count(), 2);
  // A member without a view keeps its place and count in the list, only its item is absent.
  EXPECT_FALSE(items[2].has_item());
  EXPECT_EQ(items[2].count(), 1);
  // Comes to 30. The off-sale member counts twice at 3 each, and the member without a view still
  // adds its 12.
  EXPECT_EQ(worth, 12 + 2 * 3 + 12);
}

// Checks both outputs on failure, since the items and the worth collected before the failing
// member stay with the caller.
TEST_F(BuyingViewTest, AFailingMemberEndsTheBundleWithTheItemsSoFar) {
  struct Case {
    std::string name;
    std::vector<ZVCommodity> commodities;
    std::string error;
    size_t items;
    double worth;
  };
  ZVCommodity failing = Row(2);
  failing.Price = 100;
  // The worth shows the order of the steps. A member's price is added before its view is made, so
  // the failing one still adds 20 for its stored 100 and gives 32 with one item. A member without
  // a commodity stops earlier and adds nothing.
  const std::vector<Case> cases = {
      {"a member's view fails",
       {Row(1), failing, Row(3)},
       "BundleItems: format commodity err",
       1,
       12 + 20},
      {"a member without its commodity",
       {Row(1), Row(3)},
       "BundleItems: commodity not found",
       1,
       12},
      {"no commodities at all", {}, "BundleItems: commodity not found", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::LogCapture log;
    testing::Members m = testing::MembersOf({{1, 1}, {2, 1}, {3, 1}}, c.commodities);
    auto view_of = [](const ZVCommodity& commodity, std::optional<MallBuyInfo>& view) -> Error {
      if (commodity.Cid == 2) return Error::New("member view err");
      view.emplace().set_cid(static_cast<int32_t>(commodity.Cid));
      return {};
    };
    std::vector<BundleItemBuyData> items;
    double worth = 0;
    Error err = MallBuyService::BundleBuyItemsOf(Context::Background(), m.rows, m.commodities,
                                                 view_of, items, worth);
    ASSERT_THAT(err, HasErrorText(c.error));
    EXPECT_EQ(items.size(), c.items);
    EXPECT_EQ(worth, c.worth);
    // Three commodities single out the first case, the only one where the view function fails. The
    // cause goes to the log, while the returned text stays general.
    EXPECT_EQ(log.Contains("member view err"), c.commodities.size() == 3);  // the cause
  }
}

TEST_F(BuyingViewTest, TheBundlePriceAndWorthReplaceTheGoldBeanPricesOfTheFirstOption) {
  using P = std::tuple<int, double, double>;
  MallBuyInfo view;
  // Two options with the same prices, so the second shows that only the first is rewritten.
  for (int i = 0; i < 2; ++i) {
    BuyInfoItem& option = *view.add_items();
    // No type is set, and the checks below read it as goldBean, the default of the field.
    MallItemPrice& gold = *option.add_unitprices();
    gold.set_amount(2);
    gold.set_oldamount(3);  // a discount of the bundle commodity
    *option.add_unitprices() = Chips(30);
  }
  BundleBuyDetails details;
  details.items.resize(2);
  details.items[1].set_count(4);
  // Both figures are already in gold beans and arrive undivided. The price becomes the amount and
  // the worth the old amount, even though the price is the higher one here.
  details.bundle_price_amount = 300;
  details.total_worth = 260;
  MallBuyService::AddBundleBuyData(details, view);
  EXPECT_EQ(Prices(view.items(0)), (std::vector<P>{{goldBean, 300, 260}, {chipCurrency, 30, -1}}));
  EXPECT_EQ(Prices(view.items(1)), (std::vector<P>{{goldBean, 2, 3}, {chipCurrency, 30, -1}}));
  ASSERT_EQ(view.bundlebuydata().bundleitems_size(), 2);
  EXPECT_EQ(view.bundlebuydata().bundleitems(1).count(), 4);

  // Without options only the members are set.
  MallBuyInfo bare;
  // The bundle price has no option to go into, so it is dropped without an error.
  MallBuyService::AddBundleBuyData(details, bare);
  EXPECT_EQ(bare.items_size(), 0);
  EXPECT_EQ(bare.bundlebuydata().bundleitems_size(), 2);
}

TEST_F(BuyingViewTest, DecorationDataShowsTheViewerOverTheGift) {
  ZVCommodity row = Row(1, "decorate");
  row.ExtID = 504;
  common::commodity::ZVGift gift;
  gift.VapSize = 4096;
  struct Case {
    int64_t level;
    std::string badge;
  };
  // Covers a level below the badges, one with a badge and one beyond them; both ends give an empty
  // address rather than an error.
  for (const Case& c : std::vector<Case>{
           {0, ""},
           {3, "https://badges.example/static/nobility/user_nobility/nobility/Viscount1.png"},
           {10, ""}}) {
    SCOPED_TRACE(c.level);
    DecorateBuyData data = buy_.DecorateBuyDataOf(viewer_, row, gift, c.level);
    EXPECT_EQ(data.titleicon(), c.badge);
    EXPECT_EQ(data.uid(), 7);
    EXPECT_EQ(data.avatar(), "https://proxy.example/avatar/me.png!head100");
    EXPECT_EQ(data.username(), "Me");
    EXPECT_EQ(data.age(), 31);
    EXPECT_EQ(data.sex(), 2);
    // The gift id is the row's ExtID, not its Cid, which is 1 here.
    EXPECT_EQ(data.giftid(), 504);
    EXPECT_EQ(data.vapsize(), 4096);
  }
  // A gift whose size is NULL is shown with size 0.
  EXPECT_EQ(buy_.DecorateBuyDataOf(viewer_, row, common::commodity::ZVGift(), 0).vapsize(), 0);
}

TEST_F(BuyingViewTest, MountDataFromTheGiftWithItsRatioParsed) {
  struct Case {
    std::optional<std::string> xratio;
    int8_t with_end;
    std::optional<double> ratio;  // none: the ratio fails
    bool with_end_shown;
  };
  // An empty {} for the ratio means that parsing must fail, which differs from an expected 0. The
  // flag for the end turns true from 2 upwards.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 0, false}, {"", 1, 0, false},   {"1.5", 2, 1.5, true},
      {"-2", 3, -2, true},         {"x", 2, {}, false}, {"1.5 ", 2, {}, false},
  };
  ZVCommodity row = Row(1, "mounts");
  row.ExtID = 501;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xratio.value_or("NULL") + " " + std::to_string(c.with_end));
    common::commodity::ZVGift gift;
    gift.Type = "mounts";
    gift.Name = "horse";
    gift.Xratio = c.xratio;
    gift.WithEnd = c.with_end;
    gift.Size = 120;
    gift.SizeBig = 360;
    gift.Xtype = "svga";
    gift.VapType = "mp4";
    gift.VapSize = 4096;
    Result<MountBuyData> data = MallBuyService::MountBuyDataOf(Context::Background(), row, gift);
    // Success must match the presence of an expected ratio, which also makes reading the data
    // below valid.
    ASSERT_EQ(data.ok(), c.ratio.has_value());
    if (!c.ratio) {
      EXPECT_EQ(data.error().Text(), "AddMountsExtraBuyData: parse float err");
      continue;
    }
    EXPECT_EQ(data->displaynormalgiftratio(), *c.ratio);
    EXPECT_EQ(data->giftwithend(), c.with_end_shown);
    EXPECT_EQ(data->giftnum(), 1);
    EXPECT_EQ(data->gifttype(), "mounts");
    EXPECT_EQ(data->giftname(), "horse");
    EXPECT_EQ(data->giftsize(), 120);
    EXPECT_EQ(data->size_big(), 360);
    EXPECT_EQ(data->displaynormalgifttype(), "svga");
    EXPECT_EQ(data->vap_type(), "mp4");
    EXPECT_EQ(data->vap_size(), 4096);
    EXPECT_EQ(data->giftid(), 501);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
