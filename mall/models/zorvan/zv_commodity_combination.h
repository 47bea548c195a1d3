// Table model of `zv_commodity_combination`: the commodities that can be had for chips (how many
// chips of which category and level, where and when).
//
//   auto rows = ZVCommodityCombinations({ZVCommodityCombinationWhere.BeginTime.LT(now),
//                                         ZVCommodityCombinationWhere.EndTime.GT(now)}).All(ctx,
//                                         db);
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

struct ZVCommodityCombinationTable;
using zvCommodityCombinationR = orm::table::RelationHolder<ZVCommodityCombinationTable>;
using zvCommodityCombinationL = orm::table::Loader<ZVCommodityCombinationTable>;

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

  std::shared_ptr<zvCommodityCombinationR> R;
  zvCommodityCombinationL L;
};

struct ZVCommodityCombinationTable {
  using Record = ZVCommodityCombination;
  using Package = zorvan::Package;
  using T = ZVCommodityCombination;
  static constexpr std::string_view kTable = "zv_commodity_combination";
  static constexpr std::string_view kRecord = "ZVCommodityCombination";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault},
      orm::table::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::table::Column{"chip_category", &T::ChipCategory, orm::table::kDefault},
      orm::table::Column{"chip_level", &T::ChipLevel, orm::table::kDefault},
      orm::table::Column{"num", &T::Num, orm::table::kDefault},
      orm::table::Column{"begin_time", &T::BeginTime}, orm::table::Column{"end_time", &T::EndTime},
      orm::table::Column{"create_time", &T::CreateTime, orm::table::kDefault},
      orm::table::Column{"bigarea", &T::Bigarea},
      orm::table::Column{"update_time", &T::UpdateTime, orm::table::kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
};

using ZVCommodityCombinationModel = orm::table::TableModel<ZVCommodityCombinationTable>;
using ZVCommodityCombinationSlice = ZVCommodityCombinationModel::Slice;
using zvCommodityCombinationQuery = ZVCommodityCombinationModel::Query;
using ZVCommodityCombinationHook = ZVCommodityCombinationModel::Hook;

struct zvCommodityCombinationWhere {
  using W = ZVCommodityCombinationTable;
  whereHelperuint ID = orm::table::WhereOf<W>(&ZVCommodityCombination::ID);
  whereHelperuint Cid = orm::table::WhereOf<W>(&ZVCommodityCombination::Cid);
  whereHelperuint8 ChipCategory = orm::table::WhereOf<W>(&ZVCommodityCombination::ChipCategory);
  whereHelperuint8 ChipLevel = orm::table::WhereOf<W>(&ZVCommodityCombination::ChipLevel);
  whereHelperuint Num = orm::table::WhereOf<W>(&ZVCommodityCombination::Num);
  whereHelperuint BeginTime = orm::table::WhereOf<W>(&ZVCommodityCombination::BeginTime);
  whereHelperuint EndTime = orm::table::WhereOf<W>(&ZVCommodityCombination::EndTime);
  whereHelperuint CreateTime = orm::table::WhereOf<W>(&ZVCommodityCombination::CreateTime);
  whereHelperstring Bigarea = orm::table::WhereOf<W>(&ZVCommodityCombination::Bigarea);
  whereHelperuint UpdateTime = orm::table::WhereOf<W>(&ZVCommodityCombination::UpdateTime);
};
inline constexpr zvCommodityCombinationWhere ZVCommodityCombinationWhere{};

// A query over zv_commodity_combination: `mods` in order, then FROM the table.
inline zvCommodityCombinationQuery ZVCommodityCombinations(
    std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityCombinationModel::NewQuery(std::move(mods));
}

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodityCombination>> FindZVCommodityCombination(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t id,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityCombinationModel::Find(ctx, exec, id, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityCombinationTable>;
