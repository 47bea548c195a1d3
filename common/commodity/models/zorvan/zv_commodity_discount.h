// Table model of `zv_commodity_discount`: the price of one commodity (`cid`)
// while one discount activity (`active_id`, an `id` of the configuration
// database's `rqf_activity_discount`) runs. A commodity may have several rows.
//
// The record and descriptor are templates over the model package and its
// operations: the mall's main-database package (mall/models/zorvan) makes its
// own model of the table, with the query type, from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

template <typename P, orm::table::Ops O>
struct ZVCommodityDiscountTableOf;

// The record of the model of package `P` with operations `O`.
template <typename P, orm::table::Ops O>
struct ZVCommodityDiscountOf
    : orm::table::Row<ZVCommodityDiscountOf<P, O>, ZVCommodityDiscountTableOf<P, O>> {
  uint64_t ID = 0;
  int64_t Cid = 0;
  int64_t ActiveID = 0;
  int16_t AppID = 0;
  int16_t Weight = 0;
  int64_t DiscountPrice = 0;  // price while the activity runs, in stored units
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

template <typename P, orm::table::Ops O>
struct ZVCommodityDiscountTableOf : orm::table::Table<ZVCommodityDiscountOf<P, O>, P> {
  using T = ZVCommodityDiscountOf<P, O>;
  static constexpr std::string_view kTable = "zv_commodity_discount";
  static constexpr std::string_view kRecord = "ZVCommodityDiscount";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::queries::Column{"id", &T::ID, orm::table::kDefault},
      orm::queries::Column{"cid", &T::Cid}, orm::queries::Column{"active_id", &T::ActiveID},
      orm::queries::Column{"app_id", &T::AppID, orm::table::kDefault},
      orm::queries::Column{"weight", &T::Weight},
      orm::queries::Column{"discount_price", &T::DiscountPrice, orm::table::kDefault},
      orm::queries::Column{"created_at", &T::CreatedAt},
      orm::queries::Column{"updated_at", &T::UpdatedAt});
  static constexpr std::string_view kKey = "id";
  static constexpr orm::table::Ops kOps = O;
};

// This package's model: finds and writes only.
using ZVCommodityDiscountTable =
    ZVCommodityDiscountTableOf<Package, orm::table::Ops{.query = false, .all = false}>;
using ZVCommodityDiscount = ZVCommodityDiscountTable::Record;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityDiscountTable> FindZVCommodityDiscount{};

}  // namespace mallsvc::common::commodity::models::zorvan
