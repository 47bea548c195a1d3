// Rarity, giving, buying, validity texts, the displayed price and the empty
// views of one commodity row.
#include "mall/business/service/commodity_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

// Both amounts are the given price divided by five and rounded to a whole number: 65 gives 13, 7
// gives 1.4 and so 1, 8 gives 1.6 and so 2. With a discount, the discounted price becomes the
// amount and the full price the old amount, so 65 discounted to 40 shows 8 with 13 struck through.
TEST(CommodityRules, DisplayedPriceStrikesTheFullPriceThroughForADiscount) {
  struct Case {
    int64_t price;
    std::optional<int64_t> discounted;
    double amount;
    // -1 stands for no struck-through price; 0 could not, since a full price may itself be 0.
    double old_amount;
  };
  const std::vector<Case> cases = {
      {65, std::nullopt, 13, -1},
      {65, 40, 8, 13},
      {7, std::nullopt, 1, -1},  // 1.4 and 1.6 round to the nearest
      {8, std::nullopt, 2, -1},
      {100, 0, 0, 20},  // a discount to nothing is still struck through
      {0, std::nullopt, 0, -1},
      {100, 150, 30, 20},          // a "discount" above the price is shown as given
      {-8, std::nullopt, -2, -1},  // the sign is kept
      {1500, 1500, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.price) + " discounted to " +
                 (c.discounted ? std::to_string(*c.discounted) : "none"));
    const MallItemPrice shown = DisplayedPrice(c.price, c.discounted);
    // Exact comparison of doubles holds here because the expected values are whole numbers, which
    // a double represents exactly.
    EXPECT_EQ(shown.amount(), c.amount);
    EXPECT_EQ(shown.oldamount(), c.old_amount);
    EXPECT_FALSE(shown.has_moneyicon());
    EXPECT_EQ(shown.type(), PriceType::goldBean);
  }
}

// The level must match exactly: a lower-case, padded, doubled or empty level falls to C instead of
// failing.
TEST(CommodityRules, Rarity) {
  struct Case {
    std::string level;
    Rarity rarity;
  };
  for (const Case& c : std::vector<Case>{{"S", Rarity::S},
                                         {"A", Rarity::A},
                                         {"B", Rarity::B},
                                         {"C", Rarity::C},
                                         {"s", Rarity::C},
                                         {"", Rarity::C},
                                         {"SS", Rarity::C},
                                         {" S", Rarity::C}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(GetItemRarity(c.level), c.rarity);
  }
}

// Two separate rules meet here. A bundle follows can_give alone, whatever its money type, and -1
// does not count as yes. A ring, header, bubble, effect or mounts row ignores can_give and needs
// the money type to be exactly "money". Other types, an empty one and NULL are refused even with
// both conditions met.
TEST(CommodityRules, CanBeGiven) {
  struct Case {
    std::optional<std::string> type;
    int8_t can_give;
    std::string money_type;
    bool given;
  };
  for (const Case& c : std::vector<Case>{
           {"bundle", 1, "gold", true},
           {"bundle", 0, "money", false},
           {"bundle", -1, "money", false},
           {"ring", 0, "money", true},  // can_give not consulted
           {"ring", 1, "gold", false},
           {"header", 0, "money", true},
           {"bubble", 0, "money", true},
           {"effect", 0, "money", true},
           {"mounts", 0, "money", true},
           {"decorate", 1, "money", false},
           {"gift", 1, "money", false},
           {"Ring", 1, "money", false},
           {"ring", 1, "Money", false},
           {"", 1, "money", false},
           {std::nullopt, 1, "money", false},
       }) {
    // A NULL type is traced as "NULL" so that its failure can be told from that of the empty type,
    // which has the same other values.
    SCOPED_TRACE(c.type.value_or("NULL") + "/" + std::to_string(c.can_give) + "/" + c.money_type);
    common::commodity::ZVCommodity commodity;
    commodity.Type = c.type;
    commodity.CanGive = c.can_give;
    commodity.MoneyType = c.money_type;
    EXPECT_EQ(CanBeGiven(commodity), c.given);
  }
}

// Both conditions must hold: the shop flag is exactly 1, so 2 and -1 fail, and the grant way is
// empty or exactly "buy".
TEST(CommodityRules, IsBuyable) {
  struct Case {
    int8_t saling_on_shop;
    std::string grant_way;
    bool buyable;
  };
  for (const Case& c : std::vector<Case>{{1, "", true},
                                         {1, "buy", true},
                                         {1, "gift", false},
                                         {1, "Buy", false},
                                         {2, "buy", false},
                                         {0, "", false},
                                         {-1, "buy", false}}) {
    SCOPED_TRACE(std::to_string(c.saling_on_shop) + "/" + c.grant_way);
    common::commodity::ZVCommodity commodity;
    commodity.SalingOnShop = c.saling_on_shop;
    EXPECT_EQ(IsBuyable(commodity, c.grant_way), c.buyable);
  }
}

TEST(CommodityRules, PeriodStringIsTheSharedOne) {
  // -1 and 0 are included beside ordinary day counts so that the special periods are compared too.
  for (int64_t period : {-1, 0, 7, 30}) {
    for (const char* lang : {"en", "id", "ko", "cn"}) {
      SCOPED_TRACE(std::to_string(period) + lang);
      EXPECT_EQ(GetPeriodString(period, lang), common::commodity::PeriodString(period, lang));
    }
  }
  // The loop only shows that two functions agree and would still pass if both changed together;
  // this literal fixes the text itself for one case.
  EXPECT_EQ(GetPeriodString(30, "ko"), "30天");
}

TEST(CommodityRules, InitializedData) {
  MallBuyInfo buy = InitializedCommodityBuyData();
  EXPECT_EQ(buy.timeend(), -1);
  EXPECT_EQ(buy.itemcategory(), ItemCategory::normal_price);
  EXPECT_FALSE(buy.isitemlocked());
  EXPECT_EQ(buy.items_size(), 0);
  // A serialized size of 0 means that no field is set to anything that would be written, which
  // covers fields added to the message later.
  EXPECT_EQ(InitializedCommodityData().ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace mallsvc::business::service
