// The tables of the wallet model package, in start-up order: the package's
// start-up, its schema test and its database tests take them from here.
#pragma once

#include "common/payment/models/quava/wallet_account.h"
#include "common/payment/models/quava/wallet_history.h"
#include "common/payment/models/quava/wallet_value.h"

namespace mallsvc::common::payment::models::quava {

using Tables = orm::table::TableList<WalletAccountTable, WalletHistoryTable, WalletValueTable>;

}  // namespace mallsvc::common::payment::models::quava
