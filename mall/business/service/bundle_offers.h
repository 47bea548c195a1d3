// The offers and members of bundles: commodities of type "bundle" that stand
// for a set of other commodities, sold together at one price in one big area
// during a window. `zv_commodity_bundle` holds the offers,
// `zv_commodity_bundle_config` the members of each offer. Only reads.
//
//   BundleMembers members;
//   if (Error err = offers.GetBundleItemsByCid(ctx, cid, "en", members); err) return err;
//   Result<BundleExpansion> expansion = offers.Expand(ctx, members.rows);
//
// A bundle may hold bundles; expanding members is allowed three levels deep
// (the level travels in the context), a deeper one fails with "BundleItems:
// bundle nesting too deep" instead of recursing without end.
//
// A part of the components that show bundles (Embed); it holds only its link.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

// How many bundle expansions may be nested in one another.
inline constexpr int kMaxBundleNesting = 3;

// `ctx` one bundle expansion deeper. Error: "BundleItems: bundle nesting too
// deep" beyond kMaxBundleNesting.
Result<Context> EnterBundle(const Context& ctx);

// The member rows of a bundle's active offer and its display price.
struct BundleMembers {
  models::zorvan::ZVCommodityBundleConfigSlice rows;
  double amount = 0;
};

// What GetBundleItemsByCid gives for one bundle: its members and price, or
// its error.
struct BundleMembersOrError {
  Error err;
  BundleMembers members;
};

// The commodity rows of a bundle's members, by commodity id.
struct MemberCommodities {
  common::commodity::ZVCommoditySlice rows;
  std::map<int64_t, const common::commodity::ZVCommodity*> by_cid;

  // The row of member `cid`. Error: "BundleItems: commodity not found".
  Result<const common::commodity::ZVCommodity*> Find(const Context& ctx, uint64_t cid) const;
};

// One expansion of a bundle's members: the context one level deeper and the
// members' commodities.
struct BundleExpansion {
  Context ctx;
  MemberCommodities commodities;
};

// What a member adds to its bundle's worth: its display price times its count.
double MemberWorth(const common::commodity::ZVCommodity& commodity,
                   const models::zorvan::ZVCommodityBundleConfig& member);

// What is done with one member of a bundle and its commodity row.
using MemberStep = std::function<Error(const models::zorvan::ZVCommodityBundleConfig&,
                                       const common::commodity::ZVCommodity&)>;

// Walks `members` in order: the member's row in `commodities`, its worth
// added to `worth` (from 0), then `each`. Errors: "BundleItems: commodity not
// found"; the first error of `each` unchanged. Either ends the walk, `worth`
// holding the members before (and the failing one of `each`).
Error ForEachMember(const Context& ctx, const models::zorvan::ZVCommodityBundleConfigSlice& members,
                    const MemberCommodities& commodities, double& worth, const MemberStep& each);

// The bundle found to hold a commodity (BundleOffers::HolderOf): its
// commodity id, 0 for none, and the ids of its active offers that name the
// commodity (one, unless the bundle has more than one active offer).
struct BundleHolder {
  uint64_t cid = 0;
  std::vector<uint64_t> offer_ids;
};

struct BundleOffers {
  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &BundleOffers::DBReadOnlyZorvan)};

  // The bundle commodity of the first active offer (in the database's
  // order) among the offers whose members name `cid`; 0 for none. Errors:
  // "InBundle: get bundle config err", "InBundle: get bundle err".
  Result<uint64_t> InBundle(const Context& ctx, uint64_t cid, std::string_view big_area) const;
  // InBundle's bundle with the member rows that name `cid` already read by
  // Memberships, and the ids of that bundle's offers among those it read.
  Result<BundleHolder> HolderOf(const Context& ctx, uint64_t cid, std::string_view big_area,
                                Result<models::zorvan::ZVCommodityBundleConfigSlice> members) const;
  // The offers' member rows that name `cid`, InBundle's first read; it logs
  // nothing.
  Result<models::zorvan::ZVCommodityBundleConfigSlice> Memberships(const Context& ctx,
                                                                   uint64_t cid) const;

  // The offers among `bundle_ids` of `big_area` whose window holds the
  // current second (both ends excluded); no ids give no offers. Error:
  // "BundleItems: get bundle err".
  Result<models::zorvan::ZVCommodityBundleSlice> GetActiveBundle(
      const Context& ctx, const std::vector<uint64_t>& bundle_ids, std::string_view big_area) const;

  // The members (highest weight first, equal weights by commodity id) of the
  // active offer of bundle commodity `bundle_cid` in `big_area`, and the
  // offer's display price; no active offer gives no members and price 0.
  // Errors: "BundleItems: get bundle err", "BundleItems: bundle
  // configuration err" (more than one active offer); the member read's error
  // unchanged.
  Error GetBundleItemsByCid(const Context& ctx, uint64_t bundle_cid, std::string_view big_area,
                            BundleMembers& out) const;

  // GetBundleItemsByCid for each of `bundle_cids` at once, in two queries
  // whatever their number (the offers of all, then the members of all),
  // each bundle with the members or the error that GetBundleItemsByCid
  // gives for it alone. No ids read nothing. With `likely_offers`, the
  // members of those offers are read beside the offers, and taken when the
  // offers read are exactly those; else the members are read after them.
  std::map<uint64_t, BundleMembersOrError> GetBundleItemsOfCids(
      const Context& ctx, const std::vector<uint64_t>& bundle_cids, std::string_view big_area,
      std::vector<uint64_t> likely_offers = {}) const;

  // Starts expanding `members`: `ctx` one level deeper and the members'
  // commodity rows. Errors: "BundleItems: bundle nesting too deep" beyond
  // kMaxBundleNesting (a bundle that holds itself), "BundleItems: get
  // commodities err".
  Result<BundleExpansion> Expand(const Context& ctx,
                                 const models::zorvan::ZVCommodityBundleConfigSlice& members) const;
};

}  // namespace mallsvc::business::service
