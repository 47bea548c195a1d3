// Table model of `zv_user_friend`: links between users (`to` is the other party).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserFriendTable;

struct ZVUserFriend : orm::table::Row<ZVUserFriend, ZVUserFriendTable> {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t To = 0;
  std::optional<int8_t> IsFriend;
  std::optional<int64_t> Dateline;
};

struct ZVUserFriendTable : orm::table::Table<ZVUserFriend, Package> {
  static constexpr std::string_view kTable = "zv_user_friend";
  static constexpr std::string_view kRecord = "ZVUserFriend";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID}, Column{"to", &T::To},
      Column{"is_friend", &T::IsFriend, kDefault}, Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false};
};

using ZVUserFriendHook = ZVUserFriend::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserFriendTable> FindZVUserFriend{};

}  // namespace mallsvc::common::user::models::zorvan
