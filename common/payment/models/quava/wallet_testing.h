// Records for the wallet tables' tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "orm/types/decimal.h"

namespace mallsvc::common::payment::models::quava::testing {

// A decimal of `text`, which must parse.
inline orm::types::Decimal Dec(const char* text) {
  return orm::types::Decimal(*orm::types::DecimalNumber::Parse(text));
}

// A history entry of either package with every column set but `id` and `op`:
// uid 7, group "normal_personal", type "gold_normal", change "-12.50",
// balance "100", transaction "gift" 42 with `key`, subject "s", detail "{}",
// dateline 1700000000.
template <typename H>
H NewHistory(std::optional<std::string> key = "gift-42") {
  H h;
  h.UID = 7;
  h.AccountGroup = "normal_personal";
  h.AccountType = "gold_normal";
  h.BalanceChange = Dec("-12.50");
  h.Balance = Dec("100");
  h.TRXType = "gift";
  h.TRXID = 42;
  h.TRXUniqueKey = std::move(key);
  h.Subject = "s";
  h.Detail = "{}";
  h.Dateline = 1700000000;
  return h;
}

}  // namespace mallsvc::common::payment::models::quava::testing
