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

// Resets out before reading, so a failed offer read leaves it empty and passes that error on
// unchanged. The price is stored before the members are walked: when a member fails, out already
// holds the price, so callers must go by the returned error and not by what out contains.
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

// Reads the members' views concurrently, then hands them to BundleBuyItemsOf in row order, so that
// the first failing row decides the error whichever read finished first.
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
  std::vector<const ZVCommodity*> rows_read;
  rows_read.reserve(members.size());
  for (const Member& m : members) rows_read.push_back(m.commodity);
  const std::optional<MemberReads> shared = ReadMembersTogether(inner, viewer, rows_read);
  std::vector<std::function<void()>> reads;
  reads.reserve(members.size());
  // Each closure keeps a reference to its own element, so members must not grow or move from here
  // on. Each writes only that element's view and err, which is why no lock is needed.
  for (Member& m : members) {
    reads.emplace_back([&] {
      m.err = BuyingData(inner, viewer, m.commodity->Cid, m.commodity, "bundle", m.view,
                         shared ? &*shared : nullptr);
    });
  }
  util::RunTogether(reads);
  // Pairs the walk's calls with members by position alone. This holds only while the walk asks
  // once per row, in order, and stops at the row where the loop above broke off.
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

// Gives what was read for the members at once, or nullopt, on which each BuyingData call gets a
// null pointer and reads for itself.
std::optional<MallBuyService::MemberReads> MallBuyService::ReadMembersTogether(
    const Context& ctx, const Viewer& viewer,
    const std::vector<const ZVCommodity*>& members) const {
  if (members.size() < 2) return std::nullopt;  // nothing to share
  std::vector<uint64_t> cids;
  std::vector<uint64_t> priced;
  for (const ZVCommodity* m : members) {
    cids.push_back(static_cast<uint64_t>(m->Cid));
    // A grouped member has its property read here but not its market lookups. With 101, 102 and
    // 105 ungrouped and 103 in group 60, cids holds four ids and priced three.
    if (m->GroupID == 0) priced.push_back(static_cast<uint64_t>(m->Cid));
  }
  // A failure here is no failure of the call: the members then read their
  // own, which fail and log as they would have; what a read that answered
  // logged on its way is written.
  util::error_util::HeldFailures held;
  const Context held_ctx = held.Hold(ctx);
  MemberReads out;
  Result<common::commodity::PropertiesMap> properties = util::NotRead();
  Error lookups_err;
  util::Together(
      [&] {
        properties = common::commodity::GetCommodityProperties(held_ctx, *DBReadOnlyZorvan, cids);
      },
      [&] {
        // When every member is grouped there is nothing to look up; lookups_err stays empty and
        // the property read alone decides.
        if (priced.empty()) return;
        lookups_err = formatter.GetServicesOf(held_ctx, viewer, priced, out.lookups);
      });
  // One failed read discards the other's result too, and returning before Release leaves the held
  // log lines unwritten.
  if (!properties.ok() || lookups_err) return std::nullopt;
  held.Release();  // what the reads used logged on their way
  // A NULL grant way is stored as an empty string, while a commodity without a property row gets
  // no entry.
  for (const auto& [cid, row] : *properties) out.grant_ways[cid] = row->GrantWay.value_or("");
  for (uint64_t cid : priced) out.priced.insert(static_cast<int64_t>(cid));
  return out;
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
                         // A member whose view came back empty without an error still gets an
                         // entry, carrying only its count.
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
  // Only the first option's gold bean price is replaced; other currencies keep theirs. A bundle
  // offered at 300 whose members are worth 260 ends with amount 300 and old amount 260, whatever
  // the option showed before.
  for (MallItemPrice& price : *view.mutable_items(0)->mutable_unitprices()) {
    if (price.type() != PriceType::goldBean) continue;
    price.set_amount(details.bundle_price_amount);
    price.set_oldamount(details.total_worth);
  }
}

}  // namespace mallsvc::business::service
