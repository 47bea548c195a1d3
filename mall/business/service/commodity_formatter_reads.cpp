// The reads of CommodityFormatter: everything a batch of rows needs before it
// is rendered, and the market lookups of lists and buy options.
#include <utility>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_model.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;

// The cids of the bundles among `rows`, in order.
std::vector<uint64_t> BundleCidsOf(const std::vector<const commodity::ZVCommodity*>& rows) {
  std::vector<uint64_t> cids;
  for (const commodity::ZVCommodity* row : rows) {
    if (row->Type && *row->Type == "bundle") cids.push_back(static_cast<uint64_t>(row->Cid));
  }
  return cids;
}

}  // namespace

BatchReadError CommodityFormatter::ReadBatch(const Context& ctx, const Viewer& viewer,
                                             const std::vector<const ZVCommodity*>& rows,
                                             MarketReads market, BatchReads& out) const {
  out.now = util::time_util::Now();
  out.tag_icons.clear();
  if (Error err = TagIconsOf(ctx, viewer, rows, out.tag_icons); err) {
    return {BatchReadError::kTags, err};
  }

  std::vector<uint64_t> ids;
  ids.reserve(rows.size());
  for (const ZVCommodity* row : rows) ids.push_back(static_cast<uint64_t>(row->Cid));
  Error market_err;
  switch (market) {
    case MarketReads::kWhole:
      out.market = AllServices();
      market_err = GetAllServices(ctx, viewer, ids, out.market);
      break;
    case MarketReads::kDiscounts:
      if (Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids); discounts.ok()) {
        out.market.discounted_price_map = std::move(*discounts);
      } else {
        market_err = discounts.error();
      }
      break;
    case MarketReads::kJoinCounts:
      out.market = AllServices();
      market_err = GroupPurchaseOf(ctx, viewer, ids, out.market.group_join_num_map);
      break;
  }
  if (market_err) return {BatchReadError::kMarket, market_err};

  // The stock counters of the running limited offers, in one command.
  out.limit_sold.clear();
  if (out.market.limit_data_record) {
    std::vector<std::string> keys;
    std::vector<int64_t> counted;  // the cid of each key
    for (const ZVCommodity* row : rows) {
      auto activity = out.market.limit_data_record->find(row->Cid);
      if (activity == out.market.limit_data_record->end()) continue;
      out.limit_sold.insert_or_assign(row->Cid, 0);
      if (auto key = LimitedPurchaseSvc::StockCounterKey(activity->second, out.now)) {
        keys.push_back(std::move(*key));
        counted.push_back(row->Cid);
      }
    }
    const std::vector<uint32_t> sold = LimitedPurchaseSvc->ReadCounters(ctx, keys);
    for (size_t i = 0; i < counted.size(); ++i) out.limit_sold[counted[i]] = sold[i];
  }

  ReadBundles(ctx, viewer, BundleCidsOf(rows), out);
  return {};
}

void CommodityFormatter::ReadBundles(const Context& ctx, const Viewer& viewer,
                                     const std::vector<uint64_t>& bundle_cids,
                                     BatchReads& batch) const {
  BundleReads& out = batch.bundles;
  out = BundleReads();
  out.offers = offers.GetBundleItemsOfCids(ctx, bundle_cids, viewer.big_area);
  std::vector<int64_t> member_cids;
  for (const auto& [cid, read] : out.offers) {
    for (const auto& member : read.members.rows) {
      member_cids.push_back(static_cast<int64_t>(member->Cid));
    }
  }
  if (member_cids.empty()) return;
  Result<Context> inner = EnterBundle(ctx);
  if (!inner.ok()) {
    out.members_err = inner.error();
    return;
  }
  auto rows = commodity::GetCommodities(ctx, *DBReadOnlyZorvan, member_cids);
  if (!rows.ok()) {
    out.members_err = InternalError(ctx, "BundleItems", "get commodities err", rows.error());
    return;
  }
  out.commodities.rows = std::move(*rows);
  commodity::BatchLocalizeName(out.commodities.rows, viewer.user_lang);
  for (const auto& row : out.commodities.rows) out.commodities.by_cid.emplace(row->Cid, row.get());

  auto members = std::make_unique<BatchReads>();
  members->now = batch.now;
  members->is_check_bundle = batch.is_check_bundle;
  out.members_err = MallModel->RetrieveAllRequiredTagIds(ctx, out.commodities.rows,
                                                         viewer.user_lang, members->tag_icons);
  if (out.members_err) return;
  // The members that show and are bundles themselves, a level deeper.
  std::vector<const ZVCommodity*> shown;
  for (const auto& [cid, read] : out.offers) {
    for (const auto& member : read.members.rows) {
      auto found = out.commodities.by_cid.find(static_cast<int64_t>(member->Cid));
      if (found == out.commodities.by_cid.end()) continue;
      if (batch.is_check_bundle && found->second->SalingOnShop != 1) continue;
      shown.push_back(found->second);
    }
  }
  ReadBundles(*inner, viewer, BundleCidsOf(shown), *members);
  out.members = std::move(members);
}

Result<DiscountPriceMap> CommodityFormatter::DiscountsOf(const Context& ctx, const Viewer& viewer,
                                                         const std::vector<uint64_t>& ids) const {
  std::vector<int64_t> cids(ids.begin(), ids.end());
  Result<DiscountPriceMap> discounts =
      MallDiscountService->GetDiscountPrice(ctx, cids, viewer.big_area);
  if (!discounts.ok()) {
    return InternalError(ctx, "GetAllService", "get discount info err", ids, discounts.error());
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
  const std::string& big_area = viewer.big_area;
  Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids);
  if (!discounts.ok()) return discounts.error();
  out.discounted_price_map = std::move(*discounts);

  GroupPurchaseJoinNums joins;
  if (Error err = MallGroupPurchaseService->GetAllJoinNum(ctx, big_area, joins); err) {
    return InternalError(ctx, "GetAllService", "get group purchase info err", ids, err);
  }
  if (!joins.cids.empty()) out.group_join_num_map = std::move(joins.join_nums);

  auto activities = LimitedPurchaseSvc->ListAllLimitData(ctx, big_area);
  if (!activities.ok()) {
    return InternalError(ctx, "GetCommodityList", "list limit data err", activities.error());
  }
  LimitRecordMap& limits = out.limit_data_record.emplace();
  for (auto& activity : *activities) limits.insert_or_assign(activity->Cid, std::move(*activity));

  if (Error err = ChipService->BatchGetChipData(ctx, big_area, out.chip_price_map); err) {
    return InternalError(ctx, "GetAllService", "get chip price map err", big_area, err);
  }
  return {};
}

Error CommodityFormatter::GetServicesOf(const Context& ctx, const Viewer& viewer,
                                        const std::vector<uint64_t>& ids, AllServices& out) const {
  Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids);
  if (!discounts.ok()) return discounts.error();
  out.discounted_price_map = std::move(*discounts);
  if (Error err = GroupPurchaseOf(ctx, viewer, ids, out.group_join_num_map); err) return err;
  const std::vector<int64_t> cids(ids.begin(), ids.end());
  if (Error err = ChipService->GetChipPricesOf(ctx, viewer.big_area, cids, out.chip_price_map);
      err) {
    return InternalError(ctx, "GetAllService", "get chip price map err", viewer.big_area, err);
  }
  return {};
}

Error CommodityFormatter::GroupPurchaseOf(const Context& ctx, const Viewer& viewer,
                                          const std::vector<uint64_t>& ids,
                                          std::optional<group_purchase::JoinNumMap>& out) const {
  const std::vector<int64_t> cids(ids.begin(), ids.end());
  GroupPurchaseJoinNums joins;
  if (Error err = MallGroupPurchaseService->GetJoinNumsOf(ctx, viewer.big_area, cids, joins); err) {
    return InternalError(ctx, "GetAllService", "get group purchase info err", ids, err);
  }
  if (!joins.cids.empty()) out = std::move(joins.join_nums);
  return {};
}

}  // namespace mallsvc::business::service
