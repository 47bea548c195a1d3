// Table model of `rqf_group_purchase_commodity`: the commodities offered for
// group purchase, at most one row per commodity (`cid` is unique), with the
// big areas of the offer as codes joined by ",".
//
//   auto rows = RQFGroupPurchaseCommodities(RunningGroupPurchaseCommodities(area, now)).All(ctx,
//   db);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/config/package.h"

namespace mallsvc::models::config {

struct RQFGroupPurchaseCommodityTable;

struct RQFGroupPurchaseCommodity
    : orm::table::Row<RQFGroupPurchaseCommodity, RQFGroupPurchaseCommodityTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;
  std::string BigArea;     // big-area codes joined by ","
  uint8_t Deleted = 0;     // 0: in force
  uint64_t BeginTime = 0;  // Unix seconds
  uint64_t EndTime = 0;    // Unix seconds
  std::string Extra;       // free text
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
};

struct RQFGroupPurchaseCommodityTable : orm::table::Table<RQFGroupPurchaseCommodity, Package> {
  static constexpr std::string_view kTable = "rqf_group_purchase_commodity";
  static constexpr std::string_view kRecord = "RQFGroupPurchaseCommodity";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"cid", &T::Cid, kDefault},
      Column{"big_area", &T::BigArea}, Column{"deleted", &T::Deleted, kDefault},
      Column{"begin_time", &T::BeginTime, kDefault}, Column{"end_time", &T::EndTime, kDefault},
      Column{"extra", &T::Extra}, Column{"create_time", &T::CreateTime, kDefault},
      Column{"update_time", &T::UpdateTime, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 2> kUnique{"id", "cid"};
};

using RQFGroupPurchaseCommoditySlice = RQFGroupPurchaseCommodity::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<RQFGroupPurchaseCommodityTable>
    RQFGroupPurchaseCommodityWhere{};

// The plain column names, one per column, by record member, for select
// lists, orders and whitelists.
inline constexpr orm::table::ColumnNames<RQFGroupPurchaseCommodityTable>
    RQFGroupPurchaseCommodityColumns{};

// A query over rqf_group_purchase_commodity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<RQFGroupPurchaseCommodityTable>
    RQFGroupPurchaseCommodities{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<RQFGroupPurchaseCommodityTable> FindRQFGroupPurchaseCommodity{};

// The query of the offers of big area `area` running at `now` (Unix seconds),
// selecting `cid` and `extra` only: begin_time < now < end_time (both
// strict), `area` one whole member of the comma-separated `big_area` (no
// trimming; the code is a statement argument), deleted = 0; run it with `All`.
inline std::vector<orm::queries::qm::QueryMod> RunningGroupPurchaseCommodities(
    std::string_view area, uint64_t now) {
  using T = RQFGroupPurchaseCommodity;
  constexpr const auto& C = RQFGroupPurchaseCommodityColumns;
  constexpr const auto& W = RQFGroupPurchaseCommodityWhere;
  namespace qm = orm::queries::qm;
  return {qm::Select(C[&T::Cid], C[&T::Extra]), W[&T::BeginTime].LT(now), W[&T::EndTime].GT(now),
          qm::Where("FIND_IN_SET(?, big_area)", std::string(area)), W[&T::Deleted].EQ(0)};
}

}  // namespace mallsvc::models::config
