// Table model of `zv_user_profile`: one public profile row per user, read by
// the profile cache when the shared hash misses.
//
//   auto row = FindZVUserProfile(ctx, db, uid);  // ErrNoRows() without a row
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/user/models/zorvan/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::user::models::zorvan {

// Row and table refer to each other: the row's base takes the table type as an argument, and the
// table takes pointers to the row's members. Declaring the table first breaks the circle.
struct ZVUserProfileTable;

// NewUserProfileFromDb copies this row member by member into a UserProfile. A new column therefore
// needs a member here, an entry in `kColumns` and a line in that function; without the last one
// the value is read from the database but never reaches the cached profile.
struct ZVUserProfile : orm::table::Row<ZVUserProfile, ZVUserProfileTable> {
  uint64_t UID = 0;
  int8_t AppID = 0;
  // NULL and an empty string are different values here, but both become an empty string in
  // UserProfile.
  std::optional<std::string> Name;
  std::optional<std::string> Icon;
  uint8_t Sex = 0;
  std::optional<std::string> Video;
  std::optional<std::string> Cover;
  // The date is written as the decimal number yyyymmdd, so 20000101 is 1 January 2000. 0 means no
  // birthday, and then no age is worked out.
  uint64_t Birthday = 0;
  uint64_t Job = 0;
  uint8_t Role = 0;
  std::optional<std::string> GodCategory;
  uint64_t GodNum = 0;
  uint64_t GodMonthNum = 0;
  uint64_t GodWeekNum = 0;
  uint64_t GodDayNum = 0;
  uint64_t GodNowNum = 0;
  uint64_t GodDateline = 0;
  uint8_t OnlineStatus = 0;
  uint64_t OnlineDateline = 0;
  uint64_t Version = 0;
  std::optional<std::string> City;
  uint16_t CityCode = 0;
  std::optional<std::string> Position;
  // The coordinates stay decimals in the row and may be NULL. They become doubles only in
  // NewUserProfileFromDb, where NULL turns into 0.
  orm::types::NullDecimal Longitude;
  orm::types::NullDecimal Latitude;
  uint64_t Dateline = 0;
  // This is signed, unlike the uint8_t `Deleted` of ZVUserIndex. They are columns of two separate
  // tables, so a value read here says nothing about the other.
  int8_t Deleted = 0;
  // NULL is kept apart from 0 only as long as the row is used directly; UserProfile receives 0 for
  // both.
  std::optional<int8_t> Star;
  std::optional<std::string> TMPIcon;
  std::optional<int64_t> UpdateTime;
  std::optional<uint8_t> BlockUnAutherMessage;
  std::optional<std::string> Sign;
  uint64_t PayNum = 0;
  // Being unsigned, the pay totals cannot go below zero: subtracting more than is stored wraps to
  // a huge number.
  uint64_t PayMoney = 0;
  uint64_t PayRoomMoney = 0;
  uint64_t PayOrderNum = 0;
  uint64_t PayReceiveToday = 0;
  uint64_t GodDefaultID = 0;
  uint64_t GodDefaultCid = 0;
  uint8_t GodDiscount = 0;
  uint64_t GodDiscountID = 0;
  uint64_t GodDiscountCid = 0;
  uint8_t ServiceScore = 0;
  uint64_t ServiceBusy = 0;
  uint8_t ServicePause = 0;
  uint8_t NoticeOrder = 0;
  uint8_t Title = 0;
  uint8_t NoticePower = 0;
  uint8_t NoticeGame = 0;
  // The five credit values may be NULL, and signed 64-bit integers leave room for negative credit.
  // NULL reaches UserProfile as 0.
  std::optional<int64_t> CreditGod;
  std::optional<int64_t> CreditUser;
  std::optional<int64_t> CreditGodNow;
  std::optional<int64_t> CreditGodWeek;
  std::optional<int64_t> CreditGodDay;
  uint8_t Tag = 0;
  uint8_t FriendState = 0;
  uint8_t HasVideo = 0;
};

struct ZVUserProfileTable : orm::table::Table<ZVUserProfile, Package> {
  static constexpr std::string_view kTable = "zv_user_profile";
  static constexpr std::string_view kRecord = "ZVUserProfile";
  // Names and members are paired by hand, and neighbours often share a type, as `god_default_id`
  // and `god_discount_id` do, so a wrong pairing compiles. In this table the text columns are the
  // ones without kDefault; nullable numbers such as `star` carry it, so the mark does not follow
  // from whether a member is optional.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"app_id", &T::AppID, kDefault},
      Column{"name", &T::Name}, Column{"icon", &T::Icon}, Column{"sex", &T::Sex, kDefault},
      Column{"video", &T::Video}, Column{"cover", &T::Cover},
      Column{"birthday", &T::Birthday, kDefault}, Column{"job", &T::Job, kDefault},
      Column{"role", &T::Role, kDefault}, Column{"god_category", &T::GodCategory},
      Column{"god_num", &T::GodNum, kDefault}, Column{"god_month_num", &T::GodMonthNum, kDefault},
      Column{"god_week_num", &T::GodWeekNum, kDefault},
      Column{"god_day_num", &T::GodDayNum, kDefault},
      Column{"god_now_num", &T::GodNowNum, kDefault},
      Column{"god_dateline", &T::GodDateline, kDefault},
      Column{"online_status", &T::OnlineStatus, kDefault},
      Column{"online_dateline", &T::OnlineDateline, kDefault},
      Column{"version", &T::Version, kDefault}, Column{"city", &T::City},
      Column{"city_code", &T::CityCode, kDefault}, Column{"position", &T::Position},
      Column{"longitude", &T::Longitude, kDefault}, Column{"latitude", &T::Latitude, kDefault},
      Column{"dateline", &T::Dateline, kDefault}, Column{"deleted", &T::Deleted, kDefault},
      Column{"star", &T::Star, kDefault}, Column{"tmp_icon", &T::TMPIcon},
      Column{"update_time", &T::UpdateTime, kDefault},
      Column{"block_un_auther_message", &T::BlockUnAutherMessage, kDefault},
      Column{"sign", &T::Sign}, Column{"pay_num", &T::PayNum, kDefault},
      Column{"pay_money", &T::PayMoney, kDefault},
      Column{"pay_room_money", &T::PayRoomMoney, kDefault},
      Column{"pay_order_num", &T::PayOrderNum, kDefault},
      Column{"pay_receive_today", &T::PayReceiveToday, kDefault},
      Column{"god_default_id", &T::GodDefaultID, kDefault},
      Column{"god_default_cid", &T::GodDefaultCid, kDefault},
      Column{"god_discount", &T::GodDiscount, kDefault},
      Column{"god_discount_id", &T::GodDiscountID, kDefault},
      Column{"god_discount_cid", &T::GodDiscountCid, kDefault},
      Column{"service_score", &T::ServiceScore, kDefault},
      Column{"service_busy", &T::ServiceBusy, kDefault},
      Column{"service_pause", &T::ServicePause, kDefault},
      Column{"notice_order", &T::NoticeOrder, kDefault}, Column{"title", &T::Title, kDefault},
      Column{"notice_power", &T::NoticePower, kDefault},
      Column{"notice_game", &T::NoticeGame, kDefault},
      Column{"credit_god", &T::CreditGod, kDefault},
      Column{"credit_user", &T::CreditUser, kDefault},
      Column{"credit_god_now", &T::CreditGodNow, kDefault},
      Column{"credit_god_week", &T::CreditGodWeek, kDefault},
      Column{"credit_god_day", &T::CreditGodDay, kDefault}, Column{"tag", &T::Tag, kDefault},
      Column{"friend_state", &T::FriendState, kDefault},
      Column{"has_video", &T::HasVideo, kDefault});
  // The shared hash is keyed by user id as well, so one row of this table fills one cached
  // profile.
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

// The row of user `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserProfileTable> FindZVUserProfile{};

}  // namespace mallsvc::common::user::models::zorvan
