// Table model of `zv_user_forbidden_duration`: until when a user is banned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserForbiddenDurationTable;

struct ZVUserForbiddenDuration
    : orm::table::Row<ZVUserForbiddenDuration, ZVUserForbiddenDurationTable> {
  uint64_t UID = 0;
  uint64_t Dateline = 0;
};

struct ZVUserForbiddenDurationTable : orm::table::Table<ZVUserForbiddenDuration, Package> {
  static constexpr std::string_view kTable = "zv_user_forbidden_duration";
  static constexpr std::string_view kRecord = "ZVUserForbiddenDuration";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

using ZVUserForbiddenDurationHook = ZVUserForbiddenDuration::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserForbiddenDurationTable> FindZVUserForbiddenDuration{};

}  // namespace mallsvc::common::user::models::zorvan
