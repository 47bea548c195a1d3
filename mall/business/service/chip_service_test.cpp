// The chip price of a combination, without servers.
#include "mall/business/service/chip_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

// Each case builds a combination, prices it with the icon passed separately, and expects the count
// back as the amount and the category and level back as chip data.
TEST(ChipPrice, TheChipsOfTheCombinationWithTheChipsPicture) {
  struct Case {
    uint64_t num;
    uint8_t category;
    uint8_t level;
    std::string icon;
    double amount;
  };
  // The last count, 2^53 + 1 = 9007199254740993, has no exact double; it ties between two
  // neighbours and rounds to the even one, 9007199254740992.
  const std::vector<Case> cases = {
      {30, 1, 2, "https://img.example/chip/1_2.png", 30},
      {0, 0, 0, "", 0},
      {1, 255, 255, "http://cdn.example/c.png", 1},
      {(uint64_t{1} << 53) + 1, 3, 1, "x.png", 9007199254740992.0},  // nearest double
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + " chips of " + std::to_string(c.category) + "/" +
                 std::to_string(c.level));
    models::zorvan::ZVCommodityCombination combination;
    combination.Cid = 1060;
    combination.Num = c.num;
    combination.ChipCategory = c.category;
    combination.ChipLevel = c.level;
    const MallItemPrice price = ChipPrice(combination, c.icon);
    EXPECT_EQ(price.type(), PriceType::chipCurrency);
    EXPECT_EQ(price.amount(), c.amount);
    EXPECT_EQ(price.oldamount(), -1);
    // Presence is checked apart from the value: in the second case the icon is empty, so an unset
    // field would compare equal too.
    ASSERT_TRUE(price.has_moneyicon());
    EXPECT_EQ(price.moneyicon(), c.icon);
    ASSERT_TRUE(price.has_chipdata());
    EXPECT_EQ(price.chipdata().category(), c.category);
    EXPECT_EQ(price.chipdata().level(), c.level);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
