// Small rules over one commodity row: its rarity, whether it can be given or
// bought, the text of its validity period, its displayed price, and the empty
// list item and buying view that formatting starts from. Pure functions of
// their arguments.
//
//   GetItemRarity("S");              // Rarity::S
//   GetPeriodString(30, "en");       // the catalogue's "30 days"
//   DisplayedPrice(65, 40);          // amount 8, oldAmount 13 (struck through)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/commodity/commodity.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/protobuf/mall_item_price.pb.h"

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
// The gold-bean price shown for the stored price `price`: its display amount
// (CommodityPriceToGoldbean) and no old amount (-1); when the commodity is
// discounted to the stored price `discounted`, that one's display amount,
// with the full one struck through as the old amount.
MallItemPrice DisplayedPrice(int64_t price, std::optional<int64_t> discounted);
// A new, empty list item.
MallCommodity InitializedCommodityData();
// A new buying view: `timeEnd` -1, `normal_price`, not locked.
MallBuyInfo InitializedCommodityBuyData();

}  // namespace mallsvc::business::service
