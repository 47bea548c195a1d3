// The bundle check: the bundle of the first active offer in the viewer's big
// area that holds a commodity, formatted as one list item.
//
//   std::optional<MallCommodity> bundle;
//   if (Error err = bundles->CheckForBundle(ctx, viewer, cid, bundle); err) return err;
//
// Registered empty under its key; the object graph sets its links before
// serving starts. It only reads and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "mall/business/service/bundle_offers.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

struct BundleService {
  static constexpr std::string_view kName = "BundleService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallModel* MallModel = nullptr;
  BundleOffers offers;
  CommodityFormatter formatter;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &BundleService::DBReadOnlyZorvan),
      util::obj_graph::Inject<&BundleService::MallModel>(),
      util::obj_graph::Embed(&BundleService::offers),
      util::obj_graph::Embed(&BundleService::formatter)};

  // The bundle of the first active offer of the viewer's big area that holds
  // commodity `cid`, formatted for the check (only members on sale listed,
  // all counted in the worth; its group purchase shown, not its discount or
  // limited-purchase state); none when `cid` is in no active bundle. Errors:
  // "CheckForBundle: " + "get in bundle err", "get commodity err" (a missing
  // row included), "get commodity property err", "get data err" (the
  // bundle's group purchase, CommodityFormatter::GroupPurchaseOf), "format
  // commodity err" (with the item so far); the tag lookup's error unchanged.
  Error CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                       std::optional<MallCommodity>& out) const;
  // The same with what offers.Memberships(ctx, cid) gave.
  Error CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                       Result<models::zorvan::ZVCommodityBundleConfigSlice> memberships,
                       std::optional<MallCommodity>& out) const;
};

}  // namespace mallsvc::business::service
