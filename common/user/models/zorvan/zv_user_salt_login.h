// Table model of `zv_user_salt_login`: the salted login of a user: session id and device.
// Its records hold login salts: never write one to a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserSaltLoginTable;

struct ZVUserSaltLogin : orm::table::Row<ZVUserSaltLogin, ZVUserSaltLoginTable> {
  int64_t UID = 0;
  int64_t Sid = 0;
  std::optional<std::string> Device;
  int64_t Dateline = 0;
};

struct ZVUserSaltLoginTable : orm::table::Table<ZVUserSaltLogin, Package> {
  static constexpr std::string_view kTable = "zv_user_salt_login";
  static constexpr std::string_view kRecord = "ZVUserSaltLogin";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID}, Column{"sid", &T::Sid}, Column{"device", &T::Device},
      Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

using ZVUserSaltLoginHook = ZVUserSaltLogin::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserSaltLoginTable> FindZVUserSaltLogin{};

}  // namespace mallsvc::common::user::models::zorvan
