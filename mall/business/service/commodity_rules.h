// Small rules over one commodity row: its rarity, whether it can be given or
// bought, the text of its validity period, and the empty list item and
// buying view that formatting starts from. Pure functions of their arguments.
//
//   GetItemRarity("S");              // Rarity::S
//   GetPeriodString(30, "en");       // the catalogue's "30 days"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/commodity/commodity.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"

namespace mallsvc::business::service {

// "S", "A", "B" give their rarity; any other text gives C.
Rarity GetItemRarity(std::string_view commodity_level);
// Whether `commodity` can be given to another user: a "bundle" when
// `can_give` is above 0; a "header", "bubble", "effect", "mounts" or "ring"
// bought with "money"; nothing else.
bool CanBeGiven(const common::commodity::ZVCommodity& commodity);
// Whether `commodity` can be bought in the shop: on sale (`saling_on_shop`
// 1) and granted by buying (`grant_way` "buy" or empty).
bool IsBuyable(const common::commodity::ZVCommodity& commodity, std::string_view grant_way);
// The validity text of `period` days in `lang` (the shared PeriodString).
std::string GetPeriodString(int64_t period, std::string_view lang);
// A new, empty list item.
MallCommodity InitializedCommodityData();
// A new buying view: `timeEnd` -1, `normal_price`, not locked.
MallBuyInfo InitializedCommodityBuyData();

}  // namespace mallsvc::business::service
