/*
 * Checks the parts of the group-purchase service that need no database or Redis: the arithmetic of
 * discounts, the text of amounts, and the fixed details of items and buy options. Amounts are
 * compared as text with an integer calculation, so a rounding error in the floating-point result
 * becomes visible.
 */
#include "mall/business/service/mall_group_purchase_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

namespace gp = group_purchase;

// discount * amount / 100 in exact decimal digits.
std::string ExactPercentText(uint64_t discount, uint64_t amount) {
  // Works in whole hundredths, so nothing is rounded: 90 and 201 give 18090, that is 180 and a
  // rest of 90, printed as "180.9" without the closing zero.
  const uint64_t hundredths = discount * amount;
  std::string text = std::to_string(hundredths / 100);
  const uint64_t frac = hundredths % 100;
  if (frac != 0) {
    text += '.';
    // The tenths digit is written even when it is 0, so a rest of 5 reads ".05" and not ".5".
    text += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) text += static_cast<char>('0' + frac % 10);
  }
  return text;
}

TEST(GroupPurchaseAmount, AmountToPayShowsTheExactDecimal) {
  struct Case {
    uint64_t discount;
    double amount;
    std::string want;
  };
  // 29 percent of 100 catches a changed order of operations: 0.29 * 100 in doubles falls just
  // below 29, while 29 * 100 / 100 is exact.
  const std::vector<Case> cases = {
      {90, 200, "180"}, {90, 201, "180.9"}, {29, 100, "29"},           {100, 201, "201"},
      {0, 201, "0"},    {7, 3, "0.21"},     {100, 1000000, "1000000"}, {90, 2000000, "1800000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.discount) + "% of " + std::to_string(c.amount));
    EXPECT_EQ(gp::PlainNumber(gp::AmountToPay(c.discount, c.amount)), c.want);
  }
  // Every pair of a whole percentage and a whole display amount.
  for (uint64_t discount = 0; discount <= 120; ++discount) {
    for (uint64_t amount = 0; amount <= 400; ++amount) {
      // ASSERT stops at the first bad pair instead of reporting up to 48521 of them.
      ASSERT_EQ(gp::PlainNumber(gp::AmountToPay(discount, static_cast<double>(amount))),
                ExactPercentText(discount, amount))
          << discount << "% of " << amount;
    }
  }
}

// The last two inputs catch plain casts: 100 minus the largest uint64_t wraps to 101, and 100 -
// 2^40 cut to 32 bits is 100. Both must clamp to the smallest int32_t.
TEST(GroupPurchaseAmount, DiscountRatioIsSignedAndClamped) {
  const std::vector<std::pair<uint64_t, int32_t>> cases = {
      {90, 10},
      {100, 0},
      {0, 100},
      {120, -20},
      {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int32_t>::min()},
      {uint64_t{1} << 40, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& [discount, want] : cases) {
    SCOPED_TRACE(discount);
    EXPECT_EQ(gp::DiscountRatio(discount), want);
  }
}

TEST(GroupPurchaseInfo, ItemAndBuyOptionDetails) {
  // No links are set, so this also shows that both builders work without any connection.
  MallGroupPurchaseService svc;
  const gp::JoinNumMap joins = {{5, 12}, {6, 0}};
  GroupPurchaseInfo with = svc.BuildGroupPurchaseInfo(5, joins);
  EXPECT_EQ(with.purchaserscount(), 12);
  EXPECT_EQ(with.discountrange(), "0:90");
  GroupPurchaseInfo without = svc.BuildGroupPurchaseInfo(7, joins);
  EXPECT_EQ(without.purchaserscount(), 0);
  EXPECT_EQ(without.discountrange(), "0:90");

  for (const char* lang : {"en", "zh_cn", "ko", ""}) {
    SCOPED_TRACE(lang);
    GroupPurchaseBuyItemInfo buy = svc.BuildGroupPurchaseBuyInfo(lang);
    EXPECT_EQ(buy.groupdiscountrange(), "0:90");
    EXPECT_EQ(buy.limitjoincount(), 3);
    EXPECT_EQ(buy.groupdesc(), "现在拼单，可获得9折至免单的随机折扣");
  }
}

}  // namespace
}  // namespace mallsvc::business::service
