// Start-up of the wallet model package.
#pragma once

namespace mallsvc::common::payment::models::quava {

// Makes the package's `ErrSyncFail` and prepares each table's mappings and
// empty statement caches (wallet_account, wallet_history, wallet_value).
// Operations work without it; start-up calls it once.
void Init();

}  // namespace mallsvc::common::payment::models::quava
