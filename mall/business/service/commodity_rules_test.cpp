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

TEST(CommodityRules, DisplayedPriceStrikesTheFullPriceThroughForADiscount) {
  struct Case {
    int64_t price;
    std::optional<int64_t> discounted;
    double amount;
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
    EXPECT_EQ(shown.amount(), c.amount);
    EXPECT_EQ(shown.oldamount(), c.old_amount);
    EXPECT_FALSE(shown.has_moneyicon());
    EXPECT_EQ(shown.type(), PriceType::goldBean);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
