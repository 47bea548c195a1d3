// The group-purchase shelf.
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/shelf.h"
#include "mall/business/service/shop_shelves.h"
#include "mall/messages/messages.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

Error ShopShelves::GetGroupPurchaseList(const Context& ctx, const Viewer& viewer,
                                        std::optional<MallSubData>& out, size_t limit) const {
  // Filled once for two uses: its cids choose the commodities to load, and its join_nums go into
  // the finished items at the end.
  GroupPurchaseJoinNums joins;
  if (Error err = MallGroupPurchaseService->GetAllJoinNum(ctx, viewer.big_area, joins); err)
    return err;
  if (joins.cids.empty()) return {};
  auto commodities = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, joins.cids);
  if (!commodities.ok()) {
    return InternalError(ctx, "getGroupCommoditiesItems", "batch get commodities err", joins.cids,
                         commodities.error());
  }
  // Filtering before the formatter makes limit count on-sale items only: with limit 3 and five
  // rows, two of them off sale, the other three can all be built. The kept rows are moved out, so
  // *commodities must not be read after this loop.
  common::commodity::ZVCommoditySlice on_sale;
  for (auto& row : *commodities) {
    if (row->SalingOnShop > 0) on_sale.push_back(std::move(row));
  }
  if (on_sale.empty()) return {};
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, on_sale, items, limit); err) {
    return InternalError(ctx, "getGroupCommoditiesItems", "handle commodities list err", err);
  }
  // Done after formatting because the formatter is not passed the join numbers; each item is
  // matched to its count by cid, not by position.
  for (MallCommodity& item : items) {
    *item.mutable_grouppurchaseinfo() = MallGroupPurchaseService->BuildGroupPurchaseInfo(
        static_cast<uint64_t>(item.cid()), joins.join_nums);
  }
  out = MakeShelf(messages::NewMessages(viewer.user_lang).GroupPurchaseTitle(),
                  Section::groupPurchase, std::move(items));
  return {};
}

}  // namespace mallsvc::business::service
