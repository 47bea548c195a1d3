// The list path of CommodityFormatter: a list of rows, the market lookups it
// needs and the members of bundles.
#include "mall/business/service/commodity_formatter.h"

#include <algorithm>
#include <utility>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/commodity_tags.h"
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
                                              std::vector<MallCommodity>& out, size_t limit) const {
  const std::string& userLang = viewer.user_lang;
  commodity::BatchLocalizeName(rows, userLang);
  std::vector<uint64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(static_cast<uint64_t>(row->Cid));

  auto properties = commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, ids);
  if (!properties.ok()) {
    return InternalError("GetCommodityList", "get properties err", ids, properties.error());
  }
  // Every row's tag text must read, whether its item is built or not.
  for (const auto& row : rows) {
    if (Error err = ForEachTagId(row->TagIds, [](std::string_view, uint32_t) {}); err) {
      return InternalError("GetCommodityList", "retrieve tag id err", err);
    }
  }

  // The rows that may show, highest weight first, equal weights in input
  // order: the order of the finished list, so its front is formatted first.
  struct Candidate {
    ZVCommodity* row;
    const ZVCommodityProperty* property;
    int32_t weight;
  };
  std::vector<Candidate> order;
  order.reserve(rows.size());
  for (auto& row : rows) {
    auto found = properties->find(static_cast<uint64_t>(row->Cid));
    const ZVCommodityProperty* property =
        found == properties->end() ? nullptr : found->second.get();
    if (viewer.scene == SceneCommodity::giftPanel &&
        (property == nullptr || property->ShowOnPanel == 0)) {
      continue;
    }
    order.push_back({row.get(), property, property == nullptr ? 0 : property->Weight});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });

  // Rows are formatted a batch at a time, each batch as many as the items
  // still wanted; a bundle without members asks for another. The market's
  // lookups are read with the first batch, the discounts with each.
  std::vector<MallCommodity> items;
  AllServices market;
  size_t next = 0;
  bool first = true;
  while (first || (items.size() < limit && next < order.size())) {
    const size_t count = std::min(limit - items.size(), order.size() - next);
    std::vector<const ZVCommodity*> batch;
    std::vector<uint64_t> batch_ids;
    for (size_t i = next; i < next + count; ++i) {
      batch.push_back(order[i].row);
      batch_ids.push_back(static_cast<uint64_t>(order[i].row->Cid));
    }
    TagIcons tag_icons;
    if (Error err = TagIconsOf(ctx, viewer, batch, tag_icons); err) {
      return InternalError("GetCommodityList", "retrieve tag id err", err);
    }
    if (first) {
      if (Error err = GetAllServices(ctx, viewer, batch_ids, market); err) {
        return InternalError("GetCommodityList", "get datas err", err);
      }
    } else {
      Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, batch_ids);
      if (!discounts.ok())
        return InternalError("GetCommodityList", "get datas err", discounts.error());
      market.discountedPriceMap = std::move(*discounts);
    }
    first = false;
    std::vector<uint64_t> bundle_cids;
    for (const ZVCommodity* row : batch) {
      if (row->Type && *row->Type == "bundle")
        bundle_cids.push_back(static_cast<uint64_t>(row->Cid));
    }
    ReadLimitCounters(ctx, batch, market);
    BundleBatch bundles;
    ReadBundles(ctx, viewer, bundle_cids, bundles);
    market.bundles = &bundles;
    for (size_t i = next; i < next + count; ++i) {
      ZVCommodity& row = *order[i].row;
      row.Name = commodity::LocalizeName(row, userLang);
      MallCommodity item;
      Error err =
          FormatCommodity(ctx, viewer, row, order[i].property, tag_icons, false, &market, item);
      if (err) return InternalError("GetCommodityList", "format commodity err", row.Cid, err);
      if (item.type() == ItemType::bundle && item.bundledata().bundleitems().empty()) continue;
      items.push_back(std::move(item));
    }
    market.bundles = nullptr;
    next += count;
  }
  out = std::move(items);
  return {};
}

Result<DiscountPriceMap> CommodityFormatter::DiscountsOf(const Context& ctx, const Viewer& viewer,
                                                         const std::vector<uint64_t>& ids) const {
  std::vector<int64_t> cids(ids.begin(), ids.end());
  Result<DiscountPriceMap> discounts =
      MallDiscountService->GetDiscountPrice(ctx, cids, viewer.big_area);
  if (!discounts.ok()) {
    return InternalError("GetAllService", "get discount info err", ids, discounts.error());
  }
  return discounts;
}

Error CommodityFormatter::TagIconsOf(const Context& ctx, const Viewer& viewer,
                                     const std::vector<const ZVCommodity*>& rows,
                                     TagIcons& out) const {
  std::vector<uint64_t> tag_ids;
  for (const ZVCommodity* row : rows) {
    Error err = ForEachTagId(row->TagIds,
                             [&tag_ids](std::string_view, uint32_t id) { tag_ids.push_back(id); });
    if (err) return err;
  }
  return MallModel->GetTags(ctx, tag_ids, viewer.user_lang, out);
}

Error CommodityFormatter::GetAllServices(const Context& ctx, const Viewer& viewer,
                                         const std::vector<uint64_t>& ids, AllServices& out) const {
  const std::string& bigarea = viewer.big_area;
  Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids);
  if (!discounts.ok()) return discounts.error();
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

Error CommodityFormatter::GetServicesOf(const Context& ctx, const Viewer& viewer,
                                        const std::vector<uint64_t>& ids, AllServices& out) const {
  Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids);
  if (!discounts.ok()) return discounts.error();
  out.discountedPriceMap = std::move(*discounts);
  if (Error err = GroupPurchaseOf(ctx, viewer, ids, out.groupJoinNumMap); err) return err;
  const std::vector<int64_t> cids(ids.begin(), ids.end());
  if (Error err = ChipService->GetChipPricesOf(ctx, viewer.big_area, cids, out.chipPriceMap); err) {
    return InternalError("GetAllService", "get chip price map err", viewer.big_area, err);
  }
  return {};
}

Error CommodityFormatter::GroupPurchaseOf(const Context& ctx, const Viewer& viewer,
                                          const std::vector<uint64_t>& ids,
                                          std::optional<group_purchase::JoinNumMap>& out) const {
  const std::vector<int64_t> cids(ids.begin(), ids.end());
  GroupPurchaseJoinNums joins;
  if (Error err = MallGroupPurchaseService->GetJoinNumsOf(ctx, viewer.big_area, cids, joins); err) {
    return InternalError("GetAllService", "get group purchase info err", ids, err);
  }
  if (!joins.cids.empty()) out = std::move(joins.join_nums);
  return {};
}

Error CommodityFormatter::GetBundleDetails(const Context& ctx, const Viewer& viewer,
                                           uint64_t bundleCid, bool isCheckBundle,
                                           BundleDetails& out, const BundleBatch* bundles) const {
  out = BundleDetails();
  const BundleMembersOrError* read = nullptr;
  if (bundles != nullptr) {
    if (auto found = bundles->members.find(bundleCid); found != bundles->members.end()) {
      read = &found->second;
    }
  }
  BundleMembers own;
  if (read != nullptr) {
    if (read->err) return InternalError("GetBundleDetails", "get bundle items err", read->err);
  } else if (Error err = offers.GetBundleItemsByCid(ctx, bundleCid, viewer.big_area, own); err) {
    return InternalError("GetBundleDetails", "get bundle items err", err);
  }
  const BundleMembers& members = read != nullptr ? read->members : own;
  out.bundlePriceAmount = members.amount;
  if (members.rows.empty()) return {};
  Error err;
  if (read != nullptr) {
    // As HandleBundleItems, on what was read with the batch.
    Result<Context> inner = EnterBundle(ctx);
    if (!inner.ok()) {
      err = inner.error();
    } else if (bundles->commodities_err) {
      err = bundles->commodities_err;
    } else if (bundles->tags_err) {
      err = bundles->tags_err;
    } else {
      err = BundleItemsOf(*inner, viewer, members.rows, bundles->commodities, bundles->tag_icons,
                          isCheckBundle, out.items, out.totalWorth);
    }
  } else {
    err = HandleBundleItems(ctx, viewer, members.rows, isCheckBundle, out.items, out.totalWorth);
  }
  if (err) return InternalError("GetBundleData", "handle bundle items err", err);
  return {};
}

void CommodityFormatter::ReadLimitCounters(const Context& ctx,
                                           const std::vector<const ZVCommodity*>& rows,
                                           AllServices& lookups) const {
  lookups.limitSold.clear();
  if (!lookups.limitDataRecord) return;
  std::vector<std::string> keys;
  std::vector<int64_t> counted;  // the cid of each key
  for (const ZVCommodity* row : rows) {
    auto activity = lookups.limitDataRecord->find(row->Cid);
    if (activity == lookups.limitDataRecord->end()) continue;
    lookups.limitSold.insert_or_assign(row->Cid, 0);
    if (std::optional<std::string> key = LimitedPurchaseSvc::StockCounterKey(activity->second)) {
      keys.push_back(std::move(*key));
      counted.push_back(row->Cid);
    }
  }
  const std::vector<uint32_t> sold = LimitedPurchaseSvc->ReadCounters(ctx, keys);
  for (size_t i = 0; i < counted.size(); ++i) lookups.limitSold[counted[i]] = sold[i];
}

void CommodityFormatter::ReadBundles(const Context& ctx, const Viewer& viewer,
                                     const std::vector<uint64_t>& bundleCids,
                                     BundleBatch& out) const {
  out.members = offers.GetBundleItemsOfCids(ctx, bundleCids, viewer.big_area);
  std::vector<int64_t> member_cids;
  for (const auto& [cid, read] : out.members) {
    for (const auto& member : read.members.rows)
      member_cids.push_back(static_cast<int64_t>(member->Cid));
  }
  if (member_cids.empty()) return;
  auto rows = commodity::GetCommodities(ctx, *DBReadOnlyZorvan, member_cids);
  if (!rows.ok()) {
    out.commodities_err = InternalError("BundleItems", "get commodities err", rows.error());
    return;
  }
  out.commodities.rows = std::move(*rows);
  commodity::BatchLocalizeName(out.commodities.rows, viewer.user_lang);
  for (const auto& row : out.commodities.rows) out.commodities.by_cid.emplace(row->Cid, row.get());
  out.tags_err = MallModel->RetrieveAllRequiredTagIds(ctx, out.commodities.rows, viewer.user_lang,
                                                      out.tag_icons);
}

Error CommodityFormatter::HandleBundleItems(const Context& ctx, const Viewer& viewer,
                                            const zorvan::ZVCommodityBundleConfigSlice& rows,
                                            bool isCheckBundle, std::vector<BundleItemData>& items,
                                            double& worth) const {
  const std::string& userLang = viewer.user_lang;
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
