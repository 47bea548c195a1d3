// Table model of `zv_commodity_chip`: the chip commodities, which serve as the price of other
// commodities.
//
//   auto chips = ZVCommodityChips().All(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityChipTable;

struct ZVCommodityChip : orm::table::Row<ZVCommodityChip, ZVCommodityChipTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;  // the chip commodity; unique in the table
  uint64_t GroupID = 0;
  uint8_t Category = 0;
  uint8_t Level = 0;
  uint8_t IsPermanent = 0;
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;
};

struct ZVCommodityChipTable : orm::table::Table<ZVCommodityChip, Package> {
  static constexpr std::string_view kTable = "zv_commodity_chip";
  static constexpr std::string_view kRecord = "ZVCommodityChip";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"cid", &T::Cid, kDefault},
      Column{"group_id", &T::GroupID, kDefault}, Column{"category", &T::Category, kDefault},
      Column{"level", &T::Level, kDefault}, Column{"is_permanent", &T::IsPermanent, kDefault},
      Column{"create_time", &T::CreateTime, kDefault},
      Column{"update_time", &T::UpdateTime, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 2> kUnique{"id", "cid"};
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityChipTable> ZVCommodityChipWhere{};

// A query over zv_commodity_chip: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityChipTable> ZVCommodityChips{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityChipTable> FindZVCommodityChip{};

}  // namespace mallsvc::models::zorvan
