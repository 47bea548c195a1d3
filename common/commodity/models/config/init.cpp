/*
 * Passes the package's start-up on to its list of tables.
 */
#include "common/commodity/models/config/init.h"

#include "common/commodity/models/config/tables.h"

namespace mallsvc::common::commodity::models::config {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::commodity::models::config
