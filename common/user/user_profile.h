// The cached public profile of a user and its Redis hash (user_profile.cpp),
// and the reads behind it: the profile through the cache, the user's big area
// (profile_cache.cpp).
//
// The profile is the user's `zv_user_profile` row completed with age, big
// area and language. Other services share the hash "Qir.User.Profile.<uid>":
// one field per profile field (named after the column), numbers in plain
// decimal, kept 1800 seconds after each fill.
//
//   UserProfile p;
//   if (Error err = GetProfileWithCache(ctx, *db, *redis, uid, p); err) return err;
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/redis_util/client.h"

namespace mallsvc::common::user {

struct UserProfile {
  uint64_t UID = 0;
  int8_t AppID = 0;
  std::string Name;
  std::string Icon;
  uint8_t Sex = 0;  // gender::GenderI
  std::string Video;
  std::string Cover;
  uint64_t Birthday = 0;  // YYYYMMDD
  uint64_t Job = 0;
  uint8_t Role = 0;
  std::string GodCategory;
  uint64_t GodNum = 0;
  uint64_t GodMonthNum = 0;
  uint64_t GodWeekNum = 0;
  uint64_t GodDayNum = 0;
  uint64_t GodNowNum = 0;
  uint64_t GodDateline = 0;
  uint8_t OnlineStatus = 0;
  uint64_t OnlineDateline = 0;
  uint64_t Version = 0;
  std::string City;
  uint16_t CityCode = 0;
  std::string Position;
  double Longitude = 0;
  double Latitude = 0;
  uint64_t Dateline = 0;
  int8_t Deleted = 0;
  int8_t Star = 0;
  std::string TMPIcon;
  int64_t UpdateTime = 0;
  uint8_t BlockUnAutherMessage = 0;
  std::string Sign;
  uint64_t PayNum = 0;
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
  int64_t CreditGod = 0;
  int64_t CreditUser = 0;
  int64_t CreditGodNow = 0;
  int64_t CreditGodWeek = 0;
  int64_t CreditGodDay = 0;
  uint8_t Tag = 0;
  uint8_t FriendState = 0;
  uint8_t HasVideo = 0;
  uint8_t Age = 0;
  uint8_t BigArea = 0;   // big_area::BigArea
  std::string Language;  // language code ("en", "zh_cn", ...)

  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// Lifetime of a filled profile hash.
inline constexpr std::chrono::seconds kProfileCacheTTL{1800};

// "Qir.User.Profile.<uid>".
// style: contract name
std::string getRedisQirProfileKey(int64_t uid);

// Whole 365-day years from midnight UTC of `birthday` (YYYYMMDD) to now
// (util::time_util::Now()), cut to 8 bits. 0 for a date that is not valid or
// lies in the future.
uint8_t AgeFromBirthday(uint64_t birthday);

// The hash fields of `p` in field order, leaving out the text fields that are
// empty and the numeric fields marked so that are 0. Every number is sent as
// a double (plain decimal, shortest form).
std::vector<std::pair<std::string, util::redis_util::Value>> ProfileHashFields(
    const UserProfile& p);

// The profile read from a hash. Unknown fields are ignored, missing ones stay
// zero. Text fields take the stored text. A numeric field must hold a decimal
// or hexadecimal floating-point text that fits the field (a whole number in
// range for integers); infinity, not-a-number or any other text fails with an
// error naming the field. A non-zero `Birthday` recomputes `Age`.
Result<UserProfile> ProfileFromHash(const std::map<std::string, std::string>& hash);
// The same from the hash's pairs as the server sent them.
Result<UserProfile> ProfileFromHashFields(const util::redis_util::HashFields& hash);

}  // namespace mallsvc::common::user

namespace mallsvc::common::user::models::zorvan {
struct ZVUserProfile;
}

namespace mallsvc::common::user {

// Sets `out` to the profile from the hash, or, when the hash is missing or
// empty, from the database (`cacheProfile`). Errors: the cache's (the
// database is then not read), a hash that does not read (see
// ProfileFromHash), the database's (ErrNoRows() itself for a user without a
// profile row), and a failed cache write, with `out` filled.
Error GetProfileWithCache(const Context& ctx, orm::quelm::ContextExecutor& exec,
                          util::redis_util::IClient& cache, int64_t uid, UserProfile& out);

// Builds the profile from the profile, settings and big-area rows and writes
// the hash with its expiry of 1800 s in one transaction (IClient::HMSetExpire).
// The returned error is the read's (no profile) or the write's (`out` is then
// filled).
// style: contract name
Error cacheProfile(const Context& ctx, orm::quelm::ContextExecutor& exec,
                   util::redis_util::IClient& cache, int64_t uid, UserProfile& out);

// The profile of a row: NULL texts empty, NULL numbers 0, coordinates as the
// nearest double, `Age` from a non-zero `Birthday`; no big area or language.
UserProfile NewUserProfileFromDb(const models::zorvan::ZVUserProfile& row);

// Fills an empty `Language` of `p` from the user's settings (left empty when
// that fails) and returns the language trimmed of white space.
std::string EnsureLanguage(UserProfile& p, const Context& ctx, orm::quelm::ContextExecutor& exec);

// The user's `zv_user_profile` row, all columns.
Result<std::unique_ptr<models::zorvan::ZVUserProfile>> DbGetProfileByUid(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t uid);

// The profiles of `uids` by id, each through GetProfileWithCache. A user
// without a profile row is skipped with the ERR line
// "BatchRetrieveProfilesByUids:user not found <id>"; a repeated id keeps the
// last profile; any other error ends the call. No profile at all:
// InternalError "BatchRetrieveProfilesByUids" / "all users not found!".
Result<std::map<uint64_t, UserProfile>> BatchRetrieveCachedProfilesByUids(
    const Context& ctx, orm::quelm::ContextExecutor& exec, util::redis_util::IClient& cache,
    const std::vector<uint64_t>& uids);

// The big-area id of the user's `zv_user_bigarea` row. Errors: InternalError
// "GetUserBigArea:" / "user has no big area record" without a row; the read's
// error otherwise.
Result<int64_t> GetBigAreaId(const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t uid);
// The code ("en", "cn", ...) of the user's big area; the errors of
// GetBigAreaId and BigAreaIdToStr.
Result<std::string> GetBigAreaStr(const Context& ctx, orm::quelm::ContextExecutor& exec,
                                  uint64_t uid);
// The code of a big-area id. Error: InternalError "GetUserBigArea:" / "big
// area id not registered", built in the call of `ctx`.
Result<std::string> BigAreaIdToStr(const Context& ctx, uint8_t id);

}  // namespace mallsvc::common::user
