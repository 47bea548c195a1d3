// The mall's fixed reference data and small rules: the shop tabs with their
// names, icons and "new" badges, the maps from a commodity's type text to its
// tab and item type, rarity, giftability and buyability, the sub-type titles,
// full image addresses, and the commodity tags with their cache in Redis.
//
// Registered empty under its key; the object graph sets its links before
// serving starts. Apart from the tag table it reads no data of its own.
//
//   auto tabs = model->GetDataTab(ctx, *redis, uid, "en");     // 11 tabs
//   model->GetFullCommodityImageUrl("202010/29/a.png");        // image domain + path
//   auto icons = model->RetrieveAllRequiredTagIds(ctx, *redis, commodities, "en");
//   model->HandleTags(commodity.TagIds, *icons, tags);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/models/zorvan/zv_commodity_tag.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/image_util/style.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"
#include "util/settings.h"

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

struct MallModel {
  static constexpr std::string_view kName = "MallModel";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallModel::DBReadOnlyZorvan)};

  // A model that takes the image addresses from `settings`.
  explicit MallModel(std::shared_ptr<const util::Settings> settings = util::EmptySettings())
      : settings_(std::move(settings)) {}

  // The base address put in front of image paths: `image.image_proxy_domain`
  // when `image_style` is not empty, else `image.image_domain` (of the
  // settings given at construction). Never fails.
  const std::string& GetBaseUrl(std::string_view image_style) const;

  // --- Tabs and badges ---

  // The whole tab table, names in `user_lang` ("prop" for `props` in every
  // language). Built anew on every call.
  static std::map<TabMessage_Tab, CommodityTab> CommodityTabs(std::string_view user_lang);
  // The 11 tabs that the shop shows, in display order.
  static std::vector<TabMessage_Tab> CommodityTabsOrder();
  // The type texts listed under `shop_tab`: its `Map`, else its own value
  // name; ["gift"] for a value without a row. Never empty.
  static std::vector<std::string> GetShopTabCommodityType(TabMessage_Tab shop_tab,
                                                          std::string_view user_lang);
  // The shop's tabs in display order with their "new" badges for user `uid`.
  // Errors: either hash read's error; the parse error of a first-view
  // ("index") or new-item time that is not a decimal integer. A last-view
  // time that is not one counts as 0.
  Result<std::vector<ShopTab>> GetDataTab(const Context& ctx, util::redis_util::IClient& redis,
                                          int64_t uid, std::string_view user_lang) const;
  // HGETALL of the new-item hash "commodity.shoptype.new11".
  static Result<std::map<std::string, std::string>> GetShopNewTimeCache(
      const Context& ctx, util::redis_util::IClient& redis);
  // HGETALL of the user's view hash "user.commodity.shoptype.<uid>".
  static Result<std::map<std::string, std::string>> GetUserLastViewTimeCache(
      const Context& ctx, util::redis_util::IClient& redis, int64_t uid);

  // --- Types and rules ---

  // The shop tab of a commodity type text (exact match; `gift` otherwise).
  static TabMessage_Tab ConvertCommodityTypeToTabType(std::string_view commodity_type);
  // The item type of a commodity type text (exact match; `gift` otherwise).
  static ItemType ConvertTypeToItemType(std::string_view commodity_type);
  // The localised name of the tab of `commodity_type`.
  static std::string GetTypeName(std::string_view commodity_type, std::string_view user_lang);
  // "S", "A", "B" give their rarity; any other text gives C.
  static Rarity GetItemRarity(std::string_view commodity_level);
  // Whether `commodity` can be given to another user: a "bundle" when
  // `can_give` is above 0; a "header", "bubble", "effect", "mounts" or "ring"
  // bought with "money"; nothing else.
  static bool CanBeGiven(const common::commodity::ZVCommodity& commodity);
  // Whether `commodity` can be bought in the shop: on sale (`saling_on_shop`
  // 1) and granted by buying (`grant_way` "buy" or empty).
  static bool IsBuyable(const common::commodity::ZVCommodity& commodity,
                        std::string_view grant_way);
  // The validity text of `period` days in `lang` (the shared PeriodString).
  static std::string GetPeriodString(int64_t period, std::string_view lang);
  // The sub-type keys in order and their titles in `user_lang`.
  static CommoditySubTypes CommoditySubType(std::string_view user_lang);
  // A new, empty list item.
  static MallCommodity InitializedCommodityData();
  // A new buying view: `timeEnd` -1, `normal_price`, not locked.
  static MallBuyInfo InitializedCommodityBuyData();

  // --- Images ---

  // `base_url` + `icon` + ("!" + `style` when a style is given); an icon
  // beginning "http://" takes no base address; an empty icon gives "".
  static std::string GetCommodityFullUrl(std::string_view base_url, std::string_view icon,
                                         std::string_view style);
  // GetCommodityFullUrl with GetBaseUrl(`style`).
  std::string getFullUrl(std::string_view icon, std::string_view style) const;
  // The full address of a stored commodity image (no style).
  std::string GetFullCommodityImageUrl(std::string_view icon) const;
  // The full address of a stored avatar (style "head100").
  std::string GetFullProfileImageUrl(std::string_view icon) const;

  // --- Tags ---

  // The icons for `language` of every tag that `commodities` name in their
  // `tag_ids` ("3:12"; "" and "0" name none), by tag id (GetTags). Errors:
  // the parse error of a part that is not an unsigned 32-bit decimal number
  // (an empty part included), `out` left empty; GetTags' error, `out`
  // holding the icons it gave.
  Error RetrieveAllRequiredTagIds(
      const Context& ctx, util::redis_util::IClient& redis,
      std::span<const std::unique_ptr<common::commodity::ZVCommodity>> commodities,
      std::string_view language, std::map<uint64_t, std::string>& out) const;
  // The icon of each tag in `tag_ids` for `language` (see LocalizeTags), by
  // tag id, from the tag records of GetTagsFromCache. On an error `out` holds
  // the icons of the records that came back with it.
  Error GetTags(const Context& ctx, util::redis_util::IClient& redis,
                const std::vector<uint64_t>& tag_ids, std::string_view language,
                std::map<uint64_t, std::string>& out) const;
  // The tag records of `tag_ids`, every icon a full address: first those
  // found in the cache hashes "Zv.Commodity.Tag.Id.<id>", in the order of
  // `tag_ids` (a repeated id is looked up again), then the rows of the others
  // read in one query from `zv_commodity_tag`, each written to its hash (nine
  // fields, 60 seconds). Errors: a Redis error, or a cached "id" that is not
  // a decimal number, with the records gathered so far in `out`; a database
  // error with `out` empty. `language` is not used.
  Error GetTagsFromCache(const Context& ctx, util::redis_util::IClient& redis,
                         const std::vector<uint64_t>& tag_ids, std::string_view language,
                         std::vector<models::zorvan::ZVCommodityTag>& out) const;
  // The icon of `tag` for `language`: "zh_cn" `icon`, "zh_tw", "en", "id",
  // "th" and "pt" their own column (NULL as ""), any other code "".
  static std::string LocalizeTags(const models::zorvan::ZVCommodityTag& tag,
                                  std::string_view language);
  // The tags of one commodity's `tag_ids` text ("3:12"; "" or "0" = none),
  // in order, each with its id as written and its icon from `tag_icons` (""
  // when absent). Error: the parse error of a part that is not an unsigned
  // 32-bit decimal number (an empty part included), `out` holding the tags
  // before it.
  static Error HandleTags(std::string_view tags_string,
                          const std::map<uint64_t, std::string>& tag_icons, std::vector<Tags>& out);

 private:
  std::shared_ptr<const util::Settings> settings_;
};

}  // namespace mallsvc::business::service
