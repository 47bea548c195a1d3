/*
 * Decides from a row's own columns, and from the grant way or discount passed in, what the shop
 * shows and allows, without reading or storing anything.
 */
#include "mall/business/service/commodity_rules.h"

#include "common/commodity/convert.h"

namespace mallsvc::business::service {

Rarity GetItemRarity(std::string_view commodity_level) {
  if (commodity_level == "S") return Rarity::S;
  if (commodity_level == "A") return Rarity::A;
  if (commodity_level == "B") return Rarity::B;
  return Rarity::C;
}

bool CanBeGiven(const common::commodity::ZVCommodity& commodity) {
  const std::string_view type = commodity.Type ? std::string_view(*commodity.Type) : "";
  // For a bundle `CanGive` alone decides. The types below ignore it and depend on `MoneyType`, and
  // a NULL type reads as empty and cannot be given.
  if (type == "bundle") return commodity.CanGive > 0;
  const bool deco_type = type == "header" || type == "bubble" || type == "effect" ||
                         type == "mounts" || type == "ring";
  return deco_type && commodity.MoneyType == "money";
}

bool IsBuyable(const common::commodity::ZVCommodity& commodity, std::string_view grant_way) {
  return commodity.SalingOnShop == 1 && (grant_way == "buy" || grant_way.empty());
}

std::string GetPeriodString(int64_t period, std::string_view lang) {
  return common::commodity::PeriodString(period, lang);
}

MallItemPrice DisplayedPrice(int64_t price, std::optional<int64_t> discounted) {
  using common::commodity::CommodityPriceToGoldbean;
  MallItemPrice shown;
  // Presence decides, not the value: a discount to 0 is still a discount and keeps the full price
  // as the old amount.
  shown.set_amount(CommodityPriceToGoldbean(static_cast<double>(discounted.value_or(price))));
  shown.set_oldamount(discounted ? CommodityPriceToGoldbean(static_cast<double>(price)) : -1);
  return shown;
}

MallCommodity InitializedCommodityData() { return MallCommodity(); }

MallBuyInfo InitializedCommodityBuyData() {
  MallBuyInfo info;
  info.set_timeend(-1);
  info.set_itemcategory(ItemCategory::normal_price);
  info.set_isitemlocked(false);
  return info;
}

}  // namespace mallsvc::business::service
