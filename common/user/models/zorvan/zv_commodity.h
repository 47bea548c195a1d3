// Table model of `zv_commodity`: the commodity catalogue, as the user tables see
// it: a narrow view of the shared commodity record that reads the first 48
// columns of the table, with no query type.
//
//   auto row = FindZVCommodity(ctx, db, cid);
#pragma once

#include "common/commodity/models/zorvan/zv_commodity.h"
#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

using ZVCommodityTable =
    common::commodity::models::zorvan::ZVCommodityTableOf<Package, orm::table::Ops{.query = false},
                                                          48>;
using ZVCommodity = ZVCommodityTable::Record;

using ZVCommodityHook = ZVCommodity::Hook;

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::common::user::models::zorvan
