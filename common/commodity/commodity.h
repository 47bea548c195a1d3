// The shared commodity lookups, and the shaping of a commodity for display:
// localised names, localised validity texts and display prices.
//
//   auto rows = GetCommodities(ctx, db, {12, 15});        // db: DBReadOnlyZorvan
//   BatchLocalizeName(*rows, "en");
//   std::string period = PeriodString(7, "en");          // "7DAY"
//   double amount = CommodityPriceToGoldbean(60);         // 12
//
// The lookups run on the handle the caller passes and return the models'
// errors unchanged; their records are new and owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/commodity/buy_commodity.h"  // IWYU pragma: export
#include "common/commodity/convert.h"        // IWYU pragma: export
#include "common/commodity/models/zorvan/zv_commodity.h"
#include "common/commodity/models/zorvan/zv_commodity_property.h"
#include "common/commodity/models/zorvan/zv_gift.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::common::commodity {

using models::zorvan::ZVCommodity;
using models::zorvan::ZVCommodityProperty;
using models::zorvan::ZVCommoditySlice;
using models::zorvan::ZVGift;

// The module's start-up: makes ErrNotEnoughGoldbean() and reSplit().
void Init();

// Property rows by commodity id.
using PropertiesMap = std::unordered_map<uint64_t, std::unique_ptr<ZVCommodityProperty>>;

// The commodities with ids `cids`, in the database's order: an id without a
// row is missing, a repeated id gives its row once, no ids give no rows.
// Errors: "zorvan: failed to assign all query results to ZVCommodity slice: <cause>".
Result<ZVCommoditySlice> GetCommodities(const Context& ctx, orm::quelm::ContextExecutor& db,
                                        const std::vector<int64_t>& cids);

// The on-sale commodities (saling_on_shop > 0) of group `group_id`, shortest
// `period` first. Errors as GetCommodities.
Result<ZVCommoditySlice> GetSalingItemsByGroupIds(const Context& ctx,
                                                  orm::quelm::ContextExecutor& db,
                                                  uint64_t group_id);

// The property rows of commodities `cids`, by commodity id; a commodity
// without a row has no entry (no rows: an empty map). Errors:
// "zorvan: failed to assign all query results to ZVCommodityProperty slice: <cause>".
Result<PropertiesMap> GetCommodityProperties(const Context& ctx, orm::quelm::ContextExecutor& db,
                                             const std::vector<uint64_t>& cids);

// The gift row with id `ext_id` (the commodity column of that name). No row:
// orm::quelm::ErrNoRows() itself; other failures:
// "zorvan: failed to execute a one query for zv_gift: <cause>".
Result<std::unique_ptr<ZVGift>> GetCommodityExtInfoAsGift(const Context& ctx,
                                                          orm::quelm::ContextExecutor& db,
                                                          int64_t ext_id);

// The validity text of `period` days for language `lang`: the permanent word
// for 0, "" below 0, else the digits directly followed by the day word
// ("7DAY" in "en", "7 hari" in "id"); a language without a catalogue gets
// the source words ("30天", "永久").
std::string PeriodString(int64_t period, std::string_view lang);

// The name column of `commodity` for the whole, case-sensitive code
// `language`: "en", "zh_tw", "id", "th", "pt" and "es" have their own column,
// every other code gets `name`. The chosen column is returned even when empty.
std::string LocalizeName(const ZVCommodity& commodity, std::string_view language);

// Sets `Name` of every record of `commodities` to LocalizeName(record, language).
void BatchLocalizeName(ZVCommoditySlice& commodities, std::string_view language);

}  // namespace mallsvc::common::commodity
