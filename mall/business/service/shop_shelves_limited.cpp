// The limited-purchase shelf.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/shelf.h"
#include "mall/business/service/shop_shelves.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

// Unlike the other two shelves this one takes no limit: the reordering in LimitShelf needs the
// whole list, as a cut made earlier could drop a time-limited item that belongs in front.
Error ShopShelves::GetLimitList(const Context& ctx, const Viewer& viewer,
                                std::optional<MallSubData>& out) const {
  auto activities = LimitedPurchaseSvc->ListAllLimitData(ctx, viewer.big_area);
  if (!activities.ok()) {
    return InternalError(ctx, "GetLimitList", "get limit list error", activities.error());
  }
  if (activities->empty()) return {};
  std::vector<int64_t> cids;
  for (const auto& a : *activities) cids.push_back(a->Cid);
  auto commodities = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, cids);
  if (!commodities.ok()) {
    return InternalError(ctx, "GetLimitList", "get commodities err", cids, commodities.error());
  }
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, *commodities, items); err) {
    return InternalError(ctx, "GetLimitList", "get commodities list err", err);
  }
  out = LimitShelf(std::move(items));
  return {};
}

MallSubData LimitShelf(std::vector<MallCommodity> items) {
  // Items with an end time first, each group in its order.
  std::stable_partition(items.begin(), items.end(), [](const MallCommodity& item) {
    // The presence check is needed because an unset message reads as its defaults, and an item
    // without limit info must stay in the second group whatever the default type is. Items 7
    // (time-limited), 8 (no info) and 9 (time-limited) come out as 7, 9, 8; a plain partition
    // would not promise 7 before 9.
    return item.has_limit_purchase_info() &&
           item.limit_purchase_info().datatype() == DataLimitType::LimitTimeList;
  });
  return MakeShelf("limit purchase", Section::limitedPurchase, std::move(items));
}

}  // namespace mallsvc::business::service
