// Table model of `zv_commodity`: the commodity catalogue of the shop, one row
// per commodity; this package's own model (own caches, `All`, no list
// operations) of the shape that the shared commodity module's file gives.
//
//   auto rows = ZVCommodities({ZVCommodityWhere[&ZVCommodity::Cid].IN(cids)}).All(ctx, db);
#pragma once

#include <string_view>

#include "common/commodity/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

using ZVCommodityTable =
    common::commodity::models::zorvan::ZVCommodityTableOf<Package, orm::table::Ops{}>;
using ZVCommodity = ZVCommodityTable::Record;
using ZVCommoditySlice = ZVCommodity::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityTable> ZVCommodityWhere{};

// A query over zv_commodity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityTable> ZVCommodities{};

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::models::zorvan
