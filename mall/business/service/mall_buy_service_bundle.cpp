// The members of a bundle as purchase views.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "mall/business/service/mall_buy_service.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

Error MallBuyService::GetBundleBuyDetails(const Context& ctx, const Viewer& viewer,
                                          uint64_t bundle_cid, BundleBuyDetails& out) const {
  out = BundleBuyDetails();
  BundleMembers members;
  if (Error err = offers.GetBundleItemsByCid(ctx, bundle_cid, viewer.big_area, members); err)
    return err;
  out.bundle_price_amount = members.amount;
  Error err = HandleBundleBuyItems(ctx, viewer, members.rows, out.items, out.total_worth);
  if (err) return InternalError(ctx, "GetBundleData", "bundle items err", err);
  return {};
}

Error MallBuyService::HandleBundleBuyItems(const Context& ctx, const Viewer& viewer,
                                           const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                                           std::vector<BundleItemBuyData>& items,
                                           double& worth) const {
  items.clear();
  worth = 0;
  Result<BundleExpansion> expansion = offers.Expand(ctx, rows);
  if (!expansion.ok()) return expansion.error();
  const Context& inner = expansion->ctx;
  // The members' views are read together, up to the first member without
  // its commodity (where the walk below stops), then taken in order.
  struct Member {
    const ZVCommodity* commodity;
    std::optional<MallBuyInfo> view;
    Error err;
  };
  std::vector<Member> members;
  members.reserve(rows.size());
  for (const auto& row : rows) {
    auto found = expansion->commodities.by_cid.find(static_cast<int64_t>(row->Cid));
    if (found == expansion->commodities.by_cid.end()) break;
    members.push_back({found->second, std::nullopt, Error()});
  }
  std::vector<std::function<void()>> reads;
  reads.reserve(members.size());
  for (Member& m : members) {
    reads.emplace_back(
        [&] { m.err = CommodityBuyingDataOf(inner, viewer, *m.commodity, "bundle", m.view); });
  }
  util::RunTogether(reads);
  size_t next = 0;
  return BundleBuyItemsOf(
      ctx, rows, expansion->commodities,
      [&](const ZVCommodity&, std::optional<MallBuyInfo>& view) {
        Member& m = members[next++];
        view = std::move(m.view);
        return m.err;
      },
      items, worth);
}

Error MallBuyService::BundleBuyItemsOf(const Context& ctx,
                                       const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                                       const MemberCommodities& commodities,
                                       const MemberBuyView& view_of,
                                       std::vector<BundleItemBuyData>& items, double& worth) {
  items.clear();
  return ForEachMember(ctx, rows, commodities, worth,
                       [&](const models::zorvan::ZVCommodityBundleConfig& member,
                           const ZVCommodity& commodity) -> Error {
                         std::optional<MallBuyInfo> view;
                         if (Error err = view_of(commodity, view); err) {
                           return InternalError(ctx, "BundleItems", "format commodity err", err);
                         }
                         BundleItemBuyData data;
                         data.set_count(static_cast<int32_t>(member.Num));
                         if (view) *data.mutable_item() = std::move(*view);
                         items.push_back(std::move(data));
                         return {};
                       });
}

void MallBuyService::AddBundleBuyData(BundleBuyDetails details, MallBuyInfo& view) {
  BundleBuyData& data = *view.mutable_bundlebuydata();
  for (BundleItemBuyData& item : details.items) *data.add_bundleitems() = std::move(item);
  // A bundle whose group has nothing on sale has no option to carry its price.
  if (view.items_size() == 0) return;
  for (MallItemPrice& price : *view.mutable_items(0)->mutable_unitprices()) {
    if (price.type() != PriceType::goldBean) continue;
    price.set_amount(details.bundle_price_amount);
    price.set_oldamount(details.total_worth);
  }
}

}  // namespace mallsvc::business::service
