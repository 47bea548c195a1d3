/*
 * Forwards the package's start-up to the table list in tables.h.
 */
#include "common/commodity/models/zorvan/init.h"

#include "common/commodity/models/zorvan/tables.h"

namespace mallsvc::common::commodity::models::zorvan {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::commodity::models::zorvan
