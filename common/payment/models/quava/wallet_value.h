// Table model of `wallet_value`: what remains of one value entry of an
// account until it expires.
//
//   auto value = FindWalletValue(ctx, db, id);
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "common/payment/models/quava/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::payment::models::quava {

struct WalletValueTable;

struct WalletValue : orm::table::Row<WalletValue, WalletValueTable> {
  int64_t ID = 0;
  int64_t AccountID = 0;
  orm::types::Decimal BalanceRemained;
  int64_t ExpiringAt = 0;
  int64_t UpdatedAt = 0;
};

struct WalletValueTable : orm::table::Table<WalletValue, Package> {
  static constexpr std::string_view kTable = "wallet_value";
  static constexpr std::string_view kRecord = "WalletValue";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"account_id", &T::AccountID},
      Column{"balance_remained", &T::BalanceRemained}, Column{"expiring_at", &T::ExpiringAt},
      Column{"updated_at", &T::UpdatedAt});
  static constexpr std::string_view kKey = "id";
};

// The value entry with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<WalletValueTable> FindWalletValue{};

}  // namespace mallsvc::common::payment::models::quava
