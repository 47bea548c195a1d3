/*
 * Hands start-up to the table list, which covers the three wallet tables.
 */
#include "common/payment/models/quava/init.h"

#include "common/payment/models/quava/tables.h"

namespace mallsvc::common::payment::models::quava {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::payment::models::quava
