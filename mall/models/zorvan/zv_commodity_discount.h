// Table model of `zv_commodity_discount`: the price of one commodity while one
// discount activity runs; this package's own model (own caches, `All`) of the
// shape that the shared commodity module's file gives.
//
//   auto rows = ZVCommodityDiscounts({ZVCommodityDiscountWhere.ActiveID.IN(ids)}).All(ctx, db);
#pragma once

#include <string_view>

#include "common/commodity/models/zorvan/zv_commodity_discount.h"
#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

using ZVCommodityDiscountTable =
    common::commodity::models::zorvan::ZVCommodityDiscountTableOf<Package, orm::table::Ops{}>;
using ZVCommodityDiscount = ZVCommodityDiscountTable::Record;
using ZVCommodityDiscountSlice = ZVCommodityDiscount::Slice;

struct zvCommodityDiscountWhere {
  using T = ZVCommodityDiscount;
  static constexpr auto ID = orm::table::WhereOf(&T::ID);
  static constexpr auto Cid = orm::table::WhereOf(&T::Cid);
  static constexpr auto ActiveID = orm::table::WhereOf(&T::ActiveID);
  static constexpr auto AppID = orm::table::WhereOf(&T::AppID);
  static constexpr auto Weight = orm::table::WhereOf(&T::Weight);
  static constexpr auto DiscountPrice = orm::table::WhereOf(&T::DiscountPrice);
  static constexpr auto CreatedAt = orm::table::WhereOf(&T::CreatedAt);
  static constexpr auto UpdatedAt = orm::table::WhereOf(&T::UpdatedAt);
};
inline constexpr zvCommodityDiscountWhere ZVCommodityDiscountWhere{};

// A query over zv_commodity_discount: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityDiscountTable> ZVCommodityDiscounts{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityDiscountTable> FindZVCommodityDiscount{};

}  // namespace mallsvc::models::zorvan
