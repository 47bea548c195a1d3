// Table model of `zv_user_exposure`: exposure, pay, follow and income figures of a user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

// Maps the per-user figures to their columns and loads them by uid. The record mixes plain
// numbers, which cannot represent NULL, with optionals, which can; the column table then marks
// which of them have a database default. Those two choices together decide what an insert sends
// and what it reads back.
struct ZVUserExposureTable;

struct ZVUserExposure : orm::table::Row<ZVUserExposure, ZVUserExposureTable> {
  int64_t UID = 0;
  int64_t ExposureNew = 0;
  int64_t PayNew = 0;
  int64_t FollowNew = 0;
  int64_t ExposureOld = 0;
  int64_t PayOld = 0;
  int64_t Dateline = 0;
  int64_t IncomeYesterday = 0;
  int64_t IncomeLastweek = 0;
  int64_t IncomeTotal = 0;
  int8_t ChatroomBusy = 0;
  // The three text fields, Follows, Interests and ClickedUids, are nullable and have no kDefault:
  // when absent, an inferred insert sends null.
  std::optional<std::string> Follows;
  std::optional<std::string> Interests;
  int64_t FriendsNum = 0;
  int8_t IsPeipei = 0;
  // Unlike the text fields, the optional numbers carry kDefault: when absent they are left out of
  // an inferred insert and filled from the database afterwards, while a present 0 is sent.
  std::optional<int64_t> FollowOld;
  std::optional<std::string> ClickedUids;
  std::optional<int64_t> EpNewOrg;
  std::optional<int64_t> EpOldOrg;
  std::optional<int64_t> ClickedNewNum;
  std::optional<int64_t> ClickedOldNum;
};

struct ZVUserExposureTable : orm::table::Table<ZVUserExposure, Package> {
  static constexpr std::string_view kTable = "zv_user_exposure";
  static constexpr std::string_view kRecord = "ZVUserExposure";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID, kDefault}, Column{"exposure_new", &T::ExposureNew, kDefault},
      Column{"pay_new", &T::PayNew, kDefault}, Column{"follow_new", &T::FollowNew, kDefault},
      Column{"exposure_old", &T::ExposureOld, kDefault}, Column{"pay_old", &T::PayOld, kDefault},
      Column{"dateline", &T::Dateline, kDefault},
      Column{"income_yesterday", &T::IncomeYesterday, kDefault},
      Column{"income_lastweek", &T::IncomeLastweek, kDefault},
      Column{"income_total", &T::IncomeTotal, kDefault},
      Column{"chatroom_busy", &T::ChatroomBusy, kDefault}, Column{"follows", &T::Follows},
      Column{"interests", &T::Interests}, Column{"friends_num", &T::FriendsNum, kDefault},
      Column{"is_peipei", &T::IsPeipei, kDefault}, Column{"follow_old", &T::FollowOld, kDefault},
      Column{"clicked_uids", &T::ClickedUids}, Column{"ep_new_org", &T::EpNewOrg, kDefault},
      Column{"ep_old_org", &T::EpOldOrg, kDefault},
      Column{"clicked_new_num", &T::ClickedNewNum, kDefault},
      Column{"clicked_old_num", &T::ClickedOldNum, kDefault});
  // The user id is itself the key, so the finder takes a uid directly and there is no separate row
  // id.
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
};

using ZVUserExposureHook = ZVUserExposure::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserExposureTable> FindZVUserExposure{};

}  // namespace mallsvc::common::user::models::zorvan
