// The shop's tabs and the texts of commodity types: the tab table with names,
// icons and the types listed under each tab, the tab and item type of a type
// text, and the sub-type titles of the lists. Pure functions of their
// arguments; the names come from the mall catalogue in the caller's language.
//
//   for (TabMessage_Tab tab : CommodityTabsOrder()) { ... CommodityTabs("en").at(tab) ... }
//   ConvertTypeToItemType("header");   // ItemType::header
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"

namespace mallsvc::business::service {

// One row of the shop tab table.
struct CommodityTab {
  std::string Name;              // title in the caller's language
  std::string Icon;              // stored image path
  std::vector<std::string> Map;  // type texts listed under the tab; empty = the tab's own name
};

// The sub types of the lists: the keys in display order and their titles.
struct CommoditySubTypes {
  std::vector<std::string> keys;
  std::map<std::string, std::string> titles;
};

// The whole tab table, names in `user_lang` ("prop" for `props` in every
// language). Built anew on every call.
std::map<TabMessage_Tab, CommodityTab> CommodityTabs(std::string_view user_lang);
// The 11 tabs that the shop shows, in display order.
std::vector<TabMessage_Tab> CommodityTabsOrder();
// The type texts listed under `shop_tab`: its `Map`, else its own value
// name; ["gift"] for a value without a row. Never empty.
std::vector<std::string> GetShopTabCommodityType(TabMessage_Tab shop_tab,
                                                 std::string_view user_lang);
// The shop tab of a commodity type text (exact match; `gift` otherwise).
TabMessage_Tab ConvertCommodityTypeToTabType(std::string_view commodity_type);
// The item type of a commodity type text (exact match; `gift` otherwise).
ItemType ConvertTypeToItemType(std::string_view commodity_type);
// The localised name of the tab of `commodity_type`.
std::string GetTypeName(std::string_view commodity_type, std::string_view user_lang);
// The sub-type keys in order and their titles in `user_lang`.
CommoditySubTypes CommoditySubType(std::string_view user_lang);

}  // namespace mallsvc::business::service
