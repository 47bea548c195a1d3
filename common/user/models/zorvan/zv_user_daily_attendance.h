// Table model of `zv_user_daily_attendance`: one row per daily sign-in of a user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

// Describes a sign-in row as a plain record plus a column table that ties names to members, from
// which the finder loads a row by id. A new field needs both a member and a column entry. The
// record comes first because the table takes addresses of its members.
struct ZVUserDailyAttendanceTable;

struct ZVUserDailyAttendance : orm::table::Row<ZVUserDailyAttendance, ZVUserDailyAttendanceTable> {
  uint64_t ID = 0;
  uint64_t UID = 0;
  uint64_t SignDate = 0;
  uint8_t Type = 0;
  uint64_t Dateline = 0;
  std::optional<std::string> Did;
};

struct ZVUserDailyAttendanceTable : orm::table::Table<ZVUserDailyAttendance, Package> {
  static constexpr std::string_view kTable = "zv_user_daily_attendance";
  static constexpr std::string_view kRecord = "ZVUserDailyAttendance";
  // did is the one column without kDefault, so an inferred insert sends it even when absent, as
  // null, and it is not read back.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"sign_date", &T::SignDate, kDefault}, Column{"type", &T::Type, kDefault},
      Column{"dateline", &T::Dateline, kDefault}, Column{"did", &T::Did});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false};
};

using ZVUserDailyAttendanceHook = ZVUserDailyAttendance::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserDailyAttendanceTable> FindZVUserDailyAttendance{};

}  // namespace mallsvc::common::user::models::zorvan
