// Table model of `zv_commodity_combination`: the commodities that can be had for chips (how many
// chips of which category and level, where and when).
//
//   auto rows =
//   ZVCommodityCombinations({ZVCommodityCombinationWhere[&ZVCommodityCombination::BeginTime].LT(now),
//                                         ZVCommodityCombinationWhere[&ZVCommodityCombination::EndTime].GT(now)}).All(ctx,
//                                         db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityCombinationTable;

struct ZVCommodityCombination
    : orm::table::Row<ZVCommodityCombination, ZVCommodityCombinationTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;  // the commodity that the chips buy
  uint8_t ChipCategory = 0;
  uint8_t ChipLevel = 0;
  uint64_t Num = 0;  // number of chips asked
  uint64_t BeginTime = 0;
  uint64_t EndTime = 0;
  uint64_t CreateTime = 0;
  std::string Bigarea;  // comma-separated big-area codes
  uint64_t UpdateTime = 0;
};

struct ZVCommodityCombinationTable : orm::table::Table<ZVCommodityCombination, Package> {
  static constexpr std::string_view kTable = "zv_commodity_combination";
  static constexpr std::string_view kRecord = "ZVCommodityCombination";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"cid", &T::Cid, kDefault},
      Column{"chip_category", &T::ChipCategory, kDefault},
      Column{"chip_level", &T::ChipLevel, kDefault}, Column{"num", &T::Num, kDefault},
      Column{"begin_time", &T::BeginTime}, Column{"end_time", &T::EndTime},
      Column{"create_time", &T::CreateTime, kDefault}, Column{"bigarea", &T::Bigarea},
      Column{"update_time", &T::UpdateTime, kDefault});
  static constexpr std::string_view kKey = "id";
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityCombinationTable> ZVCommodityCombinationWhere{};

// A query over zv_commodity_combination: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityCombinationTable>
    ZVCommodityCombinations{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityCombinationTable> FindZVCommodityCombination{};

}  // namespace mallsvc::models::zorvan
