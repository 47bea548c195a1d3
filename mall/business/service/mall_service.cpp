// The tab lists of MallService.
#include "mall/business/service/mall_service.h"

#include <algorithm>
#include <utility>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/shop_tabs.h"
#include "orm/queries/qm/qm.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;
namespace qm = orm::queries::qm;

// The only sale state GetList accepts. The chip tab does not check it.
constexpr int8_t kOnSale = 1;
constexpr uint8_t kShopAppId = 11;

}  // namespace

Error MallService::GetList(const Context& ctx, const Viewer& viewer, TabMessage_Tab shop_tab,
                           std::vector<MallCommodity>& out) const {
  // This must come before the type lookup: chip items are chosen by the market's active
  // combinations, not by commodity type.
  if (shop_tab == TabMessage::chip) return GetChipList(ctx, viewer, out);
  std::vector<orm::quelm::Value> types;
  for (std::string& type : GetShopTabCommodityType(shop_tab, viewer.user_lang)) {
    types.emplace_back(std::move(type));
  }
  using T = commodity::models::zorvan::ZVCommodity;
  constexpr const auto& where = commodity::models::zorvan::ZVCommodityWhere;
  // The area's lookups need only the viewer: they are read beside the tab's
  // rows and their properties; when the rows fail, what they logged is
  // dropped (read after the rows, they would not have been made).
  Result<commodity::ZVCommoditySlice> rows = util::NotRead();
  util::error_util::HeldFailures area_held;
  ListReads read;
  // The two branches share nothing they write: the first fills `rows` and `read.properties`, the
  // second `read.area`. Keep it so, or they would race.
  util::Together(
      [&] {
        // FIND_IN_SET gives the position of the language in the comma-separated `excludes`, or 0.
        // With "en,ar", "ar" gives 2 and the row is dropped, while "tr" gives 0 and the row stays.
        rows = commodity::models::zorvan::ZVCommodities(
                   {where[&T::SalingOnShop].EQ(kOnSale), where[&T::AppID].EQ(kShopAppId),
                    qm::Where("NOT FIND_IN_SET(?, " + std::string(where[&T::Excludes].field) +
                                  ")",
                              viewer.user_lang),
                    qm::WhereIn(std::string(where[&T::Type].field) + " IN ?", std::move(types))})
                   .All(ctx, *DBReadOnlyZorvan);
        // The properties belong to the rows just read, so they wait for them inside this branch
        // and are skipped when the rows failed.
        if (rows.ok()) read.properties = formatter.ReadProperties(ctx, *rows);
      },
      [&] { formatter.ReadAreaServices(area_held.Hold(ctx), viewer, read.area.emplace()); });
  if (!rows.ok()) {
    return InternalError(ctx, "GetList", "filter commodities err", TabMessage_Tab_Name(shop_tab),
                         rows.error());
  }
  // This stands after the row check on purpose: the early return above skips it, so a failed row
  // query reports only its own error.
  area_held.Release();
  // The items are built aside and moved to `out` at the end, so a failure leaves the caller's list
  // as it was.
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, *rows, items, kAllItems, &read);
      err) {
    return InternalError(ctx, "GetList", "get commodities list err", err);
  }
  out = std::move(items);
  return {};
}

Error MallService::GetChipList(const Context& ctx, const Viewer& viewer,
                               std::vector<MallCommodity>& out) const {
  const std::string& big_area = viewer.big_area;
  Result<ActiveChipItems> active = ChipService->GetActiveChipItems(ctx, big_area);
  if (!active.ok())
    return InternalError(ctx, "GetChipList", "get chip commodities err", active.error());
  // The combination ids alone choose the rows; GetList's conditions on sale state, app and
  // language are not applied.
  auto rows = commodity::GetCommodities(ctx, *DBReadOnlyZorvan, active->cids);
  if (!rows.ok())
    return InternalError(ctx, "GetChipList", "filter chip commodities err", rows.error());
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, *rows, items); err) {
    return InternalError(ctx, "GetChipList", "get commodities list err", err);
  }
  std::map<int64_t, MallItemPrice> prices;
  if (Error err = ChipService->BatchGetChipData(ctx, big_area, prices); err) {
    return InternalError(ctx, "GetChipList", "get chip price map err", big_area, err);
  }
  // This runs after formatting because it replaces the whole price message, old amount included.
  // An item whose cid is not in the map keeps the price the formatter gave it.
  for (MallCommodity& item : items) {
    auto price = prices.find(item.cid());
    if (price != prices.end()) *item.mutable_price() = price->second;
  }
  out = std::move(items);
  return {};
}

}  // namespace mallsvc::business::service
