// Limited-time purchase activities: which activities run in a big area (through
// short Redis caches in front of the database), how much is left of an
// activity's stock and of a user's quota, and when the cycle refreshes.
//
// The sales themselves are counted by the purchasing service in Redis counters
// whose keys this service rebuilds character for character (see the key
// functions below); it reads them and never writes them.
//
//   Result<limited_purchase::ActivityList> acts = svc->ListAllLimitData(ctx, "en");
//   std::optional<LimitPurchaseInfo> state = svc->BuildLimitedInfo(ctx, uid, (*acts)[0].get());
//
// Each state is decided at one reading of the clock: whether the activity
// runs and which cycle's counter it reads belong to the same moment.
//
// The caches hold the JSON form of the records (orm::table::ToJson): one
// object per activity with its fourteen columns in table order, no blanks; an
// area's list as an array of those.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/service_fwd.h"
#include "mall/models/zorvan/zv_commodity_limit_activity.h"
#include "mall/server/protobuf/mall_buy_limited.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {

namespace limited_purchase {

using Activity = models::zorvan::ZVCommodityLimitActivity;
// A list of activities, in database (or cached) order.
using ActivityList = Activity::Slice;

// Prefixes of the cache and counter keys.
inline constexpr std::string_view kActivityKeyPrefix = "string_commodity_limit_activity";
inline constexpr std::string_view kStockKeyPrefix = "string_commodity_limit";
inline constexpr std::string_view kPersonKeyPrefix = "string_commodity_limit_per";

// Calendar parts of an area clock that the counter keys carry.
struct CycleParts {
  int64_t iso_year = 0;  // ISO 8601 week-numbering year
  int64_t iso_week = 0;  // ISO 8601 week, 1..53
  int month = 0;         // 1..12
  int day = 0;           // 1..31
};

// The parts of `area_clock` read in its own zone.
CycleParts CyclePartsOf(const util::time_util::Time& area_clock);

// "January" .. "December" for 1..12; empty otherwise.
std::string_view MonthName(int month);

// A cycle column (`cycle_type`, `cycle_per_type`) as a limit type: 1 Daily,
// 2 Weekly, 3 Monthly, anything else Never (None is never produced).
// style: contract name
LimitType transferLimitType(int64_t cycle);

// Cache key of the activities of `big_area`: "string_commodity_limit_activity_<area>".
// style: contract name
std::string getLimitDataRedisKey(std::string_view big_area);
// Cache key of the activity of commodity `cid` in `big_area`.
// style: contract name
std::string getLimitDataInfoRedisKey(std::string_view big_area, int64_t cid);

// Stock counter key of an activity (area, start second, commodity) for its
// stock cycle `cycle`, with the parts of the area clock.
// style: contract name
std::string getPurchaseRedisKey(std::string_view big_area, int64_t start, int64_t cid,
                                LimitType cycle, const CycleParts& parts);
// Per-user counter key of an activity for user `uid` and the quota cycle
// `cycle`. The weekly and monthly keys carry no year.
// style: contract name
std::string getPurchasePersonRedisKey(std::string_view big_area, int64_t start, uint64_t uid,
                                      int64_t cid, LimitType cycle, const CycleParts& parts);

// The refresh time (Unix seconds) of the stock cycle `cycle` on the area
// clock `area_clock` (a time in the area clock's fixed UTC+8 zone): Daily
// 23:59:59 UTC of its calendar date, Weekly Sunday 23:59:59 of its week and
// Monthly 23:59:59 of the last day of its month, both in its zone; Never -1.
// style: contract name
int64_t getTimeEnd(LimitType cycle, const util::time_util::Time& area_clock);

// `quota` minus `sold`, in 64 bits, clamped to the 32-bit field.
int32_t LeftCount(int64_t quota, uint32_t sold);

// Whether a quota or stock value has a counter: -1 (unlimited, counting down
// from -1) or above 0.
inline bool HasCounter(int64_t quota) { return quota == -1 || quota > 0; }

// Whether `a` runs at Unix second `now`: started (start <= now) and not ended
// (end <= 0 means no end, else now < end).
bool IsRunning(const Activity& a, int64_t now);

}  // namespace limited_purchase

struct LimitedPurchaseSvc {
  static constexpr std::string_view kName = "LimitedPurchaseSvc";

  using Activity = limited_purchase::Activity;
  using ActivityList = limited_purchase::ActivityList;

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &LimitedPurchaseSvc::DBReadOnlyZorvan),
      util::obj_graph::Inject("RedisCache", &LimitedPurchaseSvc::RedisCache)};

  // The activities of `big_area` that are enabled, have started and have not
  // ended (end 0 or end >= now), in database order. Served from the area's
  // cache entry when it holds a JSON array ("[]" is a hit with no activity),
  // which a call decodes once (util::DerivedOnce);
  // else read and cached for 63-65 s ("[]" for 3-5 s), a fill that a
  // util::WriteHold of the call holds until its next Redis read
  // (redis_util::FillCache). Errors (the cause itself, not wrapped): a failed
  // GET (not a missing key), the query's error. A failed cache write is
  // ignored.
  Result<ActivityList> ListAllLimitData(const Context& ctx, std::string_view big_area) const;

  // The first enabled activity of commodity `cid` in `big_area`, whatever its
  // window; none when there is none. Cached like ListAllLimitData under the
  // commodity's key, but a cached "[]" is not a hit (the database is read
  // again). Errors as ListAllLimitData.
  Result<std::optional<Activity>> GetLimitInfoData(const Context& ctx, std::string_view big_area,
                                                   int64_t cid) const;

  // The state of a list item: none without an activity or when it is not
  // running; else the stock left (`sales_num` minus the stock counter when
  // it has one), the end (-1 without one) and `LimitTimeList` /
  // `LimitNumList`. Whether it runs and which counter it reads are decided
  // at one reading of the clock. `uid` is not used. Never fails: an
  // unreadable counter counts as 0 sold.
  std::optional<LimitPurchaseInfo> BuildLimitedInfo(const Context& ctx, uint64_t uid,
                                                    const Activity* activity) const;

  // The stock counter that the state of `activity` at `now` reads: none
  // when it reads none (the activity is not running at `now` or has no
  // stock counter); the cycle parts of the area clock at `now`.
  static std::optional<std::string> StockCounterKey(const Activity& activity,
                                                    const util::time_util::Time& now);

  // The counters at `keys`, read together in one command, each as
  // BuildLimitedInfo reads one: 0 when missing, empty or unreadable, all 0
  // when the read fails. No keys read nothing.
  std::vector<uint32_t> ReadCounters(const Context& ctx,
                                     const std::vector<std::string>& keys) const;

  // The state of a list item of `activity` at `now` (as BuildLimitedInfo),
  // with the value `sold` of its stock counter already read at the key that
  // StockCounterKey gives for the same `now`.
  static std::optional<LimitPurchaseInfo> LimitedInfoOf(const Activity* activity, uint32_t sold,
                                                        const util::time_util::Time& now);

  // The state of a buy option for user `uid`: none as BuildLimitedInfo; else
  // the stock cycle, the stock and the user's quota left, the end (-1 without
  // one) and the cycle's refresh time, all at one reading of the clock.
  // Never fails.
  std::optional<LimitPurchaseBuyInfo> BuildLimitedBuyInfo(const Context& ctx, uint64_t uid,
                                                          const Activity* activity) const;

  // BuildLimitedBuyInfo for the activity of `cid` in `big_area`
  // (GetLimitInfoData). Its error is logged as a failure of the call
  // (error_util::LogFailure) as "[limited purchase]
  // append limited err: ..." and returned unchanged.
  Result<std::optional<LimitPurchaseBuyInfo>> AppendLimitedBuyInfo(const Context& ctx,
                                                                   std::string_view big_area,
                                                                   uint64_t uid, int64_t cid) const;

  // AppendLimitedBuyInfo in two steps, for a caller that reads the state
  // beside other reads and uses it, or its error, only later: the read
  // (nothing logged), then the use (TakeLimitedBuyInfo: `read` unchanged,
  // its error logged as AppendLimitedBuyInfo logs it).
  Result<std::optional<LimitPurchaseBuyInfo>> ReadLimitedBuyInfo(const Context& ctx,
                                                                 std::string_view big_area,
                                                                 uint64_t uid, int64_t cid) const;
  static Result<std::optional<LimitPurchaseBuyInfo>> TakeLimitedBuyInfo(
      const Context& ctx, Result<std::optional<LimitPurchaseBuyInfo>> read);

  // ListAllLimitData on a task of the call of `ctx` (util::StartTask); the
  // future holds its result. The service must outlive the task.
  std::future<Result<ActivityList>> AsyncListLimitData(const Context& ctx,
                                                       std::string big_area) const;

 private:
  // ListAllLimitData's read of the cache entry `key` of `big_area`, decoded,
  // or of the database.
  Result<ActivityList> ReadLimitData(const Context& ctx, std::string_view big_area,
                                     const std::string& key) const;
  // The counter at `key` read as Uint32; 0 when missing, empty or unreadable.
  uint32_t ReadCounter(const Context& ctx, const std::string& key) const;
};

}  // namespace mallsvc::business::service
