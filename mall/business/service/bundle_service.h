// Bundles: commodities of type "bundle" that stand for a set of other
// commodities, sold together at one price in one big area during a window.
// `zv_commodity_bundle` holds the offers, `zv_commodity_bundle_config` the
// members of each offer.
//
//   BundleDetails details;  // members as list items, price and worth
//   if (Error err = bundles->GetBundleDetails(ctx, viewer, cid, false, details); err) return err;
//
// A bundle may hold bundles; expanding members is allowed three levels deep
// (the level travels in the context), a deeper one fails with "BundleItems:
// bundle nesting too deep" instead of recursing without end.
//
// Registered empty under its key; the object graph sets its links (the
// services refer to each other in cycles) before serving starts. It only
// reads and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "common/user/user_profile.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::service {

// The members of a bundle as list items, the bundle's display price and the
// members' total worth (display amounts).
struct BundleDetails {
  std::vector<BundleItemData> items;
  double bundlePriceAmount = 0;
  double totalWorth = 0;
};

// The members of a bundle as purchase views, with the same two amounts.
struct BundleBuyDetails {
  std::vector<BundleItemBuyData> items;
  double bundlePriceAmount = 0;
  double totalWorth = 0;
};

// The member rows of a bundle's active offer and its display price.
struct BundleMembers {
  models::zorvan::ZVCommodityBundleConfigSlice rows;
  double amount = 0;
};

// How many bundle expansions may be nested in one another.
inline constexpr int kMaxBundleNesting = 3;

struct BundleService {
  static constexpr std::string_view kName = "BundleService";

  using ZVCommodity = common::commodity::ZVCommodity;
  using UserProfile = common::user::UserProfile;

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallService* MallService = nullptr;
  service::MallBuyService* MallBuyService = nullptr;
  service::MallModel* MallModel = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &BundleService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallService", &BundleService::MallService),
      util::obj_graph::Inject("MallBuyService", &BundleService::MallBuyService),
      util::obj_graph::Inject("MallModel", &BundleService::MallModel),
      util::obj_graph::Inject("RedisCache", &BundleService::RedisCache)};

  // The bundle of the first active offer of the viewer's big area that holds commodity
  // `cid`, formatted for the check (only members on sale listed, all counted
  // in the worth); none when `cid` is in no active bundle. Errors:
  // "CheckForBundle: " + "get in bundle err", "get commodity err" (a missing
  // row included), "get commodity property err", "get data err", "format
  // commodity err" (with the item so far); the tag lookup's error unchanged.
  Error CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                       std::optional<MallCommodity>& out) const;

  // The bundle commodity of the first active offer (in the database's
  // order) among the offers whose members name `cid`; 0 for none. Errors:
  // "InBundle: get bundle config err", "InBundle: get bundle err".
  Result<uint64_t> InBundle(const Context& ctx, uint64_t cid, std::string_view bigareaStr) const;

  // The offers among `bundleIds` of `bigareaStr` whose window holds the
  // current second (both ends excluded); no ids give no offers. Error:
  // "BundleItems: get bundle err".
  Result<models::zorvan::ZVCommodityBundleSlice> GetActiveBundle(
      const Context& ctx, const std::vector<uint64_t>& bundleIds,
      std::string_view bigareaStr) const;

  // The members (highest weight first) of the active offer of bundle
  // commodity `bundleCid` in `bigareaStr`, and the offer's display price; no
  // active offer gives no members and price 0. Errors: "BundleItems: get
  // bundle err", "BundleItems: bundle configuration err" (more than one
  // active offer); the member read's error unchanged.
  Error GetBundleItemsByCid(const Context& ctx, uint64_t bundleCid, std::string_view bigareaStr,
                            BundleMembers& out) const;

  // The members of bundle `bundleCid` as list items for the viewer, its price and
  // the members' worth; no active offer or no members give no items and
  // both amounts 0 (the price is kept when there are no members). With
  // `isCheckBundle` the members not on sale are left out but still counted.
  // Errors: "GetBundleDetails: get bundle items err" (no items),
  // "GetBundleData: handle bundle items err" (the items so far, both amounts).
  Error GetBundleDetails(const Context& ctx, const Viewer& viewer, uint64_t bundleCid,
                         bool isCheckBundle, BundleDetails& out) const;

  // The member rows as list items (each with the member's weight and count)
  // and their worth. Errors: "BundleItems: " + "get commodities err" (nothing),
  // "commodity not found" or "format commodity err" (the items so far, the
  // worth including the failing member), "bundle nesting too deep"; the tag
  // lookup's error unchanged (nothing).
  Error HandleBundleItems(const Context& ctx, const Viewer& viewer,
                          const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                          bool isCheckBundle, std::vector<BundleItemData>& items,
                          double& worth) const;

  // The members of bundle `bundleCid` as purchase views for the viewer, its price and the members'
  // worth. Errors: those of GetBundleItemsByCid unchanged (no items); "GetBundleData: bundle items
  // err" (the items so far, both amounts).
  Error GetBundleBuyDetails(const Context& ctx, const Viewer& viewer, uint64_t bundleCid,
                            BundleBuyDetails& out) const;

  // The member rows as purchase views (the shop tab "bundle"), whether on
  // sale or not, and their worth. Errors: "BundleItems: " + "get commodities
  // err", "commodity not found", "format commodity err", "bundle nesting too
  // deep", as HandleBundleItems.
  Error HandleBundleBuyItems(const Context& ctx, const Viewer& viewer,
                             const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                             std::vector<BundleItemBuyData>& items, double& worth) const;
};

}  // namespace mallsvc::business::service
