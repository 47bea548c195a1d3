// Offers and members of bundles, and the bundle check.
#include "mall/business/service/bundle_service.h"

#include <string>

#include "orm/queries/qm/qm.h"
#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

namespace zorvan = models::zorvan;
using util::error_util::InternalError;

// The conditions of an offer of `bigarea` active at the current second.
std::vector<orm::queries::qm::QueryMod> ActiveIn(std::string_view bigarea) {
  const auto now = static_cast<uint64_t>(util::time_util::Now().Unix());
  return {zorvan::ZVCommodityBundleWhere.Bigarea.EQ(std::string(bigarea)),
          zorvan::ZVCommodityBundleWhere.BeginTime.LT(now),
          zorvan::ZVCommodityBundleWhere.EndTime.GT(now)};
}

}  // namespace

Result<zorvan::ZVCommodityBundleSlice> BundleService::GetActiveBundle(
    const Context& ctx, const std::vector<uint64_t>& bundleIds, std::string_view bigareaStr) const {
  std::vector<orm::queries::qm::QueryMod> mods{zorvan::ZVCommodityBundleWhere.ID.IN(bundleIds)};
  for (auto& mod : ActiveIn(bigareaStr)) mods.push_back(std::move(mod));
  auto rows = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return InternalError("BundleItems", "get bundle err", rows.error());
  return std::move(*rows);
}

Result<uint64_t> BundleService::InBundle(const Context& ctx, uint64_t cid,
                                         std::string_view bigareaStr) const {
  auto members =
      zorvan::ZVCommodityBundleConfigs({zorvan::ZVCommodityBundleConfigWhere.Cid.EQ(cid)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!members.ok())
    return InternalError("InBundle", "get bundle config err", cid, members.error());
  std::vector<uint64_t> bundle_ids;
  for (const auto& member : *members) bundle_ids.push_back(member->BundleID);
  auto offers = GetActiveBundle(ctx, bundle_ids, bigareaStr);
  if (!offers.ok()) {
    return InternalError("InBundle", "get bundle err", bundle_ids, bigareaStr, offers.error());
  }
  return offers->empty() ? uint64_t{0} : offers->front()->Cid;
}

Error BundleService::GetBundleItemsByCid(const Context& ctx, uint64_t bundleCid,
                                         std::string_view bigareaStr, BundleMembers& out) const {
  out = BundleMembers();
  std::vector<orm::queries::qm::QueryMod> mods{zorvan::ZVCommodityBundleWhere.Cid.EQ(bundleCid)};
  for (auto& mod : ActiveIn(bigareaStr)) mods.push_back(std::move(mod));
  auto offers = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  if (!offers.ok()) return InternalError("BundleItems", "get bundle err", offers.error());
  if (offers->size() > 1) {
    return InternalError("BundleItems", "bundle configuration err", bundleCid, bigareaStr);
  }
  if (offers->empty()) return {};
  const zorvan::ZVCommodityBundle& offer = *offers->front();
  out.amount = common::commodity::CommodityPriceToGoldbean(offer.Price);
  auto rows =
      zorvan::ZVCommodityBundleConfigs({zorvan::ZVCommodityBundleConfigWhere.BundleID.EQ(offer.ID),
                                        orm::queries::qm::OrderBy("weight desc")})
          .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return rows.error();
  out.rows = std::move(*rows);
  return {};
}

Error BundleService::GetBundleDetails(const Context&, uint64_t, uint64_t, std::string_view,
                                      std::string_view, std::string_view, bool,
                                      BundleDetails&) const {
  return {};
}

}  // namespace mallsvc::business::service
