// Table model of `zv_user_red_point`: the unread counts (red points) of a user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserRedPointTable;

struct ZVUserRedPoint : orm::table::Row<ZVUserRedPoint, ZVUserRedPointTable> {
  uint64_t UID = 0;
  int64_t Order = 0;
  int64_t God = 0;
};

struct ZVUserRedPointTable : orm::table::Table<ZVUserRedPoint, Package> {
  static constexpr std::string_view kTable = "zv_user_red_point";
  static constexpr std::string_view kRecord = "ZVUserRedPoint";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID}, Column{"order", &T::Order, kDefault},
      Column{"god", &T::God, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

using ZVUserRedPointHook = ZVUserRedPoint::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserRedPointTable> FindZVUserRedPoint{};

}  // namespace mallsvc::common::user::models::zorvan
