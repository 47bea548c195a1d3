/*
 * Finds which bundle holds a commodity, and reads a bundle's price, members and their commodity
 * rows. One path goes from a commodity through its member rows to the active offers and their
 * bundle; the other goes from bundle ids through active offers to member rows, which are then
 * expanded into commodities and walked to add up their worth. Both paths use the same test for an
 * active offer. Expansion depth is carried in the context, so nested expansions must use the
 * context that the outer one returned.
 */
#include "mall/business/service/bundle_offers.h"

#include <algorithm>
#include <string>
#include <utility>

#include "orm/queries/qm/qm.h"
#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

namespace zorvan = models::zorvan;
using util::error_util::InternalError;

// The context key of the number of bundle expansions in progress.
constexpr std::string_view kNestingKey = "bundle:nesting";

// The conditions of an offer of `big_area` active at the current second.
std::vector<orm::queries::qm::QueryMod> ActiveIn(std::string_view big_area) {
  // The clock is read once, so both bounds are tested against the same second. The comparisons are
  // strict: a window from 100 to 200 matches from 101 to 199.
  const auto now = static_cast<uint64_t>(util::time_util::Now().Unix());
  return {
      zorvan::ZVCommodityBundleWhere[&zorvan::ZVCommodityBundle::Bigarea].EQ(std::string(big_area)),
      zorvan::ZVCommodityBundleWhere[&zorvan::ZVCommodityBundle::BeginTime].LT(now),
      zorvan::ZVCommodityBundleWhere[&zorvan::ZVCommodityBundle::EndTime].GT(now)};
}

}  // namespace

// A context without the key counts as depth 0. Depths 0, 1 and 2 pass and give 1, 2 and 3; a
// fourth nested expansion fails. The caller's context is left as it was, so bundles expanded side
// by side from it do not add to each other's depth.
Result<Context> EnterBundle(const Context& ctx) {
  const int* nesting = ctx.Value<int>(kNestingKey);
  const int depth = nesting == nullptr ? 0 : *nesting;
  if (depth >= kMaxBundleNesting) {
    return InternalError(ctx, "BundleItems", "bundle nesting too deep", depth);
  }
  return ctx.WithValue(std::string(kNestingKey), depth + 1);
}

// The returned pointer refers to a row owned by `rows`, so it must not be used after this object
// is gone.
Result<const common::commodity::ZVCommodity*> MemberCommodities::Find(const Context& ctx,
                                                                      uint64_t cid) const {
  auto it = by_cid.find(static_cast<int64_t>(cid));
  if (it == by_cid.end()) return InternalError(ctx, "BundleItems", "commodity not found", cid);
  return it->second;
}

double MemberWorth(const common::commodity::ZVCommodity& commodity,
                   const zorvan::ZVCommodityBundleConfig& member) {
  return common::commodity::CommodityPriceToGoldbean(commodity.Price) *
         static_cast<double>(member.Num);
}

Error ForEachMember(const Context& ctx, const zorvan::ZVCommodityBundleConfigSlice& members,
                    const MemberCommodities& commodities, double& worth, const MemberStep& each) {
  // Starts from zero here, so whatever the caller's variable held before does not count.
  worth = 0;
  for (const auto& member : members) {
    Result<const common::commodity::ZVCommodity*> found = commodities.Find(ctx, member->Cid);
    if (!found.ok()) return found.error();
    // Added before `each` runs, so a step that looks at `worth` sees a total that includes its own
    // member.
    worth += MemberWorth(**found, *member);
    if (Error err = each(*member, **found); err) return err;
  }
  return {};
}

Result<zorvan::ZVCommodityBundleSlice> BundleOffers::GetActiveBundle(
    const Context& ctx, const std::vector<uint64_t>& bundle_ids, std::string_view big_area) const {
  std::vector<orm::queries::qm::QueryMod> mods{
      zorvan::ZVCommodityBundleWhere[&zorvan::ZVCommodityBundle::ID].IN(bundle_ids)};
  for (auto& mod : ActiveIn(big_area)) mods.push_back(std::move(mod));
  auto rows = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return InternalError(ctx, "BundleItems", "get bundle err", rows.error());
  return std::move(*rows);
}

// The read's error is passed on as it is; HolderOf turns it into the "InBundle" error.
Result<zorvan::ZVCommodityBundleConfigSlice> BundleOffers::Memberships(const Context& ctx,
                                                                       uint64_t cid) const {
  return zorvan::ZVCommodityBundleConfigs(
             {zorvan::ZVCommodityBundleConfigWhere[&zorvan::ZVCommodityBundleConfig::Cid].EQ(cid)})
      .All(ctx, *DBReadOnlyZorvan);
}

Result<uint64_t> BundleOffers::InBundle(const Context& ctx, uint64_t cid,
                                        std::string_view big_area) const {
  Result<BundleHolder> holder = HolderOf(ctx, cid, big_area, Memberships(ctx, cid));
  if (!holder.ok()) return holder.error();
  return holder->cid;
}

// Takes the result of the membership read, failed or not, so a caller can do that read earlier and
// still get the same error from here.
Result<BundleHolder> BundleOffers::HolderOf(
    const Context& ctx, uint64_t cid, std::string_view big_area,
    Result<zorvan::ZVCommodityBundleConfigSlice> members) const {
  if (!members.ok())
    return InternalError(ctx, "InBundle", "get bundle config err", cid, members.error());
  std::vector<uint64_t> bundle_ids;
  for (const auto& member : *members) bundle_ids.push_back(member->BundleID);
  auto offers = GetActiveBundle(ctx, bundle_ids, big_area);
  if (!offers.ok()) {
    return InternalError(ctx, "InBundle", "get bundle err", bundle_ids, big_area, offers.error());
  }
  BundleHolder holder;
  if (offers->empty()) return holder;
  holder.cid = offers->front()->Cid;
  // Keeps only the offers of the bundle chosen above. With offers 5, 6 and 7 of bundles 70, 80 and
  // 70, the holder is 70 with offer ids 5 and 7.
  for (const auto& offer : *offers) {
    if (offer->Cid == holder.cid) holder.offer_ids.push_back(offer->ID);
  }
  return holder;
}

Error BundleOffers::GetBundleItemsByCid(const Context& ctx, uint64_t bundle_cid,
                                        std::string_view big_area, BundleMembers& out) const {
  // The entry exists because every requested id gets one. It is moved out before the temporary map
  // is destroyed at the end of the statement.
  BundleMembersOrError read =
      std::move(GetBundleItemsOfCids(ctx, {bundle_cid}, big_area)[bundle_cid]);
  // Assigned even on failure: `out` loses its old content, and after a failed member read it holds
  // the offer's price without members.
  out = std::move(read.members);
  return read.err;
}

std::map<uint64_t, BundleMembersOrError> BundleOffers::GetBundleItemsOfCids(
    const Context& ctx, const std::vector<uint64_t>& bundle_cids, std::string_view big_area,
    std::vector<uint64_t> likely_offers) const {
  std::map<uint64_t, BundleMembersOrError> out;
  if (bundle_cids.empty()) return out;
  // Creates an empty entry for each id, so a bundle without an active offer still comes back, with
  // no members, price 0 and no error. Repeated ids share one entry.
  for (uint64_t cid : bundle_cids) out[cid];
  std::vector<orm::queries::qm::QueryMod> mods{
      zorvan::ZVCommodityBundleWhere[&zorvan::ZVCommodityBundle::Cid].IN(bundle_cids)};
  for (auto& mod : ActiveIn(big_area)) mods.push_back(std::move(mod));
  auto members_of = [&](const std::vector<uint64_t>& offer_ids) {
    return zorvan::ZVCommodityBundleConfigs(zorvan::MembersOfOffers(offer_ids))
        .All(ctx, *DBReadOnlyZorvan);
  };
  // In the order the offers' ids are read in below, so that a likely guess
  // is the very statement that would follow.
  std::sort(likely_offers.begin(), likely_offers.end());
  likely_offers.erase(std::unique(likely_offers.begin(), likely_offers.end()), likely_offers.end());
  Result<zorvan::ZVCommodityBundleSlice> offers = util::NotRead();
  Result<zorvan::ZVCommodityBundleConfigSlice> likely_rows = util::NotRead();
  if (likely_offers.empty()) {
    offers = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  } else {
    // The two reads write to separate results, and both are used below, so both must have finished
    // when this returns.
    util::Together([&] { offers = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan); },
                   [&] { likely_rows = members_of(likely_offers); });
  }
  if (!offers.ok()) {
    // One error is made and shared by all the bundles, rather than one for each.
    const Error err = InternalError(ctx, "BundleItems", "get bundle err", offers.error());
    for (auto& [cid, entry] : out) entry.err = err;
    return out;
  }
  // The pointers borrow from `offers`, which stays alive until the function returns.
  std::map<uint64_t, std::vector<const zorvan::ZVCommodityBundle*>> offers_of;
  for (const auto& offer : *offers) offers_of[offer->Cid].push_back(offer.get());
  // The bundle of each offer whose members are read.
  std::map<uint64_t, uint64_t> bundle_of_offer;
  for (auto& [cid, entry] : out) {
    const auto found = offers_of.find(cid);
    if (found == offers_of.end()) continue;
    // Two active offers leave no single price to show. Only this bundle fails; the others go on
    // and its members are not read.
    if (found->second.size() > 1) {
      entry.err = InternalError(ctx, "BundleItems", "bundle configuration err", cid, big_area);
      continue;
    }
    const zorvan::ZVCommodityBundle& offer = *found->second.front();
    entry.members.amount = common::commodity::CommodityPriceToGoldbean(offer.Price);
    bundle_of_offer.emplace(offer.ID, cid);
  }
  if (bundle_of_offer.empty()) return out;
  std::vector<uint64_t> offer_ids;
  for (const auto& [offer_id, cid] : bundle_of_offer) offer_ids.push_back(offer_id);
  // Map keys come out ascending, so the ids compare directly with the sorted guess: a guess of 9,
  // 4, 9 becomes 4, 9 and matches offers 4 and 9. If only offer 4 is active, the guess is dropped
  // and the members are read again. An empty guess cannot match, as `offer_ids` is not empty here,
  // so the unread placeholder is not taken.
  auto rows = offer_ids == likely_offers ? std::move(likely_rows) : members_of(offer_ids);
  if (!rows.ok()) {
    // Touches only bundles whose members were being read, so one with a configuration error keeps
    // that error.
    for (const auto& [offer_id, cid] : bundle_of_offer) out[cid].err = rows.error();
    return out;
  }
  // Rows are handed out in the order read, which keeps each bundle's members in the query's order.
  for (auto& row : *rows) {
    const auto bundle = bundle_of_offer.find(row->BundleID);
    if (bundle != bundle_of_offer.end()) out[bundle->second].members.rows.push_back(std::move(row));
  }
  return out;
}

Result<BundleExpansion> BundleOffers::Expand(
    const Context& ctx, const zorvan::ZVCommodityBundleConfigSlice& members) const {
  // The depth is checked before the query, so a bundle that holds itself stops without another
  // read.
  Result<Context> inner = EnterBundle(ctx);
  if (!inner.ok()) return inner.error();
  std::vector<int64_t> cids;
  for (const auto& member : members) cids.push_back(static_cast<int64_t>(member->Cid));
  auto rows = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, cids);
  if (!rows.ok()) return InternalError(ctx, "BundleItems", "get commodities err", rows.error());
  BundleExpansion out{std::move(*inner), {}};
  out.commodities.rows = std::move(*rows);
  // Filled only after the rows have reached their final owner. A member without a commodity row is
  // no error here; Find reports it when that member is looked up.
  for (const auto& row : out.commodities.rows) out.commodities.by_cid.emplace(row->Cid, row.get());
  return out;
}

}  // namespace mallsvc::business::service
