// Table model of `wallet_history`: one balance change of one account.
//
// The payment contract's model package (common/sdk/payment_sdk/models/quava)
// keeps a second, separate model of the same table: both packages make their
// record and descriptor from the templates here with their own package, so
// the two records are distinct types with their own caches and errors.
//
//   WalletHistory h;  // ... every field set, TRXUniqueKey present
//   Error err = h.Upsert(ctx, db, Columns::Infer(), Columns::Infer());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/payment/models/quava/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::payment::models::quava {

template <typename P>
struct WalletHistoryTableOf;

// The record of `wallet_history` in package P.
template <typename P>
struct WalletHistoryOf : orm::table::Row<WalletHistoryOf<P>, WalletHistoryTableOf<P>> {
  int64_t ID = 0;
  int64_t UID = 0;
  std::optional<std::string> AccountGroup;
  std::string AccountType;
  std::string Op;  // empty: the column's default is stored and read back
  orm::types::Decimal BalanceChange;
  orm::types::Decimal Balance;
  std::string TRXType;
  int64_t TRXID = 0;
  std::optional<std::string> TRXUniqueKey;  // present (even empty): an upsert can meet it
  std::string Subject;
  std::string Detail;
  int64_t Dateline = 0;
};

// The descriptor of `wallet_history` in package P.
template <typename P>
struct WalletHistoryTableOf : orm::table::Table<WalletHistoryOf<P>, P> {
  using T = WalletHistoryOf<P>;
  static constexpr std::string_view kTable = "wallet_history";
  static constexpr std::string_view kRecord = "WalletHistory";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault}, orm::table::Column{"uid", &T::UID},
      orm::table::Column{"account_group", &T::AccountGroup},
      orm::table::Column{"account_type", &T::AccountType},
      orm::table::Column{"op", &T::Op, orm::table::kDefault},
      orm::table::Column{"balance_change", &T::BalanceChange},
      orm::table::Column{"balance", &T::Balance}, orm::table::Column{"trx_type", &T::TRXType},
      orm::table::Column{"trx_id", &T::TRXID},
      orm::table::Column{"trx_unique_key", &T::TRXUniqueKey},
      orm::table::Column{"subject", &T::Subject}, orm::table::Column{"detail", &T::Detail},
      orm::table::Column{"dateline", &T::Dateline});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 2> kUnique{"id", "trx_unique_key"};
};

using WalletHistory = WalletHistoryOf<Package>;
using WalletHistoryTable = WalletHistoryTableOf<Package>;

// The history entry with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<WalletHistoryTable> FindWalletHistory{};

}  // namespace mallsvc::common::payment::models::quava
