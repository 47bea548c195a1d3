// Table model of `zv_commodity_bundle_config`: the items of bundles (which commodity, how many, in
// which order).
//
//   auto items = ZVCommodityBundleConfigs(MembersOfOffers({offer_id})).All(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityBundleConfigTable;

struct ZVCommodityBundleConfig
    : orm::table::Row<ZVCommodityBundleConfig, ZVCommodityBundleConfigTable> {
  uint64_t ID = 0;
  uint64_t BundleID = 0;  // the offer (id of zv_commodity_bundle)
  uint64_t Cid = 0;       // the item commodity
  uint64_t Num = 0;       // how many of the item
  int16_t Weight = 0;     // order of the items, highest first
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;
};

// A list of member rows.
using ZVCommodityBundleConfigSlice = orm::table::RecordSlice<ZVCommodityBundleConfigTable>;

struct ZVCommodityBundleConfigTable : orm::table::Table<ZVCommodityBundleConfig, Package> {
  static constexpr std::string_view kTable = "zv_commodity_bundle_config";
  static constexpr std::string_view kRecord = "ZVCommodityBundleConfig";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"bundle_id", &T::BundleID, kDefault},
      Column{"cid", &T::Cid, kDefault}, Column{"num", &T::Num}, Column{"weight", &T::Weight},
      Column{"create_time", &T::CreateTime, kDefault},
      Column{"update_time", &T::UpdateTime, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.slice = true};
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityBundleConfigTable> ZVCommodityBundleConfigWhere{};

// A query over zv_commodity_bundle_config: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityBundleConfigTable>
    ZVCommodityBundleConfigs{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityBundleConfigTable> FindZVCommodityBundleConfig{};

// The query of the members of the offers `offer_ids`, in the members' order:
// highest `weight` first, equal weights by commodity id (`cid`), then by row
// id, so that one offer's members come in the same order whichever offers
// are read with it; run it with `All`.
inline std::vector<orm::queries::qm::QueryMod> MembersOfOffers(
    const std::vector<uint64_t>& offer_ids) {
  return {ZVCommodityBundleConfigWhere[&ZVCommodityBundleConfig::BundleID].IN(offer_ids),
          orm::queries::qm::OrderBy("weight desc, cid, id")};
}

}  // namespace mallsvc::models::zorvan
