// Table model of `zv_commodity_limit_activity`: limited-purchase activities,
// each selling one commodity in one big area within a window, with a stock and
// a per-user quota per cycle.
//
//   auto one = ZVCommodityLimitActivities(LimitActivityOfCommodity(area, cid)).One(ctx, db);
//   std::string cached = orm::table::ToJson(**one);
//
// JSON form (orm::table::ToJson, FromJson): the fourteen columns as members in
// table order, integers as numbers, without blanks; a list as an array.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityLimitActivityTable;

struct ZVCommodityLimitActivity
    : orm::table::Row<ZVCommodityLimitActivity, ZVCommodityLimitActivityTable> {
  int64_t ID = 0;
  std::string ActivityName;
  int64_t Cid = 0;
  int8_t CycleType = 0;     // stock cycle: 1 day, 2 week, 3 month, other: the whole activity
  int64_t SalesNum = 0;     // stock per cycle
  int8_t CyclePerType = 0;  // per-user quota cycle, codes of cycle_type
  int64_t SalesPerNum = 0;  // per-user quota per cycle
  std::string BigareaID;    // big-area code ("en", "cn", ...)
  int16_t Weight = 0;
  uint8_t IsDisabled = 0;         // 0: in force
  int64_t ActivityStartTime = 0;  // Unix seconds
  int64_t ActivityEndTime = 0;    // Unix seconds; 0: no end
  int64_t CreateTime = 0;
  int64_t UpdateTime = 0;
};

struct ZVCommodityLimitActivityTable : orm::table::Table<ZVCommodityLimitActivity, Package> {
  static constexpr std::string_view kTable = "zv_commodity_limit_activity";
  static constexpr std::string_view kRecord = "ZVCommodityLimitActivity";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"activity_name", &T::ActivityName},
      Column{"cid", &T::Cid}, Column{"cycle_type", &T::CycleType},
      Column{"sales_num", &T::SalesNum, kDefault}, Column{"cycle_per_type", &T::CyclePerType},
      Column{"sales_per_num", &T::SalesPerNum, kDefault}, Column{"bigarea_id", &T::BigareaID},
      Column{"weight", &T::Weight, kDefault}, Column{"is_disabled", &T::IsDisabled, kDefault},
      Column{"activity_start_time", &T::ActivityStartTime},
      Column{"activity_end_time", &T::ActivityEndTime, kDefault},
      Column{"create_time", &T::CreateTime}, Column{"update_time", &T::UpdateTime});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.one = true, .slice = true};
};

using ZVCommodityLimitActivitySlice = ZVCommodityLimitActivity::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityLimitActivityTable>
    ZVCommodityLimitActivityWhere{};

// A query over zv_commodity_limit_activity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityLimitActivityTable>
    ZVCommodityLimitActivities{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityLimitActivityTable> FindZVCommodityLimitActivity{};

// The query of the activity of commodity `cid` in big area `area`, whatever
// its window (bigarea_id = area, cid, is_disabled = 0); run it with `One`.
inline std::vector<orm::queries::qm::QueryMod> LimitActivityOfCommodity(std::string_view area,
                                                                        int64_t cid) {
  using T = ZVCommodityLimitActivity;
  constexpr const auto& W = ZVCommodityLimitActivityWhere;
  return {W[&T::BigareaID].EQ(std::string(area)), W[&T::Cid].EQ(cid), W[&T::IsDisabled].EQ(0)};
}

// The query of the activities of big area `area` running at `now` (Unix
// seconds), both ends inclusive and an end of 0 meaning none: bigarea_id =
// area, is_disabled = 0, activity_start_time <= now, (activity_end_time = 0
// or activity_end_time >= now); run it with `All`.
inline std::vector<orm::queries::qm::QueryMod> RunningLimitActivities(std::string_view area,
                                                                      int64_t now) {
  using T = ZVCommodityLimitActivity;
  constexpr const auto& W = ZVCommodityLimitActivityWhere;
  namespace qm = orm::queries::qm;
  return {W[&T::BigareaID].EQ(std::string(area)), W[&T::IsDisabled].EQ(0),
          W[&T::ActivityStartTime].LTE(now),
          qm::Expr(W[&T::ActivityEndTime].EQ(0), qm::Or2(W[&T::ActivityEndTime].GTE(now)))};
}

}  // namespace mallsvc::models::zorvan
