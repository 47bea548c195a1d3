// Table model of `rqf_activity_discount`: the discount activities, each of one
// big area (`big_area`, one code) with a validity window and a status.
//
// The record and descriptor are templates over the model package and its
// operations: the mall's configuration-database package (mall/models/config)
// makes its own model of the table, with the query type, from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/config/package.h"

namespace mallsvc::common::commodity::models::config {

template <typename P, orm::table::Ops O>
struct RQFActivityDiscountTableOf;

// The record of the model of package `P` with operations `O`.
template <typename P, orm::table::Ops O>
struct RQFActivityDiscountOf
    : orm::table::Row<RQFActivityDiscountOf<P, O>, RQFActivityDiscountTableOf<P, O>> {
  uint64_t ID = 0;
  std::string Name;
  std::string BigArea;    // the one big-area code ("en", "ar", ...)
  int8_t Status = 0;      // 1: in force
  int64_t BeginTime = 0;  // Unix seconds
  int64_t EndTime = 0;    // Unix seconds
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
};

template <typename P, orm::table::Ops O>
struct RQFActivityDiscountTableOf : orm::table::Table<RQFActivityDiscountOf<P, O>, P> {
  using T = RQFActivityDiscountOf<P, O>;
  static constexpr std::string_view kTable = "rqf_activity_discount";
  static constexpr std::string_view kRecord = "RQFActivityDiscount";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::queries::Column{"id", &T::ID, orm::table::kDefault},
      orm::queries::Column{"name", &T::Name}, orm::queries::Column{"big_area", &T::BigArea},
      orm::queries::Column{"status", &T::Status, orm::table::kDefault},
      orm::queries::Column{"begin_time", &T::BeginTime},
      orm::queries::Column{"end_time", &T::EndTime},
      orm::queries::Column{"create_time", &T::CreateTime},
      orm::queries::Column{"update_time", &T::UpdateTime});
  static constexpr std::string_view kKey = "id";
  static constexpr orm::table::Ops kOps = O;
};

// This package's model: finds and writes only.
using RQFActivityDiscountTable =
    RQFActivityDiscountTableOf<Package, orm::table::Ops{.query = false, .all = false}>;
using RQFActivityDiscount = RQFActivityDiscountTable::Record;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<RQFActivityDiscountTable> FindRQFActivityDiscount{};

}  // namespace mallsvc::common::commodity::models::config
