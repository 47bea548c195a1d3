// Table model of `zv_commodity_bundle`: the offers of bundles (a bundle commodity sold in a big
// area at a price during a window).
//
//   auto offers = ZVCommodityBundles({ZVCommodityBundleWhere[&ZVCommodityBundle::Cid].EQ(cid),
//                                     ZVCommodityBundleWhere[&ZVCommodityBundle::Bigarea].EQ(area)}).All(ctx,
//                                     db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityBundleTable;

struct ZVCommodityBundle : orm::table::Row<ZVCommodityBundle, ZVCommodityBundleTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;        // the bundle commodity
  std::string Bigarea;     // big-area code of the offer
  int64_t Price = 0;       // stored price (shown divided by 5)
  uint64_t BeginTime = 0;  // window start, Unix seconds
  uint64_t EndTime = 0;    // window end, Unix seconds
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;
};

using ZVCommodityBundleSlice = orm::table::RecordSlice<ZVCommodityBundleTable>;

struct ZVCommodityBundleTable : orm::table::Table<ZVCommodityBundle, Package> {
  static constexpr std::string_view kTable = "zv_commodity_bundle";
  static constexpr std::string_view kRecord = "ZVCommodityBundle";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"cid", &T::Cid, kDefault},
      Column{"bigarea", &T::Bigarea}, Column{"price", &T::Price, kDefault},
      Column{"begin_time", &T::BeginTime}, Column{"end_time", &T::EndTime},
      Column{"create_time", &T::CreateTime, kDefault},
      Column{"update_time", &T::UpdateTime, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.slice = true};
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityBundleTable> ZVCommodityBundleWhere{};

// A query over zv_commodity_bundle: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityBundleTable> ZVCommodityBundles{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityBundleTable> FindZVCommodityBundle{};

}  // namespace mallsvc::models::zorvan
