// The tables of the mall's main-database model package, in start-up order:
// the package's start-up, its schema test and its database tests take them
// from here.
#pragma once

#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/models/zorvan/zv_commodity_tag.h"

namespace mallsvc::models::zorvan {

// The tables between the combinations and the tags join in their place as
// they are modelled.
using Tables =
    orm::table::TableList<ZVCommodityTable, ZVCommodityBundleTable, ZVCommodityBundleConfigTable,
                          ZVCommodityChipTable, ZVCommodityCombinationTable, ZVCommodityTagTable>;

}  // namespace mallsvc::models::zorvan
