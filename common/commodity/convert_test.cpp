/*
 * Checks the price conversion on plain values, on results that round to zero, and on infinities
 * and NaN.
 */
#include "common/commodity/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mallsvc::common::commodity {
namespace {

// 12 / 5 = 2.4 gives 2, while 12.5 / 5 = 2.5 is a half and gives 3; its negative gives -3, not -2.
TEST(CommodityPriceToGoldbean, DividesByFiveRoundingHalvesAwayFromZero) {
  const struct {
    double price;
    double want;
  } cases[] = {
      {0, 0},      {10, 2},   {12, 2},   {13, 3}, {14, 3},  {7.5, 2},     {12.5, 3},
      {-12.5, -3}, {-13, -3}, {-12, -2}, {5, 1},  {2.5, 1}, {1e15, 2e14}, {-7.5, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price);
    EXPECT_EQ(CommodityPriceToGoldbean(c.price), c.want);
  }
}

TEST(CommodityPriceToGoldbean, KeepsTheSignOfZero) {
  // -1 / 5 = -0.2 rounds to -0.0. Equality treats both zeros alike, so only signbit can tell them
  // apart.
  EXPECT_TRUE(std::signbit(CommodityPriceToGoldbean(-1)));
  EXPECT_TRUE(std::signbit(CommodityPriceToGoldbean(-2)));
  EXPECT_EQ(CommodityPriceToGoldbean(-1), 0.0);
  EXPECT_FALSE(std::signbit(CommodityPriceToGoldbean(0)));
  EXPECT_FALSE(std::signbit(CommodityPriceToGoldbean(2)));
}

TEST(CommodityPriceToGoldbean, NonFiniteValuesComeBackUnchanged) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CommodityPriceToGoldbean(kInf), kInf);
  EXPECT_EQ(CommodityPriceToGoldbean(-kInf), -kInf);
  // NaN is not equal to itself, so EXPECT_EQ would fail here.
  EXPECT_TRUE(std::isnan(CommodityPriceToGoldbean(std::nan(""))));
}

}  // namespace
}  // namespace mallsvc::common::commodity
