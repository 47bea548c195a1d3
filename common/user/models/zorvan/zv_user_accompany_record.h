// Table model of `zv_user_accompany_record`: what one user did in the room of another: time stayed,
// signs, messages, gifts, likes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

// Maps one accompany row to its columns and gives lookup by row id. The record is plain data; the
// table struct pairs each column name with a member of it, and the finder works from that list.
// The table takes addresses of the record's members, so the record has to be defined first, while
// its base needs the table's name declared ahead.
struct ZVUserAccompanyRecordTable;

struct ZVUserAccompanyRecord : orm::table::Row<ZVUserAccompanyRecord, ZVUserAccompanyRecordTable> {
  uint64_t ID = 0;
  uint64_t Suid = 0;
  uint64_t Tuid = 0;
  uint64_t StaySecs = 0;
  uint64_t StaySecsNormal = 0;
  uint64_t RoomSignCount = 0;
  uint64_t RespMessageCount = 0;
  uint64_t GiftValue = 0;
  uint64_t GiftValueCount = 0;
  uint64_t RoomLikeCount = 0;
  uint64_t Degree = 0;
  // The only nullable column: an empty value differs from a stored 0, which the plain counters
  // cannot express.
  std::optional<uint8_t> State;
  uint64_t Dateline = 0;
};

struct ZVUserAccompanyRecordTable : orm::table::Table<ZVUserAccompanyRecord, Package> {
  static constexpr std::string_view kTable = "zv_user_accompany_record";
  static constexpr std::string_view kRecord = "ZVUserAccompanyRecord";
  // suid and tuid lack kDefault, so an inferred insert sends them whatever they hold.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"suid", &T::Suid}, Column{"tuid", &T::Tuid},
      Column{"stay_secs", &T::StaySecs, kDefault},
      Column{"stay_secs_normal", &T::StaySecsNormal, kDefault},
      Column{"room_sign_count", &T::RoomSignCount, kDefault},
      Column{"resp_message_count", &T::RespMessageCount, kDefault},
      Column{"gift_value", &T::GiftValue, kDefault},
      Column{"gift_value_count", &T::GiftValueCount, kDefault},
      Column{"room_like_count", &T::RoomLikeCount, kDefault},
      Column{"degree", &T::Degree, kDefault}, Column{"state", &T::State, kDefault},
      Column{"dateline", &T::Dateline, kDefault});
  // Lookup goes by row id, not by the suid and tuid pair.
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false};
};

using ZVUserAccompanyRecordHook = ZVUserAccompanyRecord::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserAccompanyRecordTable> FindZVUserAccompanyRecord{};

}  // namespace mallsvc::common::user::models::zorvan
