// Table model of `zv_user_bigarea`: the big area (regional market) of each user.
//
//   auto row = FindZVUserBigarea(ctx, db, uid);  // ErrNoRows() without a row
#pragma once

#include <cstdint>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserBigareaTable;

struct ZVUserBigarea : orm::table::Row<ZVUserBigarea, ZVUserBigareaTable> {
  int64_t UID = 0;
  uint8_t BigareaID = 0;  // a big-area id (1 "en" ... 12 "es")
  uint8_t AllowChange = 0;
};

struct ZVUserBigareaTable : orm::table::Table<ZVUserBigarea, Package> {
  static constexpr std::string_view kTable = "zv_user_bigarea";
  static constexpr std::string_view kRecord = "ZVUserBigarea";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"bigarea_id", &T::BigareaID, kDefault},
      Column{"allow_change", &T::AllowChange, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

// The row of user `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserBigareaTable> FindZVUserBigarea{};

}  // namespace mallsvc::common::user::models::zorvan
