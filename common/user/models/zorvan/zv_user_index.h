// Table model of `zv_user_index`: one row per user with the salt that the
// user's app tokens (`salt`) and web tokens (`salt_web`) must carry, and the
// deletion state (`deleted` 4 = deleted account). Request authentication
// reads it on the master handle:
//
//   auto row = ZVUserIndices({orm::queries::qm::Where("uid = ?", uid)}).One(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserIndexTable;

struct ZVUserIndex : orm::table::Row<ZVUserIndex, ZVUserIndexTable> {
  uint64_t UID = 0;
  std::optional<std::string> Salt;     // app tokens' salt
  std::optional<std::string> SaltWeb;  // web tokens' salt
  uint8_t Deleted = 0;                 // 4: deleted account
  uint64_t Dateline = 0;
};

struct ZVUserIndexTable : orm::table::Table<ZVUserIndex, Package> {
  static constexpr std::string_view kTable = "zv_user_index";
  static constexpr std::string_view kRecord = "ZVUserIndex";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"salt", &T::Salt}, Column{"salt_web", &T::SaltWeb},
      Column{"deleted", &T::Deleted, kDefault}, Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.all = false, .one = true};
};

// A query over zv_user_index: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVUserIndexTable> ZVUserIndices{};

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserIndexTable> FindZVUserIndex{};

}  // namespace mallsvc::common::user::models::zorvan
