// The payment contract's model package: a model of `wallet_history` of its
// own beside the contract, apart from the wallet model package's
// (orm/table/package.h). Nothing in the service calls it.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::sdk::payment_sdk::models::quava {

// Error texts begin "quava: "; its `ErrSyncFail` is its own. No `NewQuery`.
struct Package final : orm::table::ModelPackage<Package, "quava", orm::table::kWithoutNewQuery> {};

}  // namespace mallsvc::common::sdk::payment_sdk::models::quava
