#include "mall/business/service/mall_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/commodity_rules.h"
#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/image_url.h"
#include "mall/business/service/shop_tabs.h"
#include "mall/business/service/strconv.h"

namespace mallsvc::business::service {
namespace {

ImageSettings Images(std::string domain, std::string proxy_domain) {
  return {std::move(domain), std::move(proxy_domain)};
}

TEST(MallModel, BaseUrlDependsOnWhetherTheImageHasAStyle) {
  MallModel model(Images("https://img.example/", "https://proxy.example/"));
  EXPECT_EQ(model.GetBaseUrl(""), "https://img.example/");
  EXPECT_EQ(model.GetBaseUrl("w_120"), "https://proxy.example/");
  EXPECT_EQ(model.GetBaseUrl(" "), "https://proxy.example/");

  // The addresses come from the settings the model was given; an absent key is empty.
  MallModel other(Images("https://other.example/", ""));
  EXPECT_EQ(other.GetBaseUrl(""), "https://other.example/");
  EXPECT_EQ(other.GetBaseUrl("w_120"), "");
  EXPECT_EQ(MallModel().GetBaseUrl(""), "");
}

TEST(MallModel, ImageAddresses) {
  MallModel model(Images("https://img.example/", "https://proxy.example/"));
  struct Case {
    std::string icon;
    std::string plain;    // GetFullCommodityImageUrl
    std::string profile;  // GetFullProfileImageUrl (style head100)
  };
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {"202010/29/a.png", "https://img.example/202010/29/a.png",
            "https://proxy.example/202010/29/a.png!head100"},
           {"http://cdn.example/a.png", "http://cdn.example/a.png",
            "http://cdn.example/a.png!head100"},
           // Only "http://" marks a full address.
           {"https://cdn.example/a.png", "https://img.example/https://cdn.example/a.png",
            "https://proxy.example/https://cdn.example/a.png!head100"},
           {"http:/", "https://img.example/http:/", "https://proxy.example/http:/!head100"},
           {"HTTP://x", "https://img.example/HTTP://x", "https://proxy.example/HTTP://x!head100"},
       }) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(model.GetFullCommodityImageUrl(c.icon), c.plain);
    EXPECT_EQ(model.GetFullProfileImageUrl(c.icon), c.profile);
  }
  // No separator is added between base and path.
  EXPECT_EQ(GetCommodityFullUrl("https://b.example", "p.png", ""),
            "https://b.example"
            "p.png");
  EXPECT_EQ(GetCommodityFullUrl("", "p.png", "s"), "p.png!s");
}

TEST(MallModel, TabTableInDisplayOrder) {
  const std::vector<TabMessage_Tab> order = CommodityTabsOrder();
  EXPECT_EQ(order,
            (std::vector<TabMessage_Tab>{
                TabMessage::header, TabMessage::bubble, TabMessage::relationship,
                TabMessage::lottery, TabMessage::chip, TabMessage::bundle, TabMessage::effect,
                TabMessage::ring, TabMessage::mounts, TabMessage::decorate, TabMessage::gift}));

  struct Case {
    std::string lang;
    std::vector<std::string> names;  // in display order
  };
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
    EXPECT_EQ(tabs.size(), 13u);
    EXPECT_EQ(tabs.count(TabMessage::undefined), 0u);
    std::vector<std::string> names;
    for (TabMessage_Tab t : order) names.push_back(tabs.at(t).Name);
    EXPECT_EQ(names, c.names);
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
  EXPECT_TRUE(tabs.at(TabMessage::bubble).Map.empty());
}

TEST(MallModel, ShopTabCommodityTypes) {
  using V = std::vector<std::string>;
  struct Case {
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

TEST(MallModel, TypeTextsMapToTabsAndItemTypes) {
  struct Case {
    std::string type;
    TabMessage_Tab tab;
    ItemType item;
    std::string en_name;
  };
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
    EXPECT_EQ(GetTypeName(c.type, "en"), c.en_name);
  }
  EXPECT_EQ(GetTypeName("bubble", "ko"), "聊天气泡");
}

TEST(MallModel, Rarity) {
  struct Case {
    std::string level;
    Rarity rarity;
  };
  for (const Case& c : std::vector<Case>{{"S", Rarity::S},
                                         {"A", Rarity::A},
                                         {"B", Rarity::B},
                                         {"C", Rarity::C},
                                         {"s", Rarity::C},
                                         {"", Rarity::C},
                                         {"SS", Rarity::C},
                                         {" S", Rarity::C}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(GetItemRarity(c.level), c.rarity);
  }
}

TEST(MallModel, CanBeGiven) {
  struct Case {
    std::optional<std::string> type;
    int8_t can_give;
    std::string money_type;
    bool given;
  };
  for (const Case& c : std::vector<Case>{
           {"bundle", 1, "gold", true},
           {"bundle", 0, "money", false},
           {"bundle", -1, "money", false},
           {"ring", 0, "money", true},  // can_give not consulted
           {"ring", 1, "gold", false},
           {"header", 0, "money", true},
           {"bubble", 0, "money", true},
           {"effect", 0, "money", true},
           {"mounts", 0, "money", true},
           {"decorate", 1, "money", false},
           {"gift", 1, "money", false},
           {"Ring", 1, "money", false},
           {"ring", 1, "Money", false},
           {"", 1, "money", false},
           {std::nullopt, 1, "money", false},
       }) {
    SCOPED_TRACE(c.type.value_or("NULL") + "/" + std::to_string(c.can_give) + "/" + c.money_type);
    common::commodity::ZVCommodity commodity;
    commodity.Type = c.type;
    commodity.CanGive = c.can_give;
    commodity.MoneyType = c.money_type;
    EXPECT_EQ(CanBeGiven(commodity), c.given);
  }
}

TEST(MallModel, IsBuyable) {
  struct Case {
    int8_t saling_on_shop;
    std::string grant_way;
    bool buyable;
  };
  for (const Case& c : std::vector<Case>{{1, "", true},
                                         {1, "buy", true},
                                         {1, "gift", false},
                                         {1, "Buy", false},
                                         {2, "buy", false},
                                         {0, "", false},
                                         {-1, "buy", false}}) {
    SCOPED_TRACE(std::to_string(c.saling_on_shop) + "/" + c.grant_way);
    common::commodity::ZVCommodity commodity;
    commodity.SalingOnShop = c.saling_on_shop;
    EXPECT_EQ(IsBuyable(commodity, c.grant_way), c.buyable);
  }
}

TEST(MallModel, PeriodStringIsTheSharedOne) {
  for (int64_t period : {-1, 0, 7, 30}) {
    for (const char* lang : {"en", "id", "ko", "cn"}) {
      SCOPED_TRACE(std::to_string(period) + lang);
      EXPECT_EQ(GetPeriodString(period, lang), common::commodity::PeriodString(period, lang));
    }
  }
  EXPECT_EQ(GetPeriodString(30, "ko"), "30天");
}

TEST(MallModel, SubTypesInOrderWithTitles) {
  CommoditySubTypes en = CommoditySubType("en");
  EXPECT_EQ(en.keys, (std::vector<std::string>{"流行", "活动", "VIP专属", "爵位专属", "wedding",
                                               "single", "relationship_card"}));
  EXPECT_EQ(en.titles.size(), 7u);
  EXPECT_EQ(en.titles.at("流行"), "Popular");
  EXPECT_EQ(en.titles.at("wedding"), "Wedding Ring");
  EXPECT_EQ(en.titles.at("relationship_card"), "关系牌·");
  CommoditySubTypes ko = CommoditySubType("ko");
  EXPECT_EQ(ko.titles.at("VIP专属"), "VIP专属");
  EXPECT_EQ(ko.titles.at("single"), "尾戒");
}

TEST(MallModel, InitializedData) {
  MallBuyInfo buy = InitializedCommodityBuyData();
  EXPECT_EQ(buy.timeend(), -1);
  EXPECT_EQ(buy.itemcategory(), ItemCategory::normal_price);
  EXPECT_FALSE(buy.isitemlocked());
  EXPECT_EQ(buy.items_size(), 0);
  EXPECT_EQ(InitializedCommodityData().ByteSizeLong(), 0u);
}

TEST(MallModel, LocalizeTagsPicksTheLanguagesIcon) {
  models::zorvan::ZVCommodityTag tag;
  tag.Icon = "cn.png";
  tag.IconZHTW = "tw.png";
  tag.IconEn = "en.png";
  tag.IconID = "id.png";
  tag.IconTH = "th.png";
  tag.IconPT = std::nullopt;
  struct Case {
    std::string lang;
    std::string icon;
  };
  for (const Case& c : std::vector<Case>{{"zh_cn", "cn.png"},
                                         {"zh_tw", "tw.png"},
                                         {"en", "en.png"},
                                         {"id", "id.png"},
                                         {"th", "th.png"},
                                         {"pt", ""},  // NULL
                                         {"es", ""},
                                         {"ar", ""},
                                         {"cn", ""},
                                         {"EN", ""},
                                         {"", ""}}) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(LocalizeTags(tag, c.lang), c.icon);
  }
}

TEST(MallModel, HandleTagsOfOneCommodity) {
  const std::map<uint64_t, std::string> icons = {{1, "one.png"}, {7, "seven.png"}};
  struct Case {
    std::string tag_ids;
    std::vector<std::pair<std::string, std::string>> tags;  // id as written, icon
    bool fails;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}, false},
           {"0", {}, false},
           {"1", {{"1", "one.png"}}, false},
           {"1:2", {{"1", "one.png"}, {"2", ""}}, false},
           {"007:1:1", {{"007", "seven.png"}, {"1", "one.png"}, {"1", "one.png"}}, false},
           {"0:1", {{"0", ""}, {"1", "one.png"}}, false},
           {"1::2", {{"1", "one.png"}}, true},
           {"1:", {{"1", "one.png"}}, true},
           {":1", {}, true},
           {"1:x:7", {{"1", "one.png"}}, true},
           {"4294967296", {}, true},
           {"-1", {}, true},
           {" 1", {}, true},
       }) {
    SCOPED_TRACE(c.tag_ids);
    std::vector<Tags> tags;
    Error err = HandleTags(c.tag_ids, icons, tags);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Tags& t : tags) {
      got.emplace_back(t.id(), t.icon());
      EXPECT_TRUE(t.name().empty());
      EXPECT_FALSE(t.has_remark());
    }
    EXPECT_EQ(got, c.tags);
  }
  std::vector<Tags> tags;
  EXPECT_EQ(HandleTags("1::2", icons, tags).Text(), "parsing \"\": invalid syntax");
}

TEST(MallModelStrconv, DecimalReadings) {
  struct Case {
    std::string text;
    std::optional<int64_t> i64;
    std::optional<uint32_t> u32;
  };
  for (const Case& c : std::vector<Case>{
           {"0", 0, 0},
           {"200", 200, 200},
           {"007", 7, 7},
           {"+5", 5, std::nullopt},
           {"-5", -5, std::nullopt},
           {"4294967295", 4294967295, 4294967295u},
           {"4294967296", 4294967296, std::nullopt},
           {"9223372036854775807", INT64_MAX, std::nullopt},
           {"-9223372036854775808", INT64_MIN, std::nullopt},
           {"9223372036854775808", std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"-", std::nullopt, std::nullopt},
           {"+-1", std::nullopt, std::nullopt},
           {"1.5", std::nullopt, std::nullopt},
           {" 1", std::nullopt, std::nullopt},
           {"1 ", std::nullopt, std::nullopt},
           {"abc", std::nullopt, std::nullopt},
           {"0x10", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    Result<int64_t> i = ParseDecimalInt64(c.text);
    EXPECT_EQ(i.ok(), c.i64.has_value());
    if (i.ok() && c.i64) {
      EXPECT_EQ(*i, *c.i64);
    }
    Result<uint32_t> u = ParseDecimalUint32(c.text);
    EXPECT_EQ(u.ok(), c.u32.has_value());
    if (u.ok() && c.u32) {
      EXPECT_EQ(*u, *c.u32);
    }
  }
  EXPECT_EQ(ParseDecimalInt64("x1").error().Text(), "parsing \"x1\": invalid syntax");
  EXPECT_EQ(ParseDecimalUint32("4294967296").error().Text(),
            "parsing \"4294967296\": value out of range");
}

}  // namespace
}  // namespace mallsvc::business::service
