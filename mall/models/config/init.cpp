/*
 * Prepares the package's models by running the start-up of `Tables`.
 */
#include "mall/models/config/init.h"

#include "mall/models/config/tables.h"

namespace mallsvc::models::config {

void Init() { Tables::Init(); }

}  // namespace mallsvc::models::config
