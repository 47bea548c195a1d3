// Table model of `zv_commodity_property`: the shop settings of one commodity;
// this package's own model (own caches, finds and writes only) of the shape
// that the shared commodity module's file gives. Reads go through the shared
// module's model.
#pragma once

#include <string_view>

#include "common/commodity/models/zorvan/zv_commodity_property.h"
#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

using ZVCommodityPropertyTable = common::commodity::models::zorvan::ZVCommodityPropertyTableOf<
    Package, orm::table::Ops{.query = false, .all = false}>;
using ZVCommodityProperty = ZVCommodityPropertyTable::Record;

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityPropertyTable> FindZVCommodityProperty{};

}  // namespace mallsvc::models::zorvan
