// Table model of `user_nobility`: each user's nobility rank.
//
//   auto rows = UserNobilities({UserNobilityWhere[&UserNobility::UID].IN(uids)}).All(ctx, db);
#pragma once

#include <cstdint>

#include "common/nobility/models/quava/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::nobility::models::quava {

struct UserNobilityTable;

struct UserNobility : orm::table::Row<UserNobility, UserNobilityTable> {
  uint64_t UID = 0;
  uint64_t BigareaID = 0;
  int64_t Dateline = 0;
  int8_t Level = 0;  // 1 to 9
  orm::types::Decimal Points;
  int64_t ResetTime = 0;
};

struct UserNobilityTable : orm::table::Table<UserNobility, Package> {
  static constexpr std::string_view kTable = "user_nobility";
  static constexpr std::string_view kRecord = "UserNobility";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"bigarea_id", &T::BigareaID, kDefault},
      Column{"dateline", &T::Dateline, kDefault}, Column{"level", &T::Level, kDefault},
      Column{"points", &T::Points, kDefault}, Column{"reset_time", &T::ResetTime, kDefault});
  static constexpr std::string_view kKey = "uid";
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<UserNobilityTable> UserNobilityWhere{};

// A query over user_nobility: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<UserNobilityTable> UserNobilities{};
// The row of user `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<UserNobilityTable> FindUserNobility{};

// The record list type of the table.
using UserNobilitySlice = UserNobility::Slice;

}  // namespace mallsvc::common::nobility::models::quava
