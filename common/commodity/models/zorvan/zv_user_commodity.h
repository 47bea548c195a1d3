// Table model of `zv_user_commodity`: the items that users own. Finds and writes only (no
// query type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

struct ZVUserCommodityTable;

struct ZVUserCommodity : orm::table::Row<ZVUserCommodity, ZVUserCommodityTable> {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t Cid = 0;
  int8_t State = 0;
  int64_t Num = 0;
  int64_t PeriodEnd = 0;
  int8_t Used = 0;
  int8_t InUse = 0;
  int64_t Dateline = 0;
};

struct ZVUserCommodityTable : orm::table::Table<ZVUserCommodity, Package> {
  static constexpr std::string_view kTable = "zv_user_commodity";
  static constexpr std::string_view kRecord = "ZVUserCommodity";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"cid", &T::Cid, kDefault}, Column{"state", &T::State, kDefault},
      Column{"num", &T::Num, kDefault}, Column{"period_end", &T::PeriodEnd, kDefault},
      Column{"used", &T::Used, kDefault}, Column{"in_use", &T::InUse, kDefault},
      Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false, .all = false};
};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserCommodityTable> FindZVUserCommodity{};

}  // namespace mallsvc::common::commodity::models::zorvan
