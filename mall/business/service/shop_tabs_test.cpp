// The tab table, the tabs and item types of type texts, the sub-type titles.
#include "mall/business/service/shop_tabs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

// Fixes the display order of the tabs first, then uses that order to read the names out of the
// table, so a tab that moves and a name that changes fail at different checks.
TEST(ShopTabs, TabTableInDisplayOrder) {
  const std::vector<TabMessage_Tab> order = CommodityTabsOrder();
  EXPECT_EQ(order,
            (std::vector<TabMessage_Tab>{
                TabMessage::header, TabMessage::bubble, TabMessage::relationship,
                TabMessage::lottery, TabMessage::chip, TabMessage::bundle, TabMessage::effect,
                TabMessage::ring, TabMessage::mounts, TabMessage::decorate, TabMessage::gift}));

  // One language and the tab titles expected in it; `names` is matched position by position
  // against `order`, so both must change together when a tab is added or moved.
  struct Case {
    std::string lang;
    std::vector<std::string> names;  // in display order
  };
  // The "ko" row expects Chinese titles, so a request in that language still gets a full set of
  // names rather than empty ones.
  for (const Case& c : std::vector<Case>{
           {"en",
            {"Avatar Frame", "Chat Bubble", "Relations", "Lottery", "Fragment", "Bundle Mall",
             "Admission Banners", "Seat effect", "Admission Vehicles", "Home Page Decor", "Gift"}},
           {"ko",
            {"头像框", "聊天气泡", "关系", "抽奖", "碎片", "套装商城", "入场横幅", "麦上光圈",
             "入场座驾", "主页装扮", "礼物"}},
       }) {
    SCOPED_TRACE(c.lang);
    auto tabs = CommodityTabs(c.lang);
    // The 13 rows are the 11 tabs of the display order plus `props` and `marry_ring`, which have a
    // row but are not shown. `undefined` has none, which is why it falls back to gift in the next
    // test.
    EXPECT_EQ(tabs.size(), 13u);
    EXPECT_EQ(tabs.count(TabMessage::undefined), 0u);
    std::vector<std::string> names;
    // `at` throws for a tab that is in the order but has no row; `operator[]` would insert an
    // empty row and hide the gap.
    for (TabMessage_Tab t : order) names.push_back(tabs.at(t).Name);
    EXPECT_EQ(names, c.names);
    // The name of `props` does not depend on the language: the same "prop" is expected here for
    // "en" and "ko", and below for "zh_cn".
    EXPECT_EQ(tabs.at(TabMessage::props).Name, "prop");
    EXPECT_EQ(tabs.at(TabMessage::marry_ring).Name, "CP");
  }
  auto tabs = CommodityTabs("zh_cn");
  EXPECT_EQ(tabs.at(TabMessage::props).Name, "prop");
  EXPECT_EQ(tabs.at(TabMessage::header).Icon, "202010/29/5f9a953df13e01.82471588.png");
  EXPECT_EQ(tabs.at(TabMessage::gift).Icon, "static/tabs/gift.png");
  EXPECT_EQ(tabs.at(TabMessage::relationship).Icon, "202209/02/marry_ring.png");
  EXPECT_EQ(tabs.at(TabMessage::props).Map,
            (std::vector<std::string>{"visitor_notebook", "nobility_experience_card"}));
  // An empty `Map` does not mean that nothing is listed: the tab then stands for its own name, so
  // `bubble` gives ["bubble"] in the next test.
  EXPECT_TRUE(tabs.at(TabMessage::bubble).Map.empty());
}

// Covers the three ways to a type list: a row with a `Map` (header gives two types), a row without
// one (chip gives its own name), and a value without a row (gift).
TEST(ShopTabs, ShopTabCommodityTypes) {
  using V = std::vector<std::string>;
  struct Case {
    // Kept as an int so that the table can also hold 14 and -1, which have no row and must give
    // ["gift"] instead of failing.
    int tab;
    V types;
  };
  for (const Case& c : std::vector<Case>{
           {TabMessage::header, {"header", "union_header"}},
           {TabMessage::bubble, {"bubble"}},
           {TabMessage::props, {"visitor_notebook", "nobility_experience_card"}},
           {TabMessage::relationship, {"marry_ring", "relationship_card"}},
           {TabMessage::marry_ring, {"marry_ring"}},
           {TabMessage::chip, {"chip"}},
           {TabMessage::gift, {"gift"}},
           {TabMessage::undefined, {"gift"}},
           {14, {"gift"}},
           {-1, {"gift"}},
       }) {
    SCOPED_TRACE(c.tab);
    EXPECT_EQ(GetShopTabCommodityType(static_cast<TabMessage_Tab>(c.tab), "en"), c.types);
  }
}

// Shows that listing a type under a tab and converting the type back are separate rules.
// "union_header" is listed under the header tab and "chip" under the chip tab, yet both convert to
// the gift tab.
TEST(ShopTabs, TypeTextsMapToTabsAndItemTypes) {
  struct Case {
    std::string type;
    TabMessage_Tab tab;
    ItemType item;
    std::string en_name;
  };
  // "relationship_card" is the one row where the two conversions part: its tab is gift, but it
  // keeps an item type of its own.
  for (const Case& c : std::vector<Case>{
           {"header", TabMessage::header, ItemType::header, "Avatar Frame"},
           {"bubble", TabMessage::bubble, ItemType::bubble, "Chat Bubble"},
           {"decorate", TabMessage::decorate, ItemType::decorate, "Home Page Decor"},
           {"effect", TabMessage::effect, ItemType::effect, "Admission Banners"},
           {"ring", TabMessage::ring, ItemType::ring, "Seat effect"},
           {"mounts", TabMessage::mounts, ItemType::mounts, "Admission Vehicles"},
           {"marry_ring", TabMessage::marry_ring, ItemType::marry_ring, "CP"},
           {"lottery", TabMessage::lottery, ItemType::lottery, "Lottery"},
           {"bundle", TabMessage::bundle, ItemType::bundle, "Bundle Mall"},
           {"relationship_card", TabMessage::gift, ItemType::relationship_card, "Gift"},
           {"union_header", TabMessage::gift, ItemType::gift, "Gift"},
           {"chip", TabMessage::gift, ItemType::gift, "Gift"},
           {"gift", TabMessage::gift, ItemType::gift, "Gift"},
           {"visitor_notebook", TabMessage::gift, ItemType::gift, "Gift"},
           {"nobility_experience_card", TabMessage::gift, ItemType::gift, "Gift"},
           {"", TabMessage::gift, ItemType::gift, "Gift"},
           {"Header", TabMessage::gift, ItemType::gift, "Gift"},  // exact, case-sensitive
           {"header ", TabMessage::gift, ItemType::gift, "Gift"},
       }) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ConvertCommodityTypeToTabType(c.type), c.tab);
    EXPECT_EQ(ConvertTypeToItemType(c.type), c.item);
    // The name follows the tab and not the item type, so "relationship_card" is called "Gift"
    // here.
    EXPECT_EQ(GetTypeName(c.type, "en"), c.en_name);
  }
  EXPECT_EQ(GetTypeName("bubble", "ko"), "聊天气泡");
}

// The keys are fixed texts, some of them Chinese, and stay the same in every language; only the
// titles are looked up for the caller. The order lives in `keys`, since the map of titles sorts by
// key.
TEST(ShopTabs, SubTypesInOrderWithTitles) {
  CommoditySubTypes en = CommoditySubType("en");
  EXPECT_EQ(en.keys, (std::vector<std::string>{"流行", "活动", "VIP专属", "爵位专属", "wedding",
                                               "single", "relationship_card"}));
  EXPECT_EQ(en.titles.size(), 7u);
  EXPECT_EQ(en.titles.at("流行"), "Popular");
  EXPECT_EQ(en.titles.at("wedding"), "Wedding Ring");
  // This title is expected in Chinese for an "en" caller too, unlike "Popular" and "Wedding Ring"
  // above.
  EXPECT_EQ(en.titles.at("relationship_card"), "关系牌·");
  CommoditySubTypes ko = CommoditySubType("ko");
  EXPECT_EQ(ko.titles.at("VIP专属"), "VIP专属");
  EXPECT_EQ(ko.titles.at("single"), "尾戒");
}

}  // namespace
}  // namespace mallsvc::business::service
