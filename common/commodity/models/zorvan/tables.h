// The tables of the shared commodity module's main-database model package, in
// start-up order: the package's start-up, its schema test and its database
// tests take them from here.
#pragma once

#include "common/commodity/models/zorvan/zv_commodity.h"
#include "common/commodity/models/zorvan/zv_commodity_discount.h"
#include "common/commodity/models/zorvan/zv_commodity_property.h"
#include "common/commodity/models/zorvan/zv_gift.h"
#include "common/commodity/models/zorvan/zv_user_commodity.h"
#include "common/commodity/models/zorvan/zv_user_commodity_record.h"
#include "common/commodity/models/zorvan/zv_user_commodity_spu.h"

namespace mallsvc::common::commodity::models::zorvan {

using Tables = orm::table::TableList<ZVCommodityTable, ZVCommodityDiscountTable,
                                     ZVCommodityPropertyTable, ZVGiftTable, ZVUserCommodityTable,
                                     ZVUserCommodityRecordTable, ZVUserCommoditySpuTable>;

}  // namespace mallsvc::common::commodity::models::zorvan
