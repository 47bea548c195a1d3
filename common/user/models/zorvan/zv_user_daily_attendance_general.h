// Table model of `zv_user_daily_attendance_general`: the sign-in streak of a user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

// Holds the running sign-in state of a user as a record of plain unsigned numbers, with a column
// table that binds each to its database name and a finder over that table. No field is optional,
// so a row object cannot tell a value never loaded from a stored 0.
struct ZVUserDailyAttendanceGeneralTable;

struct ZVUserDailyAttendanceGeneral
    : orm::table::Row<ZVUserDailyAttendanceGeneral, ZVUserDailyAttendanceGeneralTable> {
  uint64_t ID = 0;
  uint64_t UID = 0;
  uint64_t ContinueDays = 0;
  uint64_t LastSignDate = 0;
  uint64_t Dateline = 0;
};

struct ZVUserDailyAttendanceGeneralTable
    : orm::table::Table<ZVUserDailyAttendanceGeneral, Package> {
  static constexpr std::string_view kTable = "zv_user_daily_attendance_general";
  static constexpr std::string_view kRecord = "ZVUserDailyAttendanceGeneral";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"continue_days", &T::ContinueDays, kDefault},
      Column{"last_sign_date", &T::LastSignDate, kDefault},
      Column{"dateline", &T::Dateline, kDefault});
  // The key is the row's own id, so the finder cannot be given a uid; passing one would look up
  // whichever row has that number as its id.
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false};
};

using ZVUserDailyAttendanceGeneralHook = ZVUserDailyAttendanceGeneral::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserDailyAttendanceGeneralTable>
    FindZVUserDailyAttendanceGeneral{};

}  // namespace mallsvc::common::user::models::zorvan
