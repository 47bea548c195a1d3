// Table model of `wallet_history` in the payment contract's model package:
// the same columns, keys and operations as the wallet model package's, made
// from the same templates with this package, so its record, caches and
// `ErrSyncFail` are its own.
//
//   WalletHistory h;  // not the wallet package's record
//   Error err = h.Insert(ctx, db, Columns::Infer());
#pragma once

#include "common/payment/models/quava/wallet_history.h"
#include "common/sdk/payment_sdk/models/quava/package.h"

namespace mallsvc::common::sdk::payment_sdk::models::quava {

using WalletHistory = payment::models::quava::WalletHistoryOf<Package>;
using WalletHistoryTable = payment::models::quava::WalletHistoryTableOf<Package>;

// The history entry with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<WalletHistoryTable> FindWalletHistory{};

// The package's tables, in start-up order.
using Tables = orm::table::TableList<WalletHistoryTable>;

}  // namespace mallsvc::common::sdk::payment_sdk::models::quava
