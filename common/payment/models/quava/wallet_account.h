// Table model of `wallet_account`: one typed account of one user with its
// exact balance.
//
//   auto account = FindWalletAccount(ctx, db, id);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/payment/models/quava/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::payment::models::quava {

struct WalletAccountTable;

struct WalletAccount : orm::table::Row<WalletAccount, WalletAccountTable> {
  int64_t ID = 0;
  int64_t UID = 0;
  std::string Type;
  orm::types::Decimal Balance;
  int64_t ExpiringAt = 0;
  int64_t Dateline = 0;
  int64_t UpdatedAt = 0;
};

struct WalletAccountTable : orm::table::Table<WalletAccount, Package> {
  static constexpr std::string_view kTable = "wallet_account";
  static constexpr std::string_view kRecord = "WalletAccount";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID}, Column{"type", &T::Type},
      Column{"balance", &T::Balance}, Column{"expiring_at", &T::ExpiringAt},
      Column{"dateline", &T::Dateline}, Column{"updated_at", &T::UpdatedAt});
  static constexpr std::string_view kKey = "id";
};

// The account with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<WalletAccountTable> FindWalletAccount{};

}  // namespace mallsvc::common::payment::models::quava
