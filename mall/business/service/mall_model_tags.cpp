// Commodity tags and their cache in Redis.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/strconv.h"

namespace mallsvc::business::service {
namespace {

using models::zorvan::ZVCommodityTag;

// Also the longest time a changed row can go on being served from its old hash.
constexpr std::chrono::seconds kTagCacheLife{60};

// The cache hash of one tag.
// style: contract name
std::string getCommodityTagKey(uint64_t id) { return "Zv.Commodity.Tag.Id." + std::to_string(id); }

// A record from a cached hash; the language icons are present even when
// their fields are absent or empty.
Result<ZVCommodityTag> TagFromHash(const util::redis_util::HashFields& hash) {
  // Searches from the end, so if a field occurs twice the later value wins. An absent field reads
  // as "", the same as an empty one.
  auto field = [&hash](std::string_view name) {
    auto it =
        std::find_if(hash.rbegin(), hash.rend(), [name](const auto& f) { return f.first == name; });
    return it == hash.rend() ? std::string() : it->second;
  };
  // The id is the one field that must be there: absent, it is parsed as "" and fails the record.
  // The others may be missing.
  Result<uint64_t> id = ParseDecimalUint64(field("id"));
  if (!id.ok()) return id.error();
  ZVCommodityTag tag;
  tag.ID = *id;
  tag.Name = field("name");
  tag.Icon = field("icon");
  tag.Remark = field("remark");
  // Assigning a string sets the optional even when the string is empty, so a record from the cache
  // has no unset language icon, while one from the table can.
  tag.IconZHTW = field("icon_zh_tw");
  tag.IconEn = field("icon_en");
  tag.IconTH = field("icon_th");
  tag.IconID = field("icon_id");
  tag.IconPT = field("icon_pt");
  return tag;
}

}  // namespace

// Gathers the ids of the whole list first so that they share one cache read and at most one query.
// Each pointer in `commodities` must be set. Repeated ids are left in, as GetTagsFromCache reads
// each hash once anyway.
Error MallModel::RetrieveAllRequiredTagIds(
    const Context& ctx,
    std::span<const std::unique_ptr<common::commodity::ZVCommodity>> commodities,
    std::string_view language, std::map<uint64_t, std::string>& out) const {
  std::vector<uint64_t> tag_ids;
  for (const auto& commodity : commodities) {
    Error err = ForEachTagId(commodity->TagIds,
                             [&tag_ids](std::string_view, uint32_t id) { tag_ids.push_back(id); });
    // Leaves before GetTags, so one bad text costs no round trip and `out` is not touched.
    if (err) return err;
  }
  return GetTags(ctx, tag_ids, language, out);
}

Error MallModel::GetTags(const Context& ctx, const std::vector<uint64_t>& tag_ids,
                         std::string_view language, std::map<uint64_t, std::string>& out) const {
  std::vector<ZVCommodityTag> records;
  Error err = GetTagsFromCache(ctx, tag_ids, language, records);
  // Runs before the error is looked at, which is how icons gathered ahead of a failure reach the
  // caller. A repeated id just overwrites its own entry.
  for (const ZVCommodityTag& tag : records) out[tag.ID] = LocalizeTags(tag, language);
  return err;
}

Error MallModel::GetTagsFromCache(const Context& ctx, const std::vector<uint64_t>& tag_ids,
                                  std::string_view /*language*/,
                                  std::vector<ZVCommodityTag>& out) const {
  // The hash of each tag once, all in one round trip.
  std::vector<std::string> keys;
  std::map<uint64_t, size_t> index_of;
  for (uint64_t id : tag_ids) {
    // The position is taken before the key is added, so index_of[id] is where its hash will be in
    // the reply. For {5, 3, 5}: 5 gets 0, 3 gets 1, and the second 5 is not inserted and adds no
    // key.
    if (index_of.try_emplace(id, keys.size()).second) keys.push_back(getCommodityTagKey(id));
  }
  std::vector<util::redis_util::HashFields> hashes;
  if (!keys.empty()) {
    auto read = RedisCache->HGetAllMany(ctx, keys);
    if (!read.ok()) return read.error();
    hashes = std::move(*read);
  }
  std::vector<uint64_t> missing;
  for (uint64_t id : tag_ids) {
    const size_t i = index_of.at(id);
    // Redis answers HGETALL on an absent key with no fields, so empty means a miss. The size check
    // keeps a reply shorter than the key list from being read past its end.
    if (i >= hashes.size() || hashes[i].empty()) {
      missing.push_back(id);
      continue;
    }
    Result<ZVCommodityTag> tag = TagFromHash(hashes[i]);
    if (!tag.ok()) return tag.error();
    out.push_back(std::move(*tag));
  }
  // Besides saving the query, this keeps an empty list from reaching IN.
  if (missing.empty()) return {};

  // The query names no order, so the rows follow in whatever order the database gives them, not
  // that of `tag_ids`.
  auto rows =
      models::zorvan::ZVCommodityTags(
          {models::zorvan::ZVCommodityTagWhere[&models::zorvan::ZVCommodityTag::ID].IN(missing)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) {
    // Drops the cached records gathered above as well, so a caller does not take a partial list
    // for the whole.
    out.clear();
    return rows.error();
  }
  auto full = [this](std::optional<std::string>& icon) {
    // An unset icon stays unset in the returned record, unlike in the hash, where lang_icon writes
    // "".
    if (icon) *icon = GetFullCommodityImageUrl(*icon);
  };
  for (auto& row : *rows) {
    ZVCommodityTag& tag = *row;
    auto lang_icon = [this](const std::optional<std::string>& icon) -> util::redis_util::Value {
      return GetFullCommodityImageUrl(icon.value_or(""));
    };
    // The hash and its expiry in one write: a caller who leaves meanwhile
    // cannot leave the hash without it.
    Error err = RedisCache->HMSetExpire(ctx, getCommodityTagKey(tag.ID),
                                        {{"id", tag.ID},
                                         {"name", tag.Name},
                                         {"icon", GetFullCommodityImageUrl(tag.Icon)},
                                         {"icon_zh_tw", lang_icon(tag.IconZHTW)},
                                         {"icon_en", lang_icon(tag.IconEn)},
                                         {"icon_th", lang_icon(tag.IconTH)},
                                         {"icon_id", lang_icon(tag.IconID)},
                                         {"icon_pt", lang_icon(tag.IconPT)},
                                         {"remark", tag.Remark}},
                                        kTagCacheLife);
    if (err) return err;

    tag.Icon = GetFullCommodityImageUrl(tag.Icon);
    for (std::optional<std::string>* icon :
         {&tag.IconZHTW, &tag.IconEn, &tag.IconID, &tag.IconTH, &tag.IconPT}) {
      full(*icon);
    }
    // `tag` refers into the row, which is empty of use after this move; the hash must already be
    // written.
    out.push_back(std::move(tag));
  }
  return {};
}

}  // namespace mallsvc::business::service
