// The shelves of the shop's front page that come from activities: the
// discount shelf, the group-purchase shelf and the limited-purchase shelf,
// each the viewer's items of the activity's commodities.
//
//   std::optional<MallSubData> shelf;
//   if (Error err = shelves.GetDiscountDataList(ctx, viewer, shelf); err) return err;
//
// A part of the handlers that show shelves (Embed); it only reads and keeps
// nothing between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <vector>

#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

// The limited-purchase shelf of the formatted `items`: titled "limit
// purchase", the items whose activity has an end time first, each group in
// its order.
MallSubData LimitShelf(std::vector<MallCommodity> items);

struct ShopShelves {
  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallDiscountService* MallDiscountService = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;
  service::LimitedPurchaseSvc* LimitedPurchaseSvc = nullptr;
  CommodityFormatter formatter;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &ShopShelves::DBReadOnlyZorvan),
      util::obj_graph::Inject<&ShopShelves::MallDiscountService>(),
      util::obj_graph::Inject<&ShopShelves::MallGroupPurchaseService>(),
      util::obj_graph::Inject<&ShopShelves::LimitedPurchaseSvc>(),
      util::obj_graph::Embed(&ShopShelves::formatter)};

  // The discount shelf of the viewer's big area: the commodities of the
  // running activities' discount rows as the viewer's items, titled
  // "onsale", ending when the first activity ends; none when no activity
  // runs. Errors: that of GetActiveDiscountIds; "GetDiscountDataList: " +
  // "get discount info err", "batch get commodities err" or "get commodities
  // list err". Only the first `limit` items are built (HandleCommodityList).
  Error GetDiscountDataList(const Context& ctx, const Viewer& viewer,
                            std::optional<MallSubData>& out, size_t limit = kAllItems) const;

  // The group-purchase shelf of the viewer's big area: the active
  // commodities on sale as the viewer's items, each with its join count,
  // titled in the viewer's language; none when no active commodity is on
  // sale. Errors: those of GetAllJoinNum; "getGroupCommoditiesItems: " +
  // "batch get commodities err" or "handle commodities list err". Only the
  // first `limit` items are built (HandleCommodityList).
  Error GetGroupPurchaseList(const Context& ctx, const Viewer& viewer,
                             std::optional<MallSubData>& out, size_t limit = kAllItems) const;

  // The limited-purchase shelf of the viewer's big area, titled "limit
  // purchase": the commodities of the running activities as the viewer's
  // items, those with an end time first; none without activities. Errors:
  // "GetLimitList: " + "get limit list error", "get commodities err" or "get
  // commodities list err".
  Error GetLimitList(const Context& ctx, const Viewer& viewer,
                     std::optional<MallSubData>& out) const;
};

}  // namespace mallsvc::business::service
