// Table model of `zv_commodity_discount`: the price of one commodity while one
// discount activity runs; this package's own model (own caches, `All`) of the
// shape that the shared commodity module's file gives.
//
//   auto rows =
//   ZVCommodityDiscounts({ZVCommodityDiscountWhere[&ZVCommodityDiscount::ActiveID].IN(ids)}).All(ctx,
//   db);
#pragma once

#include <string_view>

#include "common/commodity/models/zorvan/zv_commodity_discount.h"
#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

using ZVCommodityDiscountTable =
    common::commodity::models::zorvan::ZVCommodityDiscountTableOf<Package, orm::table::Ops{}>;
using ZVCommodityDiscount = ZVCommodityDiscountTable::Record;
using ZVCommodityDiscountSlice = ZVCommodityDiscount::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityDiscountTable> ZVCommodityDiscountWhere{};

// A query over zv_commodity_discount: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityDiscountTable> ZVCommodityDiscounts{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityDiscountTable> FindZVCommodityDiscount{};

}  // namespace mallsvc::models::zorvan
