// The discount shelf.
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/shelf.h"
#include "mall/business/service/shop_shelves.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

// Goes from the area's activities to their discount rows, then to the commodities those name and
// the viewer's items. out is written only at the end, so on an error or without activities it
// keeps what the caller passed in.
Error ShopShelves::GetDiscountDataList(const Context& ctx, const Viewer& viewer,
                                       std::optional<MallSubData>& out, size_t limit) const {
  auto activities = MallDiscountService->GetActiveDiscountIds(ctx, viewer.big_area);
  if (!activities.ok()) return activities.error();
  // Besides leaving the shelf out, this return guards the front() below, which needs at least one
  // activity.
  if (activities->empty()) return {};

  std::vector<int64_t> active_ids;
  for (const auto& a : *activities) active_ids.push_back(static_cast<int64_t>(a->ID));
  auto discounts = MallDiscountService->GetCommodityDiscountByActiveIds(ctx, active_ids);
  if (!discounts.ok()) {
    return InternalError(ctx, "GetDiscountDataList", "get discount info err", active_ids,
                         discounts.error());
  }
  std::vector<int64_t> cids;
  for (const auto& d : *discounts) cids.push_back(d->Cid);
  auto commodities = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, cids);
  if (!commodities.ok()) {
    return InternalError(ctx, "GetDiscountDataList", "batch get commodities err", cids,
                         commodities.error());
  }
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, *commodities, items, limit); err) {
    return InternalError(ctx, "GetDiscountDataList", "get commodities list err", err);
  }
  MallSubData shelf = MakeShelf("onsale", Section::discountShelf, std::move(items));
  // The end time is that of the first activity in the service's order, not the smallest: ends of
  // 200 and 100 in that order give 200.
  shelf.set_timeend(activities->front()->EndTime);
  out = std::move(shelf);
  return {};
}

}  // namespace mallsvc::business::service
