// The tables of the nobility model package, in start-up order.
#pragma once

#include "common/nobility/models/quava/user_nobility.h"

namespace mallsvc::common::nobility::models::quava {

using Tables = orm::table::TableList<UserNobilityTable>;

}  // namespace mallsvc::common::nobility::models::quava
