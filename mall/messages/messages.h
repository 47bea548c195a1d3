// The mall's message catalogue: the fixed texts of the shop (tab names,
// sub-type titles, greetings, descriptions, group-purchase texts).
//
// Built into the program from translations/ (en, es, id, pt, th, zh_cn,
// zh_tw); entries are looked up by their Chinese source text, which is also
// what every other language code ("ko", "cn", ...) sees. Each entry also has a
// context key, by which `GetStringByCtxt` finds it.
//
//   Messages m = NewMessages("en");
//   m.StringCommodityChipTab();                         // "Fragment"
//   m.GetStringByCtxt("CP_RING_STORE_DESCRIPTION", 0);  // "... add %value% intimacy points!"
//
// Texts keep their placeholders ("%value%", "%s", "%v"); callers fill them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/localization/translator.h"
#include "util/embedded_files.h"
#include "util/error.h"

namespace mallsvc::messages {

// Source texts of the entries.
namespace text {
inline constexpr std::string_view kBundleOffShelf = "该套装已下架";
inline constexpr std::string_view kStringHello = "你好呀~";
inline constexpr std::string_view kStringYourNiceVoice = "你的声音真好听~";
inline constexpr std::string_view kStringCommodityHeaderTab = "头像框";
inline constexpr std::string_view kStringCommodityMountsTab = "入场座驾";
inline constexpr std::string_view kStringCommodityBubbleTab = "聊天气泡";
inline constexpr std::string_view kStringCommodityEffectTab = "入场横幅";
inline constexpr std::string_view kStringCommodityDecorateTab = "主页装扮";
inline constexpr std::string_view kStringCommodityRingTab = "麦上光圈";
inline constexpr std::string_view kStringCommodityGiftTab = "礼物";
inline constexpr std::string_view kStringCommodityCpTab = "CP";
inline constexpr std::string_view kStringCommodityLotteryTab = "抽奖";
inline constexpr std::string_view kStringCommodityChipTab = "碎片";
inline constexpr std::string_view kStringCommodityBundleTab = "套装商城";
inline constexpr std::string_view kStringCommodityRelationshipTab = "关系";
inline constexpr std::string_view kCommoditySubType1 = "流行";
inline constexpr std::string_view kCommoditySubType2 = "活动";
inline constexpr std::string_view kCommoditySubType3 = "VIP专属";
inline constexpr std::string_view kCommoditySubType4 = "爵位专属";
inline constexpr std::string_view kStringMarryWedding = "婚戒";
inline constexpr std::string_view kStringMarrySingle = "尾戒";
inline constexpr std::string_view kStringRelationshipCard = "关系牌·";
inline constexpr std::string_view kCpRingStoreDescription =
    "戒指可以送给你喜欢的人，邀请他/"
    "她成为cp，或者送给你的cp，挂在你们的爱的小窝上。成功使用后可增加 %value% 的亲密度！";
inline constexpr std::string_view kRelationshipBuddyStoreDescription =
    "你可以使用兄弟关系牌，对好友发起邀请，建立“好兄弟“关系哦！";
inline constexpr std::string_view kRelationshipBestieStoreDescription =
    "你可以使用闺蜜关系牌，对好友发起邀请，建立“好闺蜜“关系哦！";
inline constexpr std::string_view kRelationshipBffStoreDescription =
    "你可以使用麻吉关系牌，对好友发起“麻吉“邀请，建立“麻吉“关系哦！";
inline constexpr std::string_view kGroupPurchaseTitle = "团购(2人起)";
inline constexpr std::string_view kGroupPurchaseNoAccess = "订单访问非法";
inline constexpr std::string_view kGroupPurchaseInvalidOrder = "你已经参与过此次团购";
inline constexpr std::string_view kGroupPurchaseExpired = "订单过期";
inline constexpr std::string_view kGroupPurchaseInviterDesc = "现在拼单，可获得9折至免单的随机折扣";
inline constexpr std::string_view kGroupPurchaseAcceptingDesc =
    "现在拼单,你和%s都能享受9折至免单的随机折扣！试试手气吧!";
inline constexpr std::string_view kGroupPurchaseAcceptedDesc =
    "你将享受%s折扣,只需要支付%v金豆,你成功拼单后,%s也将获得9折至免单的的随机折扣";
}  // namespace text

// One entry of the catalogue: its context key and its source text.
struct Entry {
  std::string_view ctxt;
  std::string_view id;
};

// Every entry, in the order of the zh_cn file (the other files hold the
// first 26).
inline constexpr std::array<Entry, 33> kEntries{{
    {"bundle_off_shelf", text::kBundleOffShelf},
    {"string_hello", text::kStringHello},
    {"string_your_nice_voice", text::kStringYourNiceVoice},
    {"string_commodity_header_tab", text::kStringCommodityHeaderTab},
    {"string_commodity_mounts_tab", text::kStringCommodityMountsTab},
    {"string_commodity_bubble_tab", text::kStringCommodityBubbleTab},
    {"string_commodity_effect_tab", text::kStringCommodityEffectTab},
    {"string_commodity_decorate_tab", text::kStringCommodityDecorateTab},
    {"string_commodity_ring_tab", text::kStringCommodityRingTab},
    {"string_commodity_gift_tab", text::kStringCommodityGiftTab},
    {"string_commodity_cp_tab", text::kStringCommodityCpTab},
    {"string_commodity_lottery_tab", text::kStringCommodityLotteryTab},
    {"string_commodity_chip_tab", text::kStringCommodityChipTab},
    {"string_commodity_bundle_tab", text::kStringCommodityBundleTab},
    {"string_commodity_relationship_tab", text::kStringCommodityRelationshipTab},
    {"commodity_sub_type_1", text::kCommoditySubType1},
    {"commodity_sub_type_2", text::kCommoditySubType2},
    {"commodity_sub_type_3", text::kCommoditySubType3},
    {"commodity_sub_type_4", text::kCommoditySubType4},
    {"string_marry_wedding", text::kStringMarryWedding},
    {"string_marry_single", text::kStringMarrySingle},
    {"string_relationship_card", text::kStringRelationshipCard},
    {"CP_RING_STORE_DESCRIPTION", text::kCpRingStoreDescription},
    {"RELATIONSHIP_BUDDY_STORE_DESCRIPTION", text::kRelationshipBuddyStoreDescription},
    {"RELATIONSHIP_BESTIE_STORE_DESCRIPTION", text::kRelationshipBestieStoreDescription},
    {"RELATIONSHIP_BFF_STORE_DESCRIPTION", text::kRelationshipBffStoreDescription},
    {"group_purchase_title", text::kGroupPurchaseTitle},
    {"group_purchase_no_access", text::kGroupPurchaseNoAccess},
    {"group_purchase_invalid_order", text::kGroupPurchaseInvalidOrder},
    {"group_purchase_expired", text::kGroupPurchaseExpired},
    {"group_purchase_inviter_desc", text::kGroupPurchaseInviterDesc},
    {"group_purchase_accepting_desc", text::kGroupPurchaseAcceptingDesc},
    {"group_purchase_accepted_desc", text::kGroupPurchaseAcceptedDesc},
}};

// The built-in folder "translations" (generated at build time).
const util::EmbeddedFiles& EmbeddedTranslations();

// The mall catalogue, loaded on first use. Throws Panic when a built-in file
// does not parse; `Init` makes that happen at start-up.
const common::localization::Localizer& Translations();

// Loads the mall catalogue (start-up step). Throws Panic on failure.
void Init();

// Accessor of the mall catalogue for one language; made per use.
class Messages {
 public:
  explicit Messages(common::localization::Translator t) : t_(std::move(t)) {}

  std::string BundleOffShelf() const { return t_.T(text::kBundleOffShelf); }
  std::string StringHello() const { return t_.T(text::kStringHello); }
  std::string StringYourNiceVoice() const { return t_.T(text::kStringYourNiceVoice); }
  std::string StringCommodityHeaderTab() const { return t_.T(text::kStringCommodityHeaderTab); }
  std::string StringCommodityMountsTab() const { return t_.T(text::kStringCommodityMountsTab); }
  std::string StringCommodityBubbleTab() const { return t_.T(text::kStringCommodityBubbleTab); }
  std::string StringCommodityEffectTab() const { return t_.T(text::kStringCommodityEffectTab); }
  std::string StringCommodityDecorateTab() const { return t_.T(text::kStringCommodityDecorateTab); }
  std::string StringCommodityRingTab() const { return t_.T(text::kStringCommodityRingTab); }
  std::string StringCommodityGiftTab() const { return t_.T(text::kStringCommodityGiftTab); }
  std::string StringCommodityCpTab() const { return t_.T(text::kStringCommodityCpTab); }
  std::string StringCommodityLotteryTab() const { return t_.T(text::kStringCommodityLotteryTab); }
  std::string StringCommodityChipTab() const { return t_.T(text::kStringCommodityChipTab); }
  std::string StringCommodityBundleTab() const { return t_.T(text::kStringCommodityBundleTab); }
  std::string StringCommodityRelationshipTab() const {
    return t_.T(text::kStringCommodityRelationshipTab);
  }
  std::string CommoditySubType1() const { return t_.T(text::kCommoditySubType1); }
  std::string CommoditySubType2() const { return t_.T(text::kCommoditySubType2); }
  std::string CommoditySubType3() const { return t_.T(text::kCommoditySubType3); }
  std::string CommoditySubType4() const { return t_.T(text::kCommoditySubType4); }
  std::string StringMarryWedding() const { return t_.T(text::kStringMarryWedding); }
  std::string StringMarrySingle() const { return t_.T(text::kStringMarrySingle); }
  std::string StringRelationshipCard() const { return t_.T(text::kStringRelationshipCard); }
  std::string GroupPurchaseTitle() const { return t_.T(text::kGroupPurchaseTitle); }
  std::string GroupPurchaseNoAccess() const { return t_.T(text::kGroupPurchaseNoAccess); }
  std::string GroupPurchaseInvalidOrder() const { return t_.T(text::kGroupPurchaseInvalidOrder); }
  std::string GroupPurchaseExpired() const { return t_.T(text::kGroupPurchaseExpired); }
  std::string GroupPurchaseInviterDesc() const { return t_.T(text::kGroupPurchaseInviterDesc); }
  std::string GroupPurchaseAcceptingDesc() const { return t_.T(text::kGroupPurchaseAcceptingDesc); }
  std::string GroupPurchaseAcceptedDesc() const { return t_.T(text::kGroupPurchaseAcceptedDesc); }

  // The text of the entry whose context key is exactly `ctxt` (case
  // matters). Any other key, "" included, gives ErrCtxtNotFound() ("ctxt not
  // found"). `num` is not used.
  Result<std::string> GetStringByCtxt(std::string_view ctxt, int64_t num) const;

  const common::localization::Translator& translator() const { return t_; }

 private:
  common::localization::Translator t_;
};

// The accessor for `language`: its catalogue, or the source texts for a
// language without one.
Messages NewMessages(std::string_view language);

}  // namespace mallsvc::messages
