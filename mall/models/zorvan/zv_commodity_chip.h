// Table model of `zv_commodity_chip`: the chip commodities, which serve as the price of other
// commodities.
//
//   auto chips = ZVCommodityChips().All(ctx, db);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"
#include "orm/table/json.h"
#include "orm/table/table_model.h"
#include "orm/table/where_helper.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityChipTable;
using zvCommodityChipR = orm::table::RelationHolder<ZVCommodityChipTable>;
using zvCommodityChipL = orm::table::Loader<ZVCommodityChipTable>;

struct ZVCommodityChip : orm::table::Row<ZVCommodityChip, ZVCommodityChipTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;  // the chip commodity; unique in the table
  uint64_t GroupID = 0;
  uint8_t Category = 0;
  uint8_t Level = 0;
  uint8_t IsPermanent = 0;
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;

  std::shared_ptr<zvCommodityChipR> R;
  zvCommodityChipL L;
};

struct ZVCommodityChipTable {
  using Record = ZVCommodityChip;
  using Package = zorvan::Package;
  using T = ZVCommodityChip;
  static constexpr std::string_view kTable = "zv_commodity_chip";
  static constexpr std::string_view kRecord = "ZVCommodityChip";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault},
      orm::table::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::table::Column{"group_id", &T::GroupID, orm::table::kDefault},
      orm::table::Column{"category", &T::Category, orm::table::kDefault},
      orm::table::Column{"level", &T::Level, orm::table::kDefault},
      orm::table::Column{"is_permanent", &T::IsPermanent, orm::table::kDefault},
      orm::table::Column{"create_time", &T::CreateTime, orm::table::kDefault},
      orm::table::Column{"update_time", &T::UpdateTime, orm::table::kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 2> kUnique{"id", "cid"};
};

using ZVCommodityChipModel = orm::table::TableModel<ZVCommodityChipTable>;
using ZVCommodityChipSlice = ZVCommodityChipModel::Slice;
using zvCommodityChipQuery = ZVCommodityChipModel::Query;
using ZVCommodityChipHook = ZVCommodityChipModel::Hook;

struct zvCommodityChipWhere {
  using W = ZVCommodityChipTable;
  whereHelperuint ID = orm::table::WhereOf<W>(&ZVCommodityChip::ID);
  whereHelperuint Cid = orm::table::WhereOf<W>(&ZVCommodityChip::Cid);
  whereHelperuint GroupID = orm::table::WhereOf<W>(&ZVCommodityChip::GroupID);
  whereHelperuint8 Category = orm::table::WhereOf<W>(&ZVCommodityChip::Category);
  whereHelperuint8 Level = orm::table::WhereOf<W>(&ZVCommodityChip::Level);
  whereHelperuint8 IsPermanent = orm::table::WhereOf<W>(&ZVCommodityChip::IsPermanent);
  whereHelperuint CreateTime = orm::table::WhereOf<W>(&ZVCommodityChip::CreateTime);
  whereHelperuint UpdateTime = orm::table::WhereOf<W>(&ZVCommodityChip::UpdateTime);
};
inline constexpr zvCommodityChipWhere ZVCommodityChipWhere{};

// A query over zv_commodity_chip: `mods` in order, then FROM the table.
inline zvCommodityChipQuery ZVCommodityChips(std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityChipModel::NewQuery(std::move(mods));
}

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodityChip>> FindZVCommodityChip(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t id,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityChipModel::Find(ctx, exec, id, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityChipTable>;
