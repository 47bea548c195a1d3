// Table model of `zv_commodity_recommend`: the commodities of the new-arrivals
// ("new") and recommended ("rcmd") shelves, ordered by the text of `weight`.
//
//   auto rows =
//   ZVCommodityRecommends({ZVCommodityRecommendWhere[&ZVCommodityRecommend::AppID].EQ(11),
//                                      orm::queries::qm::OrderBy("weight desc")})
//                   .All(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityRecommendTable;

struct ZVCommodityRecommend : orm::table::Row<ZVCommodityRecommend, ZVCommodityRecommendTable> {
  uint64_t ID = 0;
  int64_t Cid = 0;
  std::string Type;                   // shelf: "new" or "rcmd"
  std::optional<std::string> Weight;  // ordering text ("9" before "10" in descending order)
  int64_t Dateline = 0;
  int64_t Updateline = 0;
  uint8_t AppID = 0;  // application; the shop reads 11
};

struct ZVCommodityRecommendTable : orm::table::Table<ZVCommodityRecommend, Package> {
  static constexpr std::string_view kTable = "zv_commodity_recommend";
  static constexpr std::string_view kRecord = "ZVCommodityRecommend";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"cid", &T::Cid, kDefault}, Column{"type", &T::Type},
      Column{"weight", &T::Weight}, Column{"dateline", &T::Dateline, kDefault},
      Column{"updateline", &T::Updateline, kDefault}, Column{"app_id", &T::AppID, kDefault});
  static constexpr std::string_view kKey = "id";
};

using ZVCommodityRecommendSlice = ZVCommodityRecommend::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityRecommendTable> ZVCommodityRecommendWhere{};

// A query over zv_commodity_recommend: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityRecommendTable> ZVCommodityRecommends{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityRecommendTable> FindZVCommodityRecommend{};

// The query of the shop's shelves: the rows of application 11, by the text
// of `weight`, highest first (NULL last); run it with `All`.
inline std::vector<orm::queries::qm::QueryMod> ShopRecommends() {
  return {ZVCommodityRecommendWhere[&ZVCommodityRecommend::AppID].EQ(11),
          orm::queries::qm::OrderBy("weight desc")};
}

}  // namespace mallsvc::models::zorvan
