#include "mall/business/service/mall_buy_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mall/business/service/strconv.h"

namespace mallsvc::business::service {
namespace {

using common::commodity::ZVCommodity;

ZVCommodity WithExtra(std::optional<std::string> extra) {
  ZVCommodity row;
  row.Cid = 7;
  row.Extra = std::move(extra);
  return row;
}

TEST(MallBuyExtra, BubbleAndBannerColoursFromExtraWithWhiteByDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> extra;
    bool ok;
    std::string bubble_color, effect_color;
  };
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
    Result<BubbleBuyData> bubble = MallBuyService::AddBubbleExtraBuyData(row, "en");
    Result<EffectBuyData> effect = MallBuyService::AddEffectExtraBuyData(row, "Demo", "en", 3);
    ASSERT_EQ(bubble.ok(), c.ok);
    ASSERT_EQ(effect.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(bubble.error().Text(), "AddBubbleExtraBuyData: unmarshal commodity extra err");
      EXPECT_EQ(effect.error().Text(), "AddEffectExtraBuyData: unmarshal commodity extra err");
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

TEST(MallBuyExtra, BubbleTextsFallBackToTheSourceTexts) {
  Result<BubbleBuyData> bubble = MallBuyService::AddBubbleExtraBuyData(WithExtra("{}"), "ko");
  ASSERT_TRUE(bubble.ok());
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
    view.set_itemcategory(promotion);
    EXPECT_FALSE(MallBuyService::HandleGrantWay(ZVCommodity(), c.grant_way, view));
    EXPECT_EQ(view.itemcategory(), c.want);
  }
}

TEST(ParseFloat64, ReadsDecimalNumbersOnly) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"1.5", 1.5}, {"0", 0},    {"-2", -2},  {"+3.25", 3.25}, {"1e3", 1000},
      {".5", 0.5},  {"x", {}},   {"", {}},    {" 1", {}},      {"1 ", {}},
      {"1.5x", {}}, {"--1", {}}, {"+-1", {}}, {"0x10", {}},    {"1e400", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<double> got = ParseFloat64(c.text);
    ASSERT_EQ(got.ok(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  EXPECT_TRUE(std::isinf(*ParseFloat64("inf")));
  EXPECT_EQ(ParseFloat64("x").error().Text(), "parsing \"x\": invalid syntax");
  EXPECT_EQ(ParseFloat64("1e400").error().Text(), "parsing \"1e400\": value out of range");
}

}  // namespace
}  // namespace mallsvc::business::service
