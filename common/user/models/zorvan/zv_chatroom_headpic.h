// Table model of `zv_chatroom_headpic`: the head pictures of chat rooms: per row a user, two icons
// and a display window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVChatroomHeadpicTable;

struct ZVChatroomHeadpic : orm::table::Row<ZVChatroomHeadpic, ZVChatroomHeadpicTable> {
  int64_t ID = 0;
  std::optional<int64_t> UID;
  std::optional<std::string> Icon;
  std::optional<std::string> DIcon;
  std::optional<int64_t> Times;
  std::optional<int64_t> Timee;
  std::optional<int8_t> Deleted;
  std::optional<int64_t> Dateline;
};

struct ZVChatroomHeadpicTable : orm::table::Table<ZVChatroomHeadpic, Package> {
  static constexpr std::string_view kTable = "zv_chatroom_headpic";
  static constexpr std::string_view kRecord = "ZVChatroomHeadpic";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault}, Column{"icon", &T::Icon},
      Column{"d_icon", &T::DIcon}, Column{"times", &T::Times, kDefault},
      Column{"timee", &T::Timee, kDefault}, Column{"deleted", &T::Deleted, kDefault},
      Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false};
};

using ZVChatroomHeadpicHook = ZVChatroomHeadpic::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVChatroomHeadpicTable> FindZVChatroomHeadpic{};

}  // namespace mallsvc::common::user::models::zorvan
