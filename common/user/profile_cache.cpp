// The profile cache: reads of the shared hash and its fill from the database.
#include <cstdlib>
#include <string>

#include "common/big_area/zv_bigarea.h"
#include "common/user/lang/lang.h"
#include "common/user/models/zorvan/zv_user_bigarea.h"
#include "common/user/models/zorvan/zv_user_profile.h"
#include "common/user/user_profile.h"
#include "orm/quelm/error.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/strings/ascii.h"

namespace mallsvc::common::user {

namespace {

namespace zm = models::zorvan;

// Turns a nullable column into a plain value: NULL becomes an empty string or 0. After this step
// NULL can no longer be told from a stored empty string or 0.
template <typename T>
T Or0(const std::optional<T>& v) {
  return v ? *v : T{};
}

// Goes through the decimal's text so that strtod picks the double closest to the written number. A
// stored 121.4737 then comes out as "121.4737" again in the hash. NULL gives 0.
double NearestDouble(const orm::types::NullDecimal& d) {
  if (!d.has_number()) return 0;
  return std::strtod(d.String().c_str(), nullptr);
}

}  // namespace

// Works on the row alone, without I/O. Language and BigArea are not columns of this table, so they
// keep their initial values until cacheProfile fills them.
UserProfile NewUserProfileFromDb(const zm::ZVUserProfile& r) {
  UserProfile p;
  p.UID = r.UID;
  p.AppID = r.AppID;
  p.Name = Or0(r.Name);
  p.Icon = Or0(r.Icon);
  p.Sex = r.Sex;
  p.Video = Or0(r.Video);
  p.Cover = Or0(r.Cover);
  p.Birthday = r.Birthday;
  p.Job = r.Job;
  p.Role = r.Role;
  p.GodCategory = Or0(r.GodCategory);
  p.GodNum = r.GodNum;
  p.GodMonthNum = r.GodMonthNum;
  p.GodWeekNum = r.GodWeekNum;
  p.GodDayNum = r.GodDayNum;
  p.GodNowNum = r.GodNowNum;
  p.GodDateline = r.GodDateline;
  p.OnlineStatus = r.OnlineStatus;
  p.OnlineDateline = r.OnlineDateline;
  p.Version = r.Version;
  p.City = Or0(r.City);
  p.CityCode = r.CityCode;
  p.Position = Or0(r.Position);
  p.Longitude = NearestDouble(r.Longitude);
  p.Latitude = NearestDouble(r.Latitude);
  p.Dateline = r.Dateline;
  p.Deleted = r.Deleted;
  p.Star = Or0(r.Star);
  p.TMPIcon = Or0(r.TMPIcon);
  p.UpdateTime = Or0(r.UpdateTime);
  p.BlockUnAutherMessage = Or0(r.BlockUnAutherMessage);
  p.Sign = Or0(r.Sign);
  p.PayNum = r.PayNum;
  p.PayMoney = r.PayMoney;
  p.PayRoomMoney = r.PayRoomMoney;
  p.PayOrderNum = r.PayOrderNum;
  p.PayReceiveToday = r.PayReceiveToday;
  p.GodDefaultID = r.GodDefaultID;
  p.GodDefaultCid = r.GodDefaultCid;
  p.GodDiscount = r.GodDiscount;
  p.GodDiscountID = r.GodDiscountID;
  p.GodDiscountCid = r.GodDiscountCid;
  p.ServiceScore = r.ServiceScore;
  p.ServiceBusy = r.ServiceBusy;
  p.ServicePause = r.ServicePause;
  p.NoticeOrder = r.NoticeOrder;
  p.Title = r.Title;
  p.NoticePower = r.NoticePower;
  p.NoticeGame = r.NoticeGame;
  p.CreditGod = Or0(r.CreditGod);
  p.CreditUser = Or0(r.CreditUser);
  p.CreditGodNow = Or0(r.CreditGodNow);
  p.CreditGodWeek = Or0(r.CreditGodWeek);
  p.CreditGodDay = Or0(r.CreditGodDay);
  p.Tag = r.Tag;
  p.FriendState = r.FriendState;
  p.HasVideo = r.HasVideo;
  // Age is derived, not stored in the table: birthday 20000101 on 15 March 2024 gives 24. It goes
  // into the hash with the other fields, so a cached age is the one at the time of the fill.
  if (p.Birthday != 0) p.Age = AgeFromBirthday(p.Birthday);
  return p;
}

// Looks the language up only when the profile has none. A failed lookup leaves it empty and is not
// reported. The profile keeps the text as found; only the returned copy is trimmed.
std::string EnsureLanguage(UserProfile& p, const Context& ctx, orm::quelm::ContextExecutor& exec) {
  if (p.Language.empty()) {
    Result<std::string> lang = lang::GetUserLangSetting(ctx, exec, p.UID);
    if (lang.ok()) p.Language = *lang;
  }
  return std::string(util::strings::TrimAsciiSpace(p.Language));
}

Result<std::unique_ptr<zm::ZVUserProfile>> DbGetProfileByUid(const Context& ctx,
                                                             orm::quelm::ContextExecutor& exec,
                                                             uint64_t uid) {
  return zm::FindZVUserProfile(ctx, exec, uid);
}

// style: contract name
Error cacheProfile(const Context& ctx, orm::quelm::ContextExecutor& exec,
                   util::redis_util::IClient& cache, int64_t uid, UserProfile& out) {
  // A missing row comes back as ErrNoRows() unchanged, which the batch read relies on to skip the
  // user. Nothing is written to Redis in that case.
  auto row = DbGetProfileByUid(ctx, exec, static_cast<uint64_t>(uid));
  if (!row.ok()) return row.error();
  // This has to come before the two lookups below, which use the UID it sets. It also means that
  // `out` already holds the profile if the Redis write then fails.
  out = NewUserProfileFromDb(**row);
  EnsureLanguage(out, ctx, exec);
  // The area is optional for a profile: on any error BigArea stays 0 and the fill goes on, so the
  // hash stores "0".
  if (Result<int64_t> area = GetBigAreaId(ctx, exec, out.UID); area.ok()) {
    out.BigArea = static_cast<uint8_t>(*area);
  }
  // The hash and its expiry in one write: a caller that leaves meanwhile
  // cannot leave the hash without it.
  return cache.HMSetExpire(ctx, getRedisQirProfileKey(uid), ProfileHashFields(out),
                           kProfileCacheTTL);
}

Error GetProfileWithCache(const Context& ctx, orm::quelm::ContextExecutor& exec,
                          util::redis_util::IClient& cache, int64_t uid, UserProfile& out) {
  auto hash = cache.HGetAllFields(ctx, getRedisQirProfileKey(uid));
  // ErrNil counts as a miss. Any other Redis error ends the call without trying the database, so
  // an unreachable Redis fails profile reads.
  if (!hash.ok() && !hash.error().Is(util::redis_util::ErrNil())) return hash.error();
  // An empty hash is also a miss, since HGETALL answers a missing key with no fields.
  if (hash.ok() && !hash->empty()) {
    // A hash that cannot be parsed is an error, not a miss: it is neither refilled nor replaced
    // here. A `job` field of "inf" fails this way.
    Result<UserProfile> p = ProfileFromHashFields(*hash);
    if (!p.ok()) return p.error();
    out = std::move(*p);
    return Error();
  }
  return cacheProfile(ctx, exec, cache, uid, out);
}

// Reads the users one after another, each with its own cache lookup. Repeated ids are read again
// but end as one entry, so {1004, 1001, 1001} without a row for 1004 gives a map of size 1.
Result<std::map<uint64_t, UserProfile>> BatchRetrieveCachedProfilesByUids(
    const Context& ctx, orm::quelm::ContextExecutor& exec, util::redis_util::IClient& cache,
    const std::vector<uint64_t>& uids) {
  std::map<uint64_t, UserProfile> out;
  for (uint64_t uid : uids) {
    UserProfile p;
    if (Error err = GetProfileWithCache(ctx, exec, cache, static_cast<int64_t>(uid), p); err) {
      if (err.Is(orm::quelm::ErrNoRows())) {
        util::error_util::LogBoundedIn(ctx, "BatchRetrieveProfilesByUids:user not found", [uid] {
          return "BatchRetrieveProfilesByUids:user not found " + std::to_string(uid);
        });
        continue;
      }
      // Any other error drops the whole batch, including the profiles already read.
      return err;
    }
    out[uid] = std::move(p);
  }
  // An empty `uids` list ends here too, so callers get an error for it and not an empty map.
  if (out.empty()) {
    return util::error_util::InternalError(ctx, "BatchRetrieveProfilesByUids",
                                           "all users not found!", uids);
  }
  return out;
}

Result<int64_t> GetBigAreaId(const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t uid) {
  auto row = zm::FindZVUserBigarea(ctx, exec, static_cast<int64_t>(uid));
  if (!row.ok()) {
    // The missing row is turned into an internal error, so callers cannot test for ErrNoRows()
    // here as they can with GetProfileWithCache.
    if (row.error().Is(orm::quelm::ErrNoRows())) {
      return util::error_util::InternalError(ctx, "GetUserBigArea:", "user has no big area record",
                                             uid);
    }
    return row.error();
  }
  return static_cast<int64_t>((*row)->BigareaID);
}

// Only registered ids have a name: 2 gives "cn", while 13 is not in the map and gives an error.
Result<std::string> BigAreaIdToStr(const Context& ctx, uint8_t id) {
  const auto& m = big_area::BigAreaMap();
  auto it = m.find(BigArea{id});
  if (it == m.end()) {
    return util::error_util::InternalError(ctx, "GetUserBigArea:", "big area id not registered",
                                           id);
  }
  return it->second;
}

Result<std::string> GetBigAreaStr(const Context& ctx, orm::quelm::ContextExecutor& exec,
                                  uint64_t uid) {
  Result<int64_t> id = GetBigAreaId(ctx, exec, uid);
  if (!id.ok()) return id.error();
  return BigAreaIdToStr(ctx, static_cast<uint8_t>(*id));
}

}  // namespace mallsvc::common::user
