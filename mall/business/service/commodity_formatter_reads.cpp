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
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;

// The cids of the bundles among `rows`, in order.
std::vector<uint64_t> BundleCidsOf(const std::vector<const commodity::ZVCommodity*>& rows) {
  std::vector<uint64_t> cids;
  for (const commodity::ZVCommodity* row : rows) {
    // The column can be NULL, so it is tested before it is read; such a row is not a bundle.
    if (row->Type && *row->Type == "bundle") cids.push_back(static_cast<uint64_t>(row->Cid));
  }
  return cids;
}

}  // namespace

// Fills `out` for one batch and reports a tag or market failure. Bundle failures are not returned:
// they stay in `out.bundles`. `out.is_check_bundle` is read by ReadBundles but not set here, so
// its value has to be in place before the call.
BatchReadError CommodityFormatter::ReadBatch(const Context& ctx, const Viewer& viewer,
                                             const std::vector<const ZVCommodity*>& rows,
                                             MarketReads market, BatchReads& out,
                                             AreaServices* area) const {
  // One instant serves the whole batch: the counter keys are chosen by it and the nested bundle
  // levels copy it. It is set before the parallel reads because they use it.
  out.now = util::time_util::Now();
  out.tag_icons.clear();
  std::vector<uint64_t> ids;
  ids.reserve(rows.size());
  for (const ZVCommodity* row : rows) ids.push_back(static_cast<uint64_t>(row->Cid));

  // The tags, the market's lookups (then the stock counters they name) and
  // the bundles go out together; the tags' failure counts first.
  Error tags_err;
  Error market_err;
  // The tasks share `out` without a lock, so each must keep to its own members: the tag icons, the
  // market with the sold counts, and the bundles. ReadLimitSold stays inside the market task
  // because it needs the activities that ReadMarket has just stored.
  util::Together([&] { tags_err = TagIconsOf(ctx, viewer, rows, out.tag_icons); },
                 [&] {
                   market_err = ReadMarket(ctx, viewer, ids, market, area, out.market);
                   if (!market_err) ReadLimitSold(ctx, rows, out);
                 },
                 [&] { ReadBundles(ctx, viewer, BundleCidsOf(rows), out); });
  if (tags_err) return {BatchReadError::kTags, tags_err};
  if (market_err) return {BatchReadError::kMarket, market_err};
  return {};
}

// Reads as much of the market as `market` asks for. The whole and join-count modes reset `out`
// first; the discount mode replaces the price map alone and leaves the other lookups in `out` as
// they were.
Error CommodityFormatter::ReadMarket(const Context& ctx, const Viewer& viewer,
                                     const std::vector<uint64_t>& ids, MarketReads market,
                                     AreaServices* area, AllServices& out) const {
  switch (market) {
    case MarketReads::kWhole:
      out = AllServices();
      // With `area` already read, the discounts are the one thing left to fetch. MergeServices
      // moves the contents out of `*area`, so the caller must treat it as used up afterwards.
      if (area != nullptr)
        return MergeServices(ctx, viewer, ids, DiscountsOf(ctx, viewer, ids), *area, out);
      return GetAllServices(ctx, viewer, ids, out);
    case MarketReads::kDiscounts: {
      Result<DiscountPriceMap> discounts = DiscountsOf(ctx, viewer, ids);
      // Returns before `out` is touched, so a failed read keeps the earlier price map.
      if (!discounts.ok()) return discounts.error();
      out.discounted_price_map = std::move(*discounts);
      return {};
    }
    case MarketReads::kJoinCounts:
      out = AllServices();
      return GroupPurchaseOf(ctx, viewer, ids, out.group_join_num_map);
  }
  return {};
}

void CommodityFormatter::ReadLimitSold(const Context& ctx,
                                       const std::vector<const ZVCommodity*>& rows,
                                       BatchReads& out) const {
  // The stock counters of the running limited offers, in one command.
  out.limit_sold.clear();
  // No record means that activities were not read; the counts then stay empty and no command is
  // sent.
  if (!out.market.limit_data_record) return;
  std::vector<std::string> keys;
  std::vector<int64_t> counted;  // the cid of each key
  for (const ZVCommodity* row : rows) {
    auto activity = out.market.limit_data_record->find(row->Cid);
    if (activity == out.market.limit_data_record->end()) continue;
    // A row with an activity starts at 0 and keeps it when the activity has no counter key.
    out.limit_sold.insert_or_assign(row->Cid, 0);
    // `keys` and `counted` grow together, so position i names the same commodity in both.
    if (auto key = LimitedPurchaseSvc::StockCounterKey(activity->second, out.now)) {
      keys.push_back(std::move(*key));
      counted.push_back(row->Cid);
    }
  }
  const std::vector<uint32_t> sold = LimitedPurchaseSvc->ReadCounters(ctx, keys);
  // Needs one value per key, in key order. If rows 1, 2 and 3 have activities but 2 has no key,
  // `counted` is {1, 3}, and values {5, 4} give 1 → 5, 2 → 0 and 3 → 4.
  for (size_t i = 0; i < counted.size(); ++i) out.limit_sold[counted[i]] = sold[i];
}

// Reads the offers of the given bundles, then their member rows and tags, and calls itself for
// members that are bundles too. It returns no error: a failure past the offers goes to
// `members_err` of its level and leaves `members` null there. `likely_offers` serves the first
// level and is not passed down.
void CommodityFormatter::ReadBundles(const Context& ctx, const Viewer& viewer,
                                     const std::vector<uint64_t>& bundle_cids, BatchReads& batch,
                                     std::vector<uint64_t> likely_offers) const {
  BundleReads& out = batch.bundles;
  out = BundleReads();
  out.offers =
      offers.GetBundleItemsOfCids(ctx, bundle_cids, viewer.big_area, std::move(likely_offers));
  std::vector<int64_t> member_cids;
  for (const auto& [cid, read] : out.offers) {
    for (const auto& member : read.members.rows) {
      member_cids.push_back(static_cast<int64_t>(member->Cid));
    }
  }
  // Ends the recursion: a level without members, including one called with no bundles at all,
  // reads no rows and is no error.
  if (member_cids.empty()) return;
  // Entering the next level can be refused, and that error stops this level before its rows are
  // read. The returned context goes to the nested call alone; this level's own reads keep using
  // `ctx`.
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
  // The index holds raw pointers to the row objects owned by `rows`, so those rows must live as
  // long as the index is used. With a repeated cid the first row stays.
  for (const auto& row : out.commodities.rows) out.commodities.by_cid.emplace(row->Cid, row.get());

  // The deeper level gets its own reads but the same instant and the same on-sale check, so nested
  // bundles are judged as their parent is.
  auto members = std::make_unique<BatchReads>();
  members->now = batch.now;
  members->is_check_bundle = batch.is_check_bundle;
  // The members that show and are bundles themselves, a level deeper.
  std::vector<const ZVCommodity*> shown;
  for (const auto& [cid, read] : out.offers) {
    for (const auto& member : read.members.rows) {
      auto found = out.commodities.by_cid.find(static_cast<int64_t>(member->Cid));
      // A member whose commodity row was not found is skipped, and so is one not on sale when the
      // check is on. Bundles nested under such a member are therefore not read.
      if (found == out.commodities.by_cid.end()) continue;
      if (batch.is_check_bundle && found->second->SalingOnShop != 1) continue;
      shown.push_back(found->second);
    }
  }
  // The members' tags and the next level go out together; the level counts
  // only when the tags were read.
  util::Together(
      [&] {
        out.members_err = MallModel->RetrieveAllRequiredTagIds(
            ctx, out.commodities.rows, viewer.user_lang, members->tag_icons);
      },
      [&] { ReadBundles(*inner, viewer, BundleCidsOf(shown), *members); });
  // `members` is handed over only after the tags succeeded, so a non-null pointer means that they
  // are there. Failures of the deeper level stay in that level's own `members_err` and are not
  // copied up.
  if (out.members_err) return;
  out.members = std::move(members);
}

// Shared by the whole, discount-only and per-commodity reads, so their discount failures carry the
// same context, including the ids asked for.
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
    // Ids from all rows go into one list for a single read; "3:5" adds 3 and 5. The first
    // unreadable text ends the call before that read, so one bad row fails the tags of the whole
    // batch, whereas HandleTags keeps the tags before the bad one.
    Error err = ForEachTagId(row->TagIds,
                             [&tag_ids](std::string_view, uint32_t id) { tag_ids.push_back(id); });
    if (err) return err;
  }
  return MallModel->GetTags(ctx, tag_ids, viewer.user_lang, out);
}

// Reads what depends on the area and not on the commodities. Errors are kept next to their data in
// `out` and are judged later by MergeServices, so one failure does not stop the other reads.
void CommodityFormatter::ReadAreaServices(const Context& ctx, const Viewer& viewer,
                                          AreaServices& out) const {
  const std::string& big_area = viewer.big_area;
  util::Together(
      [&] { out.joins_err = MallGroupPurchaseService->GetAllJoinNum(ctx, big_area, out.joins); },
      [&] { out.activities = LimitedPurchaseSvc->ListAllLimitData(ctx, big_area); },
      [&] { out.chips_err = ChipService->BatchGetChipData(ctx, big_area, out.chips); });
}

Error CommodityFormatter::GetAllServices(const Context& ctx, const Viewer& viewer,
                                         const std::vector<uint64_t>& ids, AllServices& out) const {
  // Holds a not-read error until the first task assigns the real result.
  Result<DiscountPriceMap> discounts = util::NotRead();
  AreaServices area;
  util::Together([&] { discounts = DiscountsOf(ctx, viewer, ids); },
                 [&] { ReadAreaServices(ctx, viewer, area); });
  return MergeServices(ctx, viewer, ids, std::move(discounts), area, out);
}

// Moves the separate results into `out` and fixes which error wins: discounts, then joins, then
// activities, then chips. On a failure the parts merged before it are already in `out`.
Error CommodityFormatter::MergeServices(const Context& ctx, const Viewer& viewer,
                                        const std::vector<uint64_t>& ids,
                                        Result<DiscountPriceMap> discounts, AreaServices& area,
                                        AllServices& out) const {
  const std::string& big_area = viewer.big_area;
  if (!discounts.ok()) return discounts.error();
  out.discounted_price_map = std::move(*discounts);

  if (area.joins_err) {
    return InternalError(ctx, "GetAllService", "get group purchase info err", ids, area.joins_err);
  }
  // With no group purchases the map stays unset instead of empty, and FormatCommodity tests for
  // that.
  if (!area.joins.cids.empty()) out.group_join_num_map = std::move(area.joins.join_nums);

  if (!area.activities.ok()) {
    return InternalError(ctx, "GetCommodityList", "list limit data err", area.activities.error());
  }
  // Created even when there are no activities, so an empty record means "read, none running" and
  // an absent one "not read". If two activities name the same cid, the later one wins.
  LimitRecordMap& limits = out.limit_data_record.emplace();
  for (auto& activity : *area.activities) {
    limits.insert_or_assign(activity->Cid, std::move(*activity));
  }

  // Moved before the error check, so whatever prices were read remain in `out` even when the call
  // fails.
  out.chip_price_map = std::move(area.chips);
  if (area.chips_err) {
    return InternalError(ctx, "GetAllService", "get chip price map err", big_area, area.chips_err);
  }
  return {};
}

// Like GetAllServices, but asks for join counts and chip prices of the given ids instead of the
// whole area. It reads no limited activities and leaves `limit_data_record` as it was.
Error CommodityFormatter::GetServicesOf(const Context& ctx, const Viewer& viewer,
                                        const std::vector<uint64_t>& ids, AllServices& out) const {
  const std::vector<int64_t> cids(ids.begin(), ids.end());
  Result<DiscountPriceMap> discounts = util::NotRead();
  std::optional<group_purchase::JoinNumMap> joins;
  Error joins_err;
  std::map<int64_t, MallItemPrice> chips;
  Error chips_err;
  util::Together(
      [&] { discounts = DiscountsOf(ctx, viewer, ids); },
      [&] { joins_err = GroupPurchaseOf(ctx, viewer, ids, joins); },
      [&] { chips_err = ChipService->GetChipPricesOf(ctx, viewer.big_area, cids, chips); });
  if (!discounts.ok()) return discounts.error();
  out.discounted_price_map = std::move(*discounts);
  // Assigned only when there are join counts, so a map already in `out` is otherwise kept.
  if (joins) out.group_join_num_map = std::move(joins);
  if (joins_err) return joins_err;
  out.chip_price_map = std::move(chips);
  if (chips_err) {
    return InternalError(ctx, "GetAllService", "get chip price map err", viewer.big_area,
                         chips_err);
  }
  return {};
}

// Reads the join counts of the given ids. `out` is written only when at least one of them has a
// group purchase; otherwise, and on an error, it keeps its value.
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
