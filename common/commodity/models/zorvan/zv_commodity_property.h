// Table model of `zv_commodity_property`: the shop settings of one commodity,
// keyed by its `cid` (set by the writer).
//
//   auto rows =
//   ZVCommodityProperties({ZVCommodityPropertyWhere[&ZVCommodityProperty::Cid].IN(cids)}).All(ctx,
//   db);
//
// The record and descriptor are templates over the model package and its
// operations: the mall's main-database package (mall/models/zorvan) makes its
// own model of the table, without the query type, from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

template <typename P, orm::table::Ops O>
struct ZVCommodityPropertyTableOf;

// The record of the model of package `P` with operations `O`.
template <typename P, orm::table::Ops O>
struct ZVCommodityPropertyOf
    : orm::table::Row<ZVCommodityPropertyOf<P, O>, ZVCommodityPropertyTableOf<P, O>> {
  uint64_t Cid = 0;
  int16_t DuctionRate = 0;
  int16_t DuctionLimitMin = 0;
  int16_t DuctionLimitMax = 0;
  std::optional<std::string> GrantWay;  // "buy", "activity", "popularity", ...; NULL counts as ""
  std::string GrantLimit;
  std::string GrantLimitRange;
  uint16_t Weight = 0;      // weight in shop lists; higher first
  uint8_t ShowOnPanel = 0;  // non-zero: listed in the gift panel
  uint64_t Dateline = 0;
  uint64_t Updateline = 0;
};

template <typename P, orm::table::Ops O>
struct ZVCommodityPropertyTableOf : orm::table::Table<ZVCommodityPropertyOf<P, O>, P> {
  using T = ZVCommodityPropertyOf<P, O>;
  static constexpr std::string_view kTable = "zv_commodity_property";
  static constexpr std::string_view kRecord = "ZVCommodityProperty";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::queries::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::queries::Column{"duction_rate", &T::DuctionRate, orm::table::kDefault},
      orm::queries::Column{"duction_limit_min", &T::DuctionLimitMin, orm::table::kDefault},
      orm::queries::Column{"duction_limit_max", &T::DuctionLimitMax, orm::table::kDefault},
      orm::queries::Column{"grant_way", &T::GrantWay},
      orm::queries::Column{"grant_limit", &T::GrantLimit},
      orm::queries::Column{"grant_limit_range", &T::GrantLimitRange},
      orm::queries::Column{"weight", &T::Weight, orm::table::kDefault},
      orm::queries::Column{"show_on_panel", &T::ShowOnPanel, orm::table::kDefault},
      orm::queries::Column{"dateline", &T::Dateline, orm::table::kDefault},
      orm::queries::Column{"updateline", &T::Updateline, orm::table::kDefault});
  static constexpr std::string_view kKey = "cid";
  static constexpr orm::table::Ops kOps = O;
};

// This package's model: the query type with `All`.
using ZVCommodityPropertyTable = ZVCommodityPropertyTableOf<Package, orm::table::Ops{}>;
using ZVCommodityProperty = ZVCommodityPropertyTable::Record;
using ZVCommodityPropertySlice = ZVCommodityProperty::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityPropertyTable> ZVCommodityPropertyWhere{};

// A query over zv_commodity_property: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityPropertyTable> ZVCommodityProperties{};

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityPropertyTable> FindZVCommodityProperty{};

}  // namespace mallsvc::common::commodity::models::zorvan
