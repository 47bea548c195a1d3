/*
 * Implements the package's start-up call by passing it on to `Tables::Init`.
 */
#include "common/sdk/payment_sdk/models/quava/init.h"

#include "common/sdk/payment_sdk/models/quava/wallet_history.h"

namespace mallsvc::common::sdk::payment_sdk::models::quava {

void Init() { Tables::Init(); }

}  // namespace mallsvc::common::sdk::payment_sdk::models::quava
