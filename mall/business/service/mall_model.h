// The mall's lookups of images, tab badges and tags: full image addresses
// from the configured domains, the shop tabs with their "new" badges from two
// hashes in Redis, and the commodity tags with their cache in Redis. The
// pure rules over tabs, types, rarity, periods and tags are free functions
// (shop_tabs.h, commodity_rules.h, commodity_tags.h, image_url.h).
//
// Registered empty under its key; the object graph sets its links before
// serving starts. Apart from the tag table it reads no data of its own.
//
//   auto tabs = model->GetDataTab(ctx, uid, "en");              // 11 tabs
//   model->GetFullCommodityImageUrl("202010/29/a.png");        // image domain + path
//   model->RetrieveAllRequiredTagIds(ctx, commodities, "en", icons);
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
#include "mall/business/service/image_url.h"
#include "mall/models/zorvan/zv_commodity_tag.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::service {

struct MallModel {
  static constexpr std::string_view kName = "MallModel";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallModel::DBReadOnlyZorvan),
      util::obj_graph::Inject("RedisCache", &MallModel::RedisCache)};

  // A model that takes the image addresses from `images`.
  explicit MallModel(ImageSettings images = {}) : images_(std::move(images)) {}

  // --- Images ---

  // The base address put in front of image paths: `image.image_proxy_domain`
  // when `image_style` is not empty, else `image.image_domain` (of the
  // section given at construction). Never fails.
  const std::string& GetBaseUrl(std::string_view image_style) const;
  // GetCommodityFullUrl with GetBaseUrl(`style`).
  // style: contract name
  std::string getFullUrl(std::string_view icon, std::string_view style) const;
  // The full address of a stored commodity image (no style).
  std::string GetFullCommodityImageUrl(std::string_view icon) const;
  // The full address of a stored avatar (style "head100").
  std::string GetFullProfileImageUrl(std::string_view icon) const;

  // --- Tabs and badges ---

  // The shop's tabs in display order with their "new" badges for user `uid`.
  // Errors: either hash read's error; the parse error of a first-view
  // ("index") or new-item time that is not a decimal integer. A last-view
  // time that is not one counts as 0.
  Result<std::vector<ShopTab>> GetDataTab(const Context& ctx, int64_t uid,
                                          std::string_view user_lang) const;
  // HGETALL of the new-item hash "commodity.shoptype.new11".
  Result<std::map<std::string, std::string>> GetShopNewTimeCache(const Context& ctx) const;
  // HGETALL of the user's view hash "user.commodity.shoptype.<uid>".
  Result<std::map<std::string, std::string>> GetUserLastViewTimeCache(const Context& ctx,
                                                                      int64_t uid) const;

  // --- Tags ---

  // The icons for `language` of every tag that `commodities` name in their
  // `tag_ids` ("3:12"; "" and "0" name none), by tag id (GetTags). Errors:
  // the parse error of a part that is not an unsigned 32-bit decimal number
  // (an empty part included), `out` left empty; GetTags' error, `out`
  // holding the icons it gave.
  Error RetrieveAllRequiredTagIds(
      const Context& ctx,
      std::span<const std::unique_ptr<common::commodity::ZVCommodity>> commodities,
      std::string_view language, std::map<uint64_t, std::string>& out) const;
  // The icon of each tag in `tag_ids` for `language` (see LocalizeTags), by
  // tag id, from the tag records of GetTagsFromCache. On an error `out` holds
  // the icons of the records that came back with it.
  Error GetTags(const Context& ctx, const std::vector<uint64_t>& tag_ids, std::string_view language,
                std::map<uint64_t, std::string>& out) const;
  // The tag records of `tag_ids`, every icon a full address: first those
  // found in the cache hashes "Zv.Commodity.Tag.Id.<id>", in the order of
  // `tag_ids` (the hashes read together in one round trip, each once; a
  // repeated id gives its record again), then the rows of the others read in
  // one query from `zv_commodity_tag`, each written to its hash (nine fields,
  // 60 seconds). Errors: a Redis error, with `out` unchanged; a cached "id"
  // that is not a decimal number, with the records gathered so far in `out`;
  // a database error with `out` empty. `language` is not used.
  Error GetTagsFromCache(const Context& ctx, const std::vector<uint64_t>& tag_ids,
                         std::string_view language,
                         std::vector<models::zorvan::ZVCommodityTag>& out) const;

 private:
  ImageSettings images_;
};

}  // namespace mallsvc::business::service
