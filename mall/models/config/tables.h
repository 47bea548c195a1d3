// The tables of the mall's configuration-database model package, in start-up
// order: the package's start-up, its schema test and its database tests take
// them from here.
#pragma once

#include "mall/models/config/rqf_activity_discount.h"
#include "mall/models/config/rqf_group_purchase_commodity.h"

namespace mallsvc::models::config {

using Tables = orm::table::TableList<RQFActivityDiscountTable, RQFGroupPurchaseCommodityTable>;

}  // namespace mallsvc::models::config
