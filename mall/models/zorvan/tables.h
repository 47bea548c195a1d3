// The tables of the mall's main-database model package, in start-up order:
// the package's start-up, its schema test and its database tests take them
// from here.
#pragma once

#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/models/zorvan/zv_commodity_discount.h"
#include "mall/models/zorvan/zv_commodity_limit_activity.h"
#include "mall/models/zorvan/zv_commodity_property.h"
#include "mall/models/zorvan/zv_commodity_purchase_order.h"
#include "mall/models/zorvan/zv_commodity_purchase_order_content.h"
#include "mall/models/zorvan/zv_commodity_recommend.h"
#include "mall/models/zorvan/zv_commodity_tag.h"

namespace mallsvc::models::zorvan {

// In the order of the package's files.
using Tables = orm::table::TableList<
    ZVCommodityTable, ZVCommodityBundleTable, ZVCommodityBundleConfigTable, ZVCommodityChipTable,
    ZVCommodityCombinationTable, ZVCommodityDiscountTable, ZVCommodityLimitActivityTable,
    ZVCommodityPropertyTable, ZVCommodityPurchaseOrderTable, ZVCommodityPurchaseOrderContentTable,
    ZVCommodityRecommendTable, ZVCommodityTagTable>;

}  // namespace mallsvc::models::zorvan
