/*
 * Translates between shop tabs, commodity type texts, item types and names in the user's language,
 * using constant tables. A type text is looked up in kTypeRows for its tab and item type, and a
 * tab in kTabRows for its name, icon and listed type texts; GetTypeName chains the two. Names are
 * stored as pointers to Messages methods, and each call that needs them makes a Messages for the
 * language it is given. Nothing is kept between calls, so they can come in any order.
 */
#include "mall/business/service/shop_tabs.h"

#include <array>
#include <utility>

#include "mall/messages/messages.h"

namespace mallsvc::business::service {
namespace {

using messages::Messages;

struct TabRow {
  TabMessage_Tab tab;
  std::string (Messages::*name)() const;  // null: the fixed name "prop"
  std::string_view icon;
  std::array<std::string_view, 2> map;  // empty texts are no entries
};

// The size is written out: a row too many does not compile, but a row too few leaves a zeroed
// entry, which would pass for a tab named "prop".
constexpr std::array<TabRow, 13> kTabRows{{
    {TabMessage::header,
     &Messages::StringCommodityHeaderTab,
     "202010/29/5f9a953df13e01.82471588.png",
     {"header", "union_header"}},
    {TabMessage::bubble,
     &Messages::StringCommodityBubbleTab,
     "202010/29/5f9a953e2bde68.65783747.png",
     {}},
    {TabMessage::decorate,
     &Messages::StringCommodityDecorateTab,
     "202010/29/5f9a953e1f6c76.83850145.png",
     {}},
    {TabMessage::effect,
     &Messages::StringCommodityEffectTab,
     "202010/29/5f9a953e17a1c9.81242077.png",
     {}},
    {TabMessage::ring,
     &Messages::StringCommodityRingTab,
     "202010/29/5f9a953de0bc52.18581412.png",
     {}},
    {TabMessage::mounts,
     &Messages::StringCommodityMountsTab,
     "202010/29/5f9a953e10b454.22279928.png",
     {}},
    {TabMessage::props,
     nullptr,
     "202012/15/5fd873a7b37518.68686407.png",
     {"visitor_notebook", "nobility_experience_card"}},
    {TabMessage::gift, &Messages::StringCommodityGiftTab, "static/tabs/gift.png", {}},
    {TabMessage::chip, &Messages::StringCommodityChipTab, "static/tabs/chip.png", {}},
    {TabMessage::marry_ring, &Messages::StringCommodityCpTab, "202209/02/marry_ring.png", {}},
    {TabMessage::lottery, &Messages::StringCommodityLotteryTab, "static/tabs/lottery.png", {}},
    {TabMessage::bundle, &Messages::StringCommodityBundleTab, "static/tabs/bundle.png", {}},
    {TabMessage::relationship,
     &Messages::StringCommodityRelationshipTab,
     "202209/02/marry_ring.png",
     {"marry_ring", "relationship_card"}},
}};

// props and marry_ring have rows above but no place here; the "marry_ring" type is still covered
// by the relationship tab, which lists it.
constexpr std::array<TabMessage_Tab, 11> kTabsOrder{
    TabMessage::header, TabMessage::bubble,   TabMessage::relationship, TabMessage::lottery,
    TabMessage::chip,   TabMessage::bundle,   TabMessage::effect,       TabMessage::ring,
    TabMessage::mounts, TabMessage::decorate, TabMessage::gift};

// Type texts with a tab and item type of their own; every other text is a gift.
struct TypeRow {
  std::string_view type;
  TabMessage_Tab tab;
  ItemType item;
};
// Not the inverse of kTabRows: "union_header" is listed under the header tab there, yet has no row
// here and so converts to the gift tab.
constexpr std::array<TypeRow, 9> kTypeRows{{
    {"header", TabMessage::header, ItemType::header},
    {"bubble", TabMessage::bubble, ItemType::bubble},
    {"decorate", TabMessage::decorate, ItemType::decorate},
    {"effect", TabMessage::effect, ItemType::effect},
    {"ring", TabMessage::ring, ItemType::ring},
    {"mounts", TabMessage::mounts, ItemType::mounts},
    {"marry_ring", TabMessage::marry_ring, ItemType::marry_ring},
    {"lottery", TabMessage::lottery, ItemType::lottery},
    {"bundle", TabMessage::bundle, ItemType::bundle},
}};
constexpr TypeRow kRelationshipCard{"relationship_card", TabMessage::gift,
                                    ItemType::relationship_card};
constexpr TypeRow kOtherType{"", TabMessage::gift, ItemType::gift};

// The match is exact, and an empty or unknown text gets kOtherType. The reference is to a
// constant, so it stays valid after the call.
const TypeRow& FindType(std::string_view commodity_type) {
  for (const TypeRow& row : kTypeRows) {
    if (row.type == commodity_type) return row;
  }
  return commodity_type == kRelationshipCard.type ? kRelationshipCard : kOtherType;
}

const TabRow* FindTab(TabMessage_Tab tab) {
  for (const TabRow& row : kTabRows) {
    if (row.tab == tab) return &row;
  }
  return nullptr;
}

CommodityTab MakeTab(const TabRow& row, const Messages& m) {
  CommodityTab tab;
  tab.Name = row.name == nullptr ? std::string("prop") : (m.*row.name)();
  tab.Icon = std::string(row.icon);
  for (std::string_view type : row.map) {
    if (!type.empty()) tab.Map.emplace_back(type);
  }
  return tab;
}

}  // namespace

// The map is sorted by the tab's enum value, not by the order of kTabRows; a caller that needs the
// tabs in sequence takes it from CommodityTabsOrder.
std::map<TabMessage_Tab, CommodityTab> CommodityTabs(std::string_view user_lang) {
  const Messages m = messages::NewMessages(user_lang);
  std::map<TabMessage_Tab, CommodityTab> tabs;
  for (const TabRow& row : kTabRows) tabs.emplace(row.tab, MakeTab(row, m));
  return tabs;
}

std::vector<TabMessage_Tab> CommodityTabsOrder() { return {kTabsOrder.begin(), kTabsOrder.end()}; }

std::vector<std::string> GetShopTabCommodityType(TabMessage_Tab shop_tab,
                                                 std::string_view /*user_lang*/) {
  const TabRow* row = FindTab(shop_tab);
  if (row == nullptr) return {"gift"};
  std::vector<std::string> types;
  for (std::string_view type : row->map) {
    if (!type.empty()) types.emplace_back(type);
  }
  // A tab with no listed types stands for the type of its own enum name: bubble gives {"bubble"}.
  // Renaming an enum value would thus change the type text. The header row lists "header" itself
  // because a filled map turns this fallback off.
  if (types.empty()) types.push_back(TabMessage_Tab_Name(shop_tab));
  return types;
}

TabMessage_Tab ConvertCommodityTypeToTabType(std::string_view commodity_type) {
  return FindType(commodity_type).tab;
}

ItemType ConvertTypeToItemType(std::string_view commodity_type) {
  return FindType(commodity_type).item;
}

// "relationship_card" goes through the gift tab and so gets that tab's name, as does an unknown
// type.
std::string GetTypeName(std::string_view commodity_type, std::string_view user_lang) {
  const TabRow* row = FindTab(ConvertCommodityTypeToTabType(commodity_type));
  if (row == nullptr) return "";
  return MakeTab(*row, messages::NewMessages(user_lang)).Name;
}

CommoditySubTypes CommoditySubType(std::string_view user_lang) {
  const Messages m = messages::NewMessages(user_lang);
  const std::pair<std::string_view, std::string (Messages::*)() const> rows[] = {
      {"流行", &Messages::CommoditySubType1},
      {"活动", &Messages::CommoditySubType2},
      {"VIP专属", &Messages::CommoditySubType3},
      {"爵位专属", &Messages::CommoditySubType4},
      {"wedding", &Messages::StringMarryWedding},
      {"single", &Messages::StringMarrySingle},
      {"relationship_card", &Messages::StringRelationshipCard},
  };
  CommoditySubTypes out;
  // The keys are the same in every language and only the titles change; keys keeps the order of
  // rows, while titles is for lookup by key.
  for (const auto& [key, title] : rows) {
    out.keys.emplace_back(key);
    out.titles.emplace(std::string(key), (m.*title)());
  }
  return out;
}

}  // namespace mallsvc::business::service
