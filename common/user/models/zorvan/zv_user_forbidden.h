// Table model of `zv_user_forbidden`: banned devices: one row per MAC address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserForbiddenTable;

struct ZVUserForbidden : orm::table::Row<ZVUserForbidden, ZVUserForbiddenTable> {
  std::string Mac;
  uint64_t UID = 0;
  uint64_t Dateline = 0;
  std::string Did;
};

struct ZVUserForbiddenTable : orm::table::Table<ZVUserForbidden, Package> {
  static constexpr std::string_view kTable = "zv_user_forbidden";
  static constexpr std::string_view kRecord = "ZVUserForbidden";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"mac", &T::Mac}, Column{"uid", &T::UID, kDefault},
      Column{"dateline", &T::Dateline, kDefault}, Column{"did", &T::Did});
  static constexpr std::string_view kKey = "mac";
  static constexpr Ops kOps{.query = false};
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

using ZVUserForbiddenHook = ZVUserForbidden::Hook;

// The row with `mac` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserForbiddenTable> FindZVUserForbidden{};

}  // namespace mallsvc::common::user::models::zorvan
