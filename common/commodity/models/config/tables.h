// The tables of the shared commodity module's configuration-database model
// package, in start-up order.
#pragma once

#include "common/commodity/models/config/rqf_activity_discount.h"

namespace mallsvc::common::commodity::models::config {

using Tables = orm::table::TableList<RQFActivityDiscountTable>;

}  // namespace mallsvc::common::commodity::models::config
