// Start-up of the payment contract's model package.
#pragma once

namespace mallsvc::common::sdk::payment_sdk::models::quava {

// Makes the package's `ErrSyncFail` and prepares the mappings and empty
// statement caches of its `wallet_history` model. Operations work without
// it; start-up calls it once.
void Init();

}  // namespace mallsvc::common::sdk::payment_sdk::models::quava
