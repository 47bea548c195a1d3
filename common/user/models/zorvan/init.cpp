/*
 * Keeps callers of Init() from having to include the table definitions.
 */
#include "common/user/models/zorvan/init.h"

#include "common/user/models/zorvan/tables.h"

namespace mallsvc::common::user::models::zorvan {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::user::models::zorvan
