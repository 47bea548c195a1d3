// The lists of MallService: the tab lists, the chip tab, the formatting of
// a list of rows and the market lookups it needs.
#include "mall/business/service/mall_service.h"

#include <algorithm>
#include <utility>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_tabs.h"
#include "orm/queries/qm/qm.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;
namespace qm = orm::queries::qm;

constexpr int8_t kOnSale = 1;
constexpr uint8_t kShopAppId = 11;

}  // namespace

Error MallService::GetList(const Context& ctx, const Viewer& viewer, TabMessage_Tab shopTab,
                           std::vector<MallCommodity>& out) const {
  if (shopTab == TabMessage::chip) return GetChipList(ctx, viewer, out);
  std::vector<orm::quelm::Value> types;
  for (std::string& type : GetShopTabCommodityType(shopTab, viewer.userLang)) {
    types.emplace_back(std::move(type));
  }
  const auto& where = commodity::models::zorvan::ZVCommodityWhere;
  auto rows = commodity::models::zorvan::ZVCommodities(
                  {where.SalingOnShop.EQ(kOnSale), where.AppID.EQ(kShopAppId),
                   qm::Where("NOT FIND_IN_SET(?, " + std::string(where.Excludes.field) + ")",
                             viewer.userLang),
                   qm::WhereIn(std::string(where.Type.field) + " IN ?", std::move(types))})
                  .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) {
    return InternalError("GetList", "filter commodities err", TabMessage_Tab_Name(shopTab),
                         rows.error());
  }
  std::vector<MallCommodity> items;
  if (Error err = HandleCommodityList(ctx, viewer, *rows, items); err) {
    return InternalError("GetList", "get commodities list err", err);
  }
  out = std::move(items);
  return {};
}

Error MallService::GetChipList(const Context& ctx, const Viewer& viewer,
                               std::vector<MallCommodity>& out) const {
  const std::string& bigareaStr = viewer.bigareaStr;
  Result<ActiveChipItems> active = ChipService->GetActiveChipItems(ctx, bigareaStr);
  if (!active.ok()) return InternalError("GetChipList", "get chip commodities err", active.error());
  auto rows = commodity::GetCommodities(ctx, *DBReadOnlyZorvan, active->cids);
  if (!rows.ok()) return InternalError("GetChipList", "filter chip commodities err", rows.error());
  std::vector<MallCommodity> items;
  if (Error err = HandleCommodityList(ctx, viewer, *rows, items); err) {
    return InternalError("GetChipList", "get commodities list err", err);
  }
  std::map<int64_t, MallItemPrice> prices;
  if (Error err = ChipService->BatchGetChipData(ctx, bigareaStr, prices); err) {
    return InternalError("GetChipList", "get chip price map err", bigareaStr, err);
  }
  for (MallCommodity& item : items) {
    auto price = prices.find(item.cid());
    if (price != prices.end()) *item.mutable_price() = price->second;
  }
  out = std::move(items);
  return {};
}

Error MallService::HandleCommodityList(const Context& ctx, const Viewer& viewer,
                                       ZVCommoditySlice& rows,
                                       std::vector<MallCommodity>& out) const {
  const std::string& userLang = viewer.userLang;
  commodity::BatchLocalizeName(rows, userLang);
  std::vector<uint64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(static_cast<uint64_t>(row->Cid));

  auto properties = commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, ids);
  if (!properties.ok()) {
    return InternalError("GetCommodityList", "get properties err", ids, properties.error());
  }
  TagIcons tag_icons;
  if (Error err = MallModel->RetrieveAllRequiredTagIds(ctx, rows, userLang, tag_icons); err) {
    return InternalError("GetCommodityList", "retrieve tag id err", err);
  }
  AllServices market;
  if (Error err = GetAllServices(ctx, viewer, ids, market); err) {
    return InternalError("GetCommodityList", "get datas err", err);
  }

  std::vector<MallCommodity> items;
  items.reserve(rows.size());
  for (auto& row : rows) {
    auto found = properties->find(static_cast<uint64_t>(row->Cid));
    const ZVCommodityProperty* property =
        found == properties->end() ? nullptr : found->second.get();
    if (viewer.scene == SceneCommodity::giftPanel &&
        (property == nullptr || property->ShowOnPanel == 0)) {
      continue;
    }
    row->Name = commodity::LocalizeName(*row, userLang);
    MallCommodity item;
    Error err = FormatCommodity(ctx, viewer, *row, property, tag_icons, false, &market, item);
    if (err) return InternalError("GetCommodityList", "format commodity err", row->Cid, err);
    if (item.type() == ItemType::bundle && item.bundledata().bundleitems().empty()) continue;
    items.push_back(std::move(item));
  }
  // Highest weight first; equal weights keep their input order.
  std::stable_sort(items.begin(), items.end(), [](const MallCommodity& a, const MallCommodity& b) {
    return a.weight() > b.weight();
  });
  out = std::move(items);
  return {};
}

Error MallService::GetAllServices(const Context& ctx, const Viewer& viewer,
                                  const std::vector<uint64_t>& ids, AllServices& out) const {
  const std::string& bigarea = viewer.bigareaStr;
  std::vector<int64_t> cids(ids.begin(), ids.end());
  Result<DiscountPriceMap> discounts = MallDiscountService->GetDiscountPrice(ctx, cids, bigarea);
  if (!discounts.ok()) {
    return InternalError("GetAllService", "get discount info err", ids, discounts.error());
  }
  out.discountedPriceMap = std::move(*discounts);

  GroupPurchaseJoinNums joins;
  if (Error err = MallGroupPurchaseService->GetAllJoinNum(ctx, bigarea, joins); err) {
    return InternalError("GetAllService", "get group purchase info err", ids, err);
  }
  if (!joins.cids.empty()) out.groupJoinNumMap = std::move(joins.join_nums);

  auto activities = LimitedPurchaseSvc->ListAllLimitData(ctx, bigarea);
  if (!activities.ok()) {
    return InternalError("GetCommodityList", "list limit data err", activities.error());
  }
  LimitRecordMap& limits = out.limitDataRecord.emplace();
  for (auto& activity : *activities) limits.insert_or_assign(activity->Cid, std::move(*activity));

  if (Error err = ChipService->BatchGetChipData(ctx, bigarea, out.chipPriceMap); err) {
    return InternalError("GetAllService", "get chip price map err", bigarea, err);
  }
  return {};
}

}  // namespace mallsvc::business::service
