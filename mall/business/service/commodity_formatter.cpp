// The list path of CommodityFormatter: a list of rows, the market lookups it
// needs and the members of bundles.
#include "mall/business/service/commodity_formatter.h"

#include <algorithm>
#include <utility>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_model.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;
namespace zorvan = models::zorvan;

}  // namespace

Error CommodityFormatter::HandleCommodityList(const Context& ctx, const Viewer& viewer,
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

Error CommodityFormatter::GetAllServices(const Context& ctx, const Viewer& viewer,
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

Error CommodityFormatter::GetBundleDetails(const Context& ctx, const Viewer& viewer,
                                           uint64_t bundleCid, bool isCheckBundle,
                                           BundleDetails& out) const {
  out = BundleDetails();
  BundleMembers members;
  if (Error err = offers.GetBundleItemsByCid(ctx, bundleCid, viewer.bigareaStr, members); err) {
    return InternalError("GetBundleDetails", "get bundle items err", err);
  }
  out.bundlePriceAmount = members.amount;
  if (members.rows.empty()) return {};
  Error err =
      HandleBundleItems(ctx, viewer, members.rows, isCheckBundle, out.items, out.totalWorth);
  if (err) return InternalError("GetBundleData", "handle bundle items err", err);
  return {};
}

Error CommodityFormatter::HandleBundleItems(const Context& ctx, const Viewer& viewer,
                                            const zorvan::ZVCommodityBundleConfigSlice& rows,
                                            bool isCheckBundle, std::vector<BundleItemData>& items,
                                            double& worth) const {
  const std::string& userLang = viewer.userLang;
  items.clear();
  worth = 0;
  Result<BundleExpansion> expansion = offers.Expand(ctx, rows);
  if (!expansion.ok()) return expansion.error();
  MemberCommodities& commodities = expansion->commodities;
  common::commodity::BatchLocalizeName(commodities.rows, userLang);
  TagIcons tag_icons;
  if (Error err = MallModel->RetrieveAllRequiredTagIds(ctx, commodities.rows, userLang, tag_icons);
      err) {
    return err;
  }
  return BundleItemsOf(expansion->ctx, viewer, rows, commodities, tag_icons, isCheckBundle, items,
                       worth);
}

Error CommodityFormatter::BundleItemsOf(const Context& ctx, const Viewer& viewer,
                                        const zorvan::ZVCommodityBundleConfigSlice& rows,
                                        const MemberCommodities& commodities,
                                        const TagIcons& tagIconsMap, bool isCheckBundle,
                                        std::vector<BundleItemData>& items, double& worth) const {
  items.clear();
  return ForEachMember(
      rows, commodities, worth,
      [&](const zorvan::ZVCommodityBundleConfig& member, const ZVCommodity& commodity) -> Error {
        if (commodity.SalingOnShop != 1 && isCheckBundle) return {};
        BundleItemData data;
        MallCommodity& item = *data.mutable_item();
        Error err = FormatCommodity(ctx, viewer, commodity, nullptr, tagIconsMap, isCheckBundle,
                                    nullptr, item);
        if (err) return InternalError("BundleItems", "format commodity err", err);
        item.set_weight(member.Weight);
        data.set_count(static_cast<int32_t>(member.Num));
        items.push_back(std::move(data));
        return {};
      });
}

}  // namespace mallsvc::business::service
