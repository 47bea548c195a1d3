// Table model of `zv_user_profile_extend`: further profile data of a user: tags, intention,
// detected sex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserProfileExtendTable;

// Text columns come in two kinds here. Tags, FriendTags, TopicTags and Intention are plain strings
// with no state for NULL, while PersonalTag and InterestTag can be NULL as well as empty.
struct ZVUserProfileExtend : orm::table::Row<ZVUserProfileExtend, ZVUserProfileExtendTable> {
  uint64_t UID = 0;
  std::string Tags;
  std::string FriendTags;
  uint64_t Dateline = 0;
  std::string TopicTags;
  uint8_t Ispayagent = 0;
  int8_t DefaultLikeFollowAction = 0;
  std::string Intention;
  uint8_t DetectedSex = 0;
  uint8_t IsHuman = 0;
  std::optional<std::string> PersonalTag;
  std::optional<std::string> InterestTag;
};

struct ZVUserProfileExtendTable : orm::table::Table<ZVUserProfileExtend, Package> {
  static constexpr std::string_view kTable = "zv_user_profile_extend";
  static constexpr std::string_view kRecord = "ZVUserProfileExtend";
  // `uid` carries no kDefault, unlike the same column in ZVUserProfileTable. The plain text
  // columns have none either, while the numbers other than `uid` do.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID}, Column{"tags", &T::Tags}, Column{"friend_tags", &T::FriendTags},
      Column{"dateline", &T::Dateline, kDefault}, Column{"topic_tags", &T::TopicTags},
      Column{"ispayagent", &T::Ispayagent, kDefault},
      Column{"default_like_follow_action", &T::DefaultLikeFollowAction, kDefault},
      Column{"intention", &T::Intention}, Column{"detected_sex", &T::DetectedSex, kDefault},
      Column{"is_human", &T::IsHuman, kDefault}, Column{"personal_tag", &T::PersonalTag},
      Column{"interest_tag", &T::InterestTag});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
  // This goes together with the key column having no kDefault. The red point and salt login tables
  // pair the two in the same way, and the tables whose key carries kDefault leave kKeyForm out.
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

using ZVUserProfileExtendHook = ZVUserProfileExtend::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserProfileExtendTable> FindZVUserProfileExtend{};

}  // namespace mallsvc::common::user::models::zorvan
