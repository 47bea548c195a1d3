// Table model of `zv_user_commodity_spu`: the commodity groups that users own. Finds and writes
// only (no query type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

struct ZVUserCommoditySpuTable;

struct ZVUserCommoditySpu : orm::table::Row<ZVUserCommoditySpu, ZVUserCommoditySpuTable> {
  int64_t ID = 0;
  uint64_t UID = 0;
  uint64_t GroupID = 0;
  uint64_t PeriodEnd = 0;
  uint8_t InUse = 0;
  uint64_t Dateline = 0;
  uint64_t Updateline = 0;
  int64_t Num = 0;
  uint8_t IsDecorate = 0;
};

struct ZVUserCommoditySpuTable : orm::table::Table<ZVUserCommoditySpu, Package> {
  static constexpr std::string_view kTable = "zv_user_commodity_spu";
  static constexpr std::string_view kRecord = "ZVUserCommoditySpu";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"group_id", &T::GroupID, kDefault}, Column{"period_end", &T::PeriodEnd, kDefault},
      Column{"in_use", &T::InUse, kDefault}, Column{"dateline", &T::Dateline, kDefault},
      Column{"updateline", &T::Updateline, kDefault}, Column{"num", &T::Num, kDefault},
      Column{"is_decorate", &T::IsDecorate, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false, .all = false};
};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserCommoditySpuTable> FindZVUserCommoditySpu{};

}  // namespace mallsvc::common::commodity::models::zorvan
