/*
 * Reads commodities, their properties and gifts through the generated models, and turns stored
 * names and periods into display text. The two lookups by cid send their query through a shared
 * key lookup, so that calls running together can be answered by one statement; the group and gift
 * lookups go straight to the caller's handle. The text functions touch no database and work on
 * records already loaded.
 */
#include "common/commodity/commodity.h"

#include <string>
#include <utility>

#include "common/messages/chat.h"
#include "orm/queries/builder.h"
#include "orm/quelm/key_lookup.h"

namespace mallsvc::common::commodity {

using models::zorvan::ZVCommodities;
using models::zorvan::ZVCommodityColumns;
using models::zorvan::ZVCommodityProperties;
using models::zorvan::ZVCommodityPropertyWhere;
using models::zorvan::ZVCommodityWhere;
using models::zorvan::ZVGifts;
using models::zorvan::ZVGiftWhere;
namespace qm = orm::queries::qm;

// Calls both accessors for their side effect alone: their function-local statics are built now
// instead of in the first request.
void Init() {
  (void)ErrNotEnoughGoldbean();
  (void)reSplit();
}

namespace {

// Serves both the real query and the text for n keys in GetCommodities, so the two cannot drift
// apart.
auto CommoditiesByCid(const std::vector<int64_t>& cids) {
  return ZVCommodities({ZVCommodityWhere[&ZVCommodity::Cid].IN(cids)});
}

// The same double use as CommoditiesByCid, with the unsigned key type of the property table.
auto PropertiesByCid(const std::vector<uint64_t>& cids) {
  return ZVCommodityProperties({ZVCommodityPropertyWhere[&ZVCommodityProperty::Cid].IN(cids)});
}

}  // namespace

Result<ZVCommoditySlice> GetCommodities(const Context& ctx, orm::quelm::ContextExecutor& db,
                                        const std::vector<int64_t>& cids) {
  // By the primary key: the branches of a wave share one statement.
  static orm::quelm::KeyLookup by_cid(
      "cid", [](size_t n) { return orm::queries::TextForKeys<int64_t>(n, CommoditiesByCid); });
  // The lookup is static and shared by all calls, while this executor belongs to one call and
  // wraps its `db`.
  orm::quelm::KeyLookupExecutor exec(by_cid, db);
  return CommoditiesByCid(cids).All(ctx, exec);
}

Result<ZVCommoditySlice> GetSalingItemsByGroupIds(const Context& ctx,
                                                  orm::quelm::ContextExecutor& db,
                                                  uint64_t group_id) {
  // Period 0 means permanent, yet it sorts as the smallest number: periods 30, 0 and 7 come back
  // as 0, 7, 30.
  return ZVCommodities(
             {ZVCommodityWhere[&ZVCommodity::GroupID].EQ(group_id),
              ZVCommodityWhere[&ZVCommodity::SalingOnShop].GT(int8_t{0}),
              qm::OrderBy(std::string(ZVCommodityColumns[&ZVCommodity::Period]) + " asc")})
      .All(ctx, db);
}

Result<PropertiesMap> GetCommodityProperties(const Context& ctx, orm::quelm::ContextExecutor& db,
                                             const std::vector<uint64_t>& cids) {
  // By the primary key: the branches of a wave share one statement.
  static orm::quelm::KeyLookup by_cid(
      "cid", [](size_t n) { return orm::queries::TextForKeys<uint64_t>(n, PropertiesByCid); });
  orm::quelm::KeyLookupExecutor exec(by_cid, db);
  auto rows = PropertiesByCid(cids).All(ctx, exec);
  if (!rows.ok()) return rows.error();
  PropertiesMap out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    const uint64_t cid = row->Cid;
    // The map takes over the record, so the pointers left in `rows` are empty afterwards.
    out[cid] = std::move(row);
  }
  return out;
}

Result<std::unique_ptr<ZVGift>> GetCommodityExtInfoAsGift(const Context& ctx,
                                                          orm::quelm::ContextExecutor& db,
                                                          int64_t ext_id) {
  return ZVGifts({ZVGiftWhere[&ZVGift::ID].EQ(ext_id)}).One(ctx, db);
}

std::string PeriodString(int64_t period, std::string_view lang) {
  const messages::Messages msgs = messages::NewMessages(lang);
  if (period == 0) return msgs.TaskForever();
  // Without this check -1 would be shown as "-1" plus the day word.
  if (period < 0) return "";
  // No blank is added here; a language that wants one has it in its day word, as in "7 hari".
  return std::to_string(period) + msgs.TaskDay();
}

std::string LocalizeName(const ZVCommodity& commodity, std::string_view language) {
  if (language == "en") return commodity.NameEn;
  if (language == "zh_tw") return commodity.NameZHTW;
  if (language == "id") return commodity.NameID;
  if (language == "th") return commodity.NameTH;
  if (language == "pt") return commodity.NamePT;
  if (language == "es") return commodity.NameEs;
  // Codes without a branch above end here, "ar" and "ja" included.
  return commodity.Name;
}

void BatchLocalizeName(ZVCommoditySlice& commodities, std::string_view language) {
  for (auto& c : commodities) {
    // Empty pointers are skipped. `Name` is overwritten, so a later call with a code that falls
    // back to `Name` gives the text set here, not the stored one.
    if (c) c->Name = LocalizeName(*c, language);
  }
}

}  // namespace mallsvc::common::commodity
