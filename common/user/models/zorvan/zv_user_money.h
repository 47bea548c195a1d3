// Table model of `zv_user_money`: the balances of a user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

// The row's base names this type before its definition, and the table needs the complete row for
// its member pointers, so the declaration has to come first.
struct ZVUserMoneyTable;

struct ZVUserMoney : orm::table::Row<ZVUserMoney, ZVUserMoneyTable> {
  uint64_t UID = 0;
  // The amounts are signed, so a balance below zero can be held without wrapping.
  int64_t Money = 0;
  int64_t MoneyLock = 0;
  int64_t MoneyCash = 0;
  int64_t MoneyDebts = 0;
  int64_t MoneyOrder = 0;
  int64_t MoneyCashB = 0;
  int64_t MoneyOrderB = 0;
  int64_t MoneyB = 0;
  int64_t GoldCoin = 0;
};

struct ZVUserMoneyTable : orm::table::Table<ZVUserMoney, Package> {
  static constexpr std::string_view kTable = "zv_user_money";
  static constexpr std::string_view kRecord = "ZVUserMoney";
  // All nine amounts have the same type, so swapping, say, `money_cash_b` and `money_order_b`
  // would compile and silently exchange two balances. Check each name against its member when
  // editing.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"money", &T::Money, kDefault},
      Column{"money_lock", &T::MoneyLock, kDefault}, Column{"money_cash", &T::MoneyCash, kDefault},
      Column{"money_debts", &T::MoneyDebts, kDefault},
      Column{"money_order", &T::MoneyOrder, kDefault},
      Column{"money_cash_b", &T::MoneyCashB, kDefault},
      Column{"money_order_b", &T::MoneyOrderB, kDefault}, Column{"money_b", &T::MoneyB, kDefault},
      Column{"gold_coin", &T::GoldCoin, kDefault});
  // The user id is itself the key, so a user has at most one row of balances.
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

using ZVUserMoneyHook = ZVUserMoney::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserMoneyTable> FindZVUserMoney{};

}  // namespace mallsvc::common::user::models::zorvan
