/*
 * Hands start-up to the table list, which prepares the tables it names.
 */
#include "common/nobility/models/quava/init.h"

#include "common/nobility/models/quava/tables.h"

namespace mallsvc::common::nobility::models::quava {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::nobility::models::quava
