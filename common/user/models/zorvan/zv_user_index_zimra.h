// Table model of `zv_user_index_zimra`: the login salts of a user of the sibling app.
// Its records hold login salts: never write one to a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserIndexZimraTable;

struct ZVUserIndexZimra : orm::table::Row<ZVUserIndexZimra, ZVUserIndexZimraTable> {
  uint64_t UID = 0;
  std::optional<std::string> Salt;
  std::optional<std::string> SaltWeb;
  uint8_t Deleted = 0;
  uint64_t Dateline = 0;
};

struct ZVUserIndexZimraTable : orm::table::Table<ZVUserIndexZimra, Package> {
  static constexpr std::string_view kTable = "zv_user_index_zimra";
  static constexpr std::string_view kRecord = "ZVUserIndexZimra";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"salt", &T::Salt}, Column{"salt_web", &T::SaltWeb},
      Column{"deleted", &T::Deleted, kDefault}, Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

using ZVUserIndexZimraHook = ZVUserIndexZimra::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserIndexZimraTable> FindZVUserIndexZimra{};

}  // namespace mallsvc::common::user::models::zorvan
