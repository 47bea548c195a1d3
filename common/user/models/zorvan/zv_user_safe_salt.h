// Table model of `zv_user_safe_salt`: the salts issued for device tokens,
// with the device they were issued for; no salt occurs twice. Rows are only
// added (ZVUserSafeSaltAddSafeSalt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserSafeSaltTable;

struct ZVUserSafeSalt : orm::table::Row<ZVUserSafeSalt, ZVUserSafeSaltTable> {
  int64_t ID = 0;
  std::string Salt;
  std::optional<std::string> Device;
  std::optional<std::string> Mac;
  int64_t Dateline = 0;  // issue time, Unix seconds
};

struct ZVUserSafeSaltTable : orm::table::Table<ZVUserSafeSalt, Package> {
  static constexpr std::string_view kTable = "zv_user_safe_salt";
  static constexpr std::string_view kRecord = "ZVUserSafeSalt";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"salt", &T::Salt}, Column{"device", &T::Device},
      Column{"mac", &T::Mac}, Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 2> kUnique{"id", "salt"};
  static constexpr Ops kOps{.query = false};
};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserSafeSaltTable> FindZVUserSafeSalt{};

}  // namespace mallsvc::common::user::models::zorvan
