// Table model of `zv_user_settings`: one row of settings per user; the
// service reads the `language` column.
//
//   auto row = FindZVUserSetting(ctx, db, uid);  // ErrNoRows() without a row
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserSettingTable;

// The record type is singular while the table name is plural, so `kTable` and `kRecord` differ by
// more than their style. A user without a row is a normal case: the profile fill then keeps an
// empty language.
struct ZVUserSetting : orm::table::Row<ZVUserSetting, ZVUserSettingTable> {
  // The user id is signed here but unsigned in ZVUserProfile, so code that moves an id between the
  // two tables converts it.
  int64_t UID = 0;
  int8_t StrangerMSG = 0;
  int64_t Dateline = 0;
  int8_t CloseBoxReceive = 0;
  // This flag is unsigned while the flags around it are int8_t, so a member pointer to it has a
  // different type from theirs.
  uint8_t CloseBoxOpenGift = 0;
  int8_t CloseJoinRoomGroup = 0;
  int8_t CloseCreateRoomGroup = 0;
  std::optional<std::string> Language;  // a language code; NULL = none
  uint64_t AgreementVersion = 0;
  // NULL differs from 0 here, so test whether a value is present before reading it.
  std::optional<uint8_t> OperateByAdmin;
  std::optional<std::string> AreaCode;
  int8_t CloseUserJoinRoom = 0;
  int8_t CloseFansAttention = 0;
  int8_t NearbyInvisible = 0;
  int8_t PushStatus = 0;
  uint8_t MentorApplyAttention = 0;
  std::optional<std::string> Did;
  // This may also be NULL, unlike the neighbouring privacy flags, which are plain integers.
  std::optional<int8_t> DistancePrivacy;
  int8_t AddrBookInvisible = 0;
};

struct ZVUserSettingTable : orm::table::Table<ZVUserSetting, Package> {
  static constexpr std::string_view kTable = "zv_user_settings";
  static constexpr std::string_view kRecord = "ZVUserSetting";
  // Most flags share int8_t, so a column tied to the wrong flag compiles and would mix up two
  // settings of the user.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"stranger_msg", &T::StrangerMSG, kDefault},
      Column{"dateline", &T::Dateline, kDefault},
      Column{"close_box_receive", &T::CloseBoxReceive, kDefault},
      Column{"close_box_open_gift", &T::CloseBoxOpenGift, kDefault},
      Column{"close_join_room_group", &T::CloseJoinRoomGroup, kDefault},
      Column{"close_create_room_group", &T::CloseCreateRoomGroup, kDefault},
      Column{"language", &T::Language}, Column{"agreement_version", &T::AgreementVersion, kDefault},
      Column{"operate_by_admin", &T::OperateByAdmin, kDefault}, Column{"area_code", &T::AreaCode},
      Column{"close_user_join_room", &T::CloseUserJoinRoom, kDefault},
      Column{"close_fans_attention", &T::CloseFansAttention, kDefault},
      Column{"nearby_invisible", &T::NearbyInvisible, kDefault},
      Column{"push_status", &T::PushStatus, kDefault},
      Column{"mentor_apply_attention", &T::MentorApplyAttention, kDefault}, Column{"did", &T::Did},
      Column{"distance_privacy", &T::DistancePrivacy, kDefault},
      Column{"addr_book_invisible", &T::AddrBookInvisible, kDefault});
  static constexpr std::string_view kKey = "uid";
  // Rows are found by key only through the Finder below; no query constructor is declared for this
  // table.
  static constexpr Ops kOps{.query = false};
};

// The row of user `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserSettingTable> FindZVUserSetting{};

}  // namespace mallsvc::common::user::models::zorvan
