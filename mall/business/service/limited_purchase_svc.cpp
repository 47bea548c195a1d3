/*
 * Reads limited-sale activities and works out how much of each is left. An activity comes from the
 * Redis cache, or from the database, which then refills the cache; sold counts come from separate
 * Redis counters whose keys encode area, start, commodity and current cycle. The key helpers must
 * therefore build the same text as whatever increments those counters. List views use the stock
 * counter only, while the buy view also reads the user's own. Each calculation takes one reading
 * of the clock, so that the running check and the cycle in the key agree.
 */
#include "mall/business/service/limited_purchase_svc.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "common/timezone/time_zone.h"
#include "orm/table/json.h"
#include "util/call_scope.h"
#include "util/error_util/internal_error.h"
#include "util/gconv/gconv.h"
#include "util/heap_bytes.h"
#include "util/log.h"
#include "util/random.h"
#include "util/redis_util/memo_client.h"
#include "util/time_util/time_util.h"
#include "util/wave.h"

namespace mallsvc::business::service {

namespace limited_purchase {
namespace {

using util::time_util::Time;

// These names become part of counter keys, so changing a spelling would make existing counts
// unreachable.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Splits the area's date into the parts that counter keys use. Friday 1 January 2021 has ISO
// weekday 5, so its Thursday is 31 December 2020; that is 365 days after 1 January 2020, and 365 /
// 7 + 1 gives week 53 of ISO year 2020. Month and day stay those of the calendar date.
CycleParts CyclePartsOf(const Time& area_clock) {
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(area_clock.Year())},
                            month{static_cast<unsigned>(area_clock.Month())},
                            day{static_cast<unsigned>(area_clock.Day())}};
  const sys_days days{date};
  // The ISO week is the week of its Thursday, and its year that Thursday's.
  const unsigned iso_weekday = weekday{days}.iso_encoding();  // Monday 1 .. Sunday 7
  // The offset runs from +3 on Monday to -3 on Sunday, so all days of one week reach the same
  // Thursday.
  const sys_days thursday = days + std::chrono::days{4 - static_cast<int>(iso_weekday)};
  const year iso_year = year_month_day{thursday}.year();
  const sys_days jan1{iso_year / January / 1};
  CycleParts parts;
  parts.iso_year = static_cast<int>(iso_year);
  parts.iso_week = (thursday - jan1).count() / 7 + 1;
  parts.month = area_clock.Month();
  parts.day = area_clock.Day();
  return parts;
}

// A month outside 1 to 12 gives an empty view instead of reading past the array.
std::string_view MonthName(int month) {
  if (month < 1 || month > 12) return {};
  return kMonthNames[static_cast<size_t>(month - 1)];
}

// style: contract name
LimitType transferLimitType(int64_t cycle) {
  switch (cycle) {
    case 1:
      return Daily;
    case 2:
      return Weekly;
    case 3:
      return Monthly;
    default:
      return Never;
  }
}

// style: contract name
std::string getLimitDataRedisKey(std::string_view big_area) {
  return fmt::format("{}_{}", kActivityKeyPrefix, big_area);
}

// style: contract name
std::string getLimitDataInfoRedisKey(std::string_view big_area, int64_t cid) {
  // This is the area's list key with the commodity id added, so the list and the single activity
  // are cached as separate entries and expire independently.
  return fmt::format("{}_{}_{}", kActivityKeyPrefix, big_area, cid);
}

// style: contract name
std::string getPurchaseRedisKey(std::string_view big_area, int64_t start, int64_t cid,
                                LimitType cycle, const CycleParts& p) {
  const std::string_view pre = kStockKeyPrefix;
  switch (cycle) {
    case Daily:
      return fmt::format("{}_{}_{}_{}_{}_{}_{}", pre, big_area, start, cid, p.iso_year,
                         MonthName(p.month), p.day);
    case Weekly:
      return fmt::format("{}_{}_{}_{}_{}_week_{}", pre, big_area, start, cid, p.iso_year,
                         p.iso_week);
    case Monthly:
      return fmt::format("{}_{}_{}_{}_{}_{}", pre, big_area, start, cid, p.iso_year, p.month);
    default:
      return fmt::format("{}_{}_{}_{}", pre, big_area, start, cid);
  }
}

// style: contract name
std::string getPurchasePersonRedisKey(std::string_view big_area, int64_t start, uint64_t uid,
                                      int64_t cid, LimitType cycle, const CycleParts& p) {
  const std::string_view pre = kPersonKeyPrefix;
  switch (cycle) {
    case Daily:
      return fmt::format("{}_{}_{}_{}_{}_{}_{}_{}", pre, big_area, start, uid, cid, p.iso_year,
                         MonthName(p.month), p.day);
    case Weekly:
      return fmt::format("{}_{}_{}_{}_{}_week_{}", pre, big_area, start, uid, cid, p.iso_week);
    case Monthly:
      return fmt::format("{}_{}_{}_{}_{}_{}", pre, big_area, start, uid, cid, MonthName(p.month));
    default:
      return fmt::format("{}_{}_{}_{}_{}", pre, big_area, start, uid, cid);
  }
}

// style: contract name
int64_t getTimeEnd(LimitType cycle, const Time& area_clock) {
  switch (cycle) {
    case Daily:
      return Time::Date(area_clock.Year(), area_clock.Month(), area_clock.Day(), 23, 59, 59, 0,
                        util::time_util::UTC())
          .Unix();
    case Weekly:
      return util::time_util::WeekIntervalTime(area_clock, 0).second.Unix();
    case Monthly:
      return util::time_util::GetCurMonthLastDayTime(area_clock).Unix();
    default:
      return -1;
  }
}

// The result may be negative: a quota of 10 with 12 sold gives -2. Large quotas are capped on the
// way out, so 5000000000 with none sold gives 2147483647.
int32_t LeftCount(int64_t quota, uint32_t sold) {
  // No overflow: sold < 2^32, and a quota that far below any count stays below.
  const int64_t left = std::max<int64_t>(quota, std::numeric_limits<int64_t>::min() / 2) -
                       static_cast<int64_t>(sold);
  return static_cast<int32_t>(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The start belongs to the activity and the end does not: from 100 to 200 it runs at 100 and no
// longer at 200. An end of 0 or less means no end.
bool IsRunning(const Activity& a, int64_t now) {
  return a.ActivityStartTime <= now && (a.ActivityEndTime <= 0 || now < a.ActivityEndTime);
}

}  // namespace limited_purchase

namespace {

namespace lp = limited_purchase;
namespace zorvan = models::zorvan;

// Life of a cache entry: 63-65 s with content, 3-5 s for "[]".
std::chrono::seconds CacheLife(bool empty) {
  return std::chrono::seconds((empty ? 3 : 63) + static_cast<int64_t>(util::RandomBelow(3)));
}

// The cached text at `key`: none on a miss (missing key), the GET's error on
// any other failure.
Result<std::optional<std::string>> ReadCache(util::redis_util::IClient& redis, const Context& ctx,
                                             const std::string& key) {
  Result<std::string> cached = redis.Get(ctx, key);
  if (cached.ok()) return std::optional<std::string>(std::move(*cached));
  // A missing key is an ordinary miss and sends the caller to the database; other errors are
  // passed up, and the callers then return without a database read.
  if (cached.error().Is(util::redis_util::ErrNil())) return std::optional<std::string>();
  return cached.error();
}

// An area's list as the call keeps it once decoded from its cache entry
// (util::DerivedOnce): each list that shows the area's activities asks
// for it, and decoding is the larger part of reading it.
constexpr std::string_view kDecodedList = "decoded activities";

// The list owns its activities through unique pointers, so a copy has to clone each one; the
// receiver can then change or move its rows without touching the kept list.
lp::ActivityList CopyOf(const lp::ActivityList& list) {
  lp::ActivityList copy;
  copy.reserve(list.size());
  for (const auto& activity : list) copy.push_back(std::make_unique<lp::Activity>(*activity));
  return copy;
}

// The bytes that a kept copy of `list` holds.
size_t ListBytes(const lp::ActivityList& list) {
  // Adds up what CopyOf allocates: the list object, its pointer array, each activity and its
  // texts. A new text field in the activity needs a term here, or the size is understated.
  size_t bytes = util::HeapBytes(sizeof(lp::ActivityList) + util::kSharedBlock) +
                 util::HeapBytes(list.size() * sizeof(lp::ActivityList::value_type));
  for (const auto& activity : list) {
    bytes += util::HeapBytes(sizeof(lp::Activity)) + util::CopyHeapBytes(activity->ActivityName) +
             util::CopyHeapBytes(activity->BigareaID);
  }
  return bytes;
}

}  // namespace

Result<lp::ActivityList> LimitedPurchaseSvc::ListAllLimitData(const Context& ctx,
                                                              std::string_view big_area) const {
  const std::string key = lp::getLimitDataRedisKey(big_area);
  // The loader runs only when the decoded list is not already kept, and it returns errors through
  // the same result.
  return util::DerivedOnce<lp::ActivityList>(
      ctx, util::redis_util::MemoSpaceOf(key), kDecodedList,
      [&] { return ReadLimitData(ctx, big_area, key); }, ListBytes, CopyOf);
}

Result<lp::ActivityList> LimitedPurchaseSvc::ReadLimitData(const Context& ctx,
                                                           std::string_view big_area,
                                                           const std::string& key) const {
  Result<std::optional<std::string>> cached = ReadCache(*RedisCache, ctx, key);
  if (!cached.ok()) return cached.error();
  if (*cached && !(*cached)->empty()) {
    lp::ActivityList list;
    // FromJson returns an error, so the negation means success. "[]" decodes to an empty list and
    // is returned without a database read, while empty or undecodable text falls through to the
    // database.
    if (!orm::table::FromJson(**cached, &list)) return list;
  }

  // The time limits the rows when they are read, but a cached list can outlive an activity's end
  // by up to its cache life; LimitedInfoOf therefore checks again.
  const int64_t now = util::time_util::Now().Unix();
  auto rows = zorvan::ZVCommodityLimitActivities(zorvan::RunningLimitActivities(big_area, now))
                  .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return rows.error();

  // A failed write only costs the next request a database read.
  util::redis_util::FillCache(ctx, *RedisCache, key,
                              rows->empty() ? "[]" : orm::table::ToJson(*rows),
                              CacheLife(rows->empty()));
  return std::move(*rows);
}

Result<std::optional<lp::Activity>> LimitedPurchaseSvc::GetLimitInfoData(const Context& ctx,
                                                                         std::string_view big_area,
                                                                         int64_t cid) const {
  const std::string key = lp::getLimitDataInfoRedisKey(big_area, cid);
  Result<std::optional<std::string>> cached = ReadCache(*RedisCache, ctx, key);
  if (!cached.ok()) return cached.error();
  // "[]" is not an object: a commodity without an activity is read again.
  if (*cached && !(*cached)->empty()) {
    lp::Activity one;
    if (!orm::table::FromJson(**cached, &one)) return std::optional<lp::Activity>(std::move(one));
  }

  // The query takes no time, so the activity found may not be running; BuildLimitedBuyInfo decides
  // that.
  auto row = zorvan::ZVCommodityLimitActivities(zorvan::LimitActivityOfCommodity(big_area, cid))
                 .One(ctx, *DBReadOnlyZorvan);
  std::optional<lp::Activity> found;
  if (row.ok()) {
    // No matching row is a valid answer, not a failure: the result stays empty and "[]" is cached.
    // Any other error returns before the cache is written.
    found = **row;
  } else if (!row.error().Is(orm::quelm::ErrNoRows())) {
    return row.error();
  }
  util::redis_util::FillCache(ctx, *RedisCache, key, found ? orm::table::ToJson(*found) : "[]",
                              CacheLife(!found.has_value()));
  return found;
}

// A missing counter and a failed read both give 0, so the caller then shows the full quota as
// left.
uint32_t LimitedPurchaseSvc::ReadCounter(const Context& ctx, const std::string& key) const {
  Result<std::string> v = RedisCache->Get(ctx, key);
  if (!v.ok()) return 0;
  return util::gconv::Uint32(*v);
}

// Gives no key when the count would not be used: the activity is not running or its quota has no
// counter. Callers with many activities can collect these keys for one ReadCounters call, then
// hand each count to LimitedInfoOf with the same time.
std::optional<std::string> LimitedPurchaseSvc::StockCounterKey(const lp::Activity& activity,
                                                               const util::time_util::Time& now) {
  if (!lp::IsRunning(activity, now.Unix()) || !lp::HasCounter(activity.SalesNum)) {
    return std::nullopt;
  }
  const util::time_util::Time area_clock = common::timezone::AreaTime(activity.BigareaID, now);
  return lp::getPurchaseRedisKey(activity.BigareaID, activity.ActivityStartTime, activity.Cid,
                                 lp::transferLimitType(activity.CycleType),
                                 lp::CyclePartsOf(area_clock));
}

// Counts keep the position of their keys, so callers can match them by index. A key without a
// value gives 0, and a failed read gives 0 for all of them.
std::vector<uint32_t> LimitedPurchaseSvc::ReadCounters(const Context& ctx,
                                                       const std::vector<std::string>& keys) const {
  std::vector<uint32_t> out(keys.size(), 0);
  // Returning here avoids sending an MGET without keys, which Redis rejects.
  if (keys.empty()) return out;
  auto values = RedisCache->MGet(ctx, keys);
  if (!values.ok()) return out;
  for (size_t i = 0; i < out.size() && i < values->size(); ++i) {
    if ((*values)[i]) out[i] = util::gconv::Uint32(*(*values)[i]);
  }
  return out;
}

std::optional<LimitPurchaseInfo> LimitedPurchaseSvc::BuildLimitedInfo(
    const Context& ctx, uint64_t /*uid*/, const lp::Activity* activity) const {
  if (activity == nullptr) return std::nullopt;
  const util::time_util::Time now = util::time_util::Now();
  std::optional<std::string> key = StockCounterKey(*activity, now);
  // The same time goes to both steps; a second clock reading could fall past the activity's end or
  // into the next cycle.
  return LimitedInfoOf(activity, key ? ReadCounter(ctx, *key) : 0, now);
}

// Reads nothing itself: the sold count is passed in, so one batch read can serve a whole list.
std::optional<LimitPurchaseInfo> LimitedPurchaseSvc::LimitedInfoOf(
    const lp::Activity* activity, uint32_t sold, const util::time_util::Time& now) {
  if (activity == nullptr) return std::nullopt;
  if (!lp::IsRunning(*activity, now.Unix())) return std::nullopt;
  LimitPurchaseInfo info;
  // Without a counter the sold value is ignored and the quota itself is shown.
  info.set_leftnum(
      lp::LeftCount(activity->SalesNum, lp::HasCounter(activity->SalesNum) ? sold : 0));
  // The data type follows the end time alone: an activity with an end is shown as limited by time,
  // one without as limited by number, with -1 as its end.
  if (activity->ActivityEndTime > 0) {
    info.set_timeend(activity->ActivityEndTime);
    info.set_datatype(LimitTimeList);
  } else {
    info.set_timeend(-1);
    info.set_datatype(LimitNumList);
  }
  return info;
}

std::optional<LimitPurchaseBuyInfo> LimitedPurchaseSvc::BuildLimitedBuyInfo(
    const Context& ctx, uint64_t uid, const lp::Activity* activity) const {
  if (activity == nullptr) return std::nullopt;
  const util::time_util::Time now = util::time_util::Now();
  if (!lp::IsRunning(*activity, now.Unix())) return std::nullopt;
  const util::time_util::Time area_clock = common::timezone::AreaTime(activity->BigareaID, now);

  const LimitType stock_cycle = lp::transferLimitType(activity->CycleType);
  // The user's limit has its own cycle, so a weekly stock can go with a daily personal limit. Both
  // keys are built from the same date parts.
  const LimitType person_cycle = lp::transferLimitType(activity->CyclePerType);
  const lp::CycleParts parts = lp::CyclePartsOf(area_clock);

  LimitPurchaseBuyInfo info;
  info.set_purchaselimittype(stock_cycle);
  info.set_timeend(activity->ActivityEndTime > 0 ? activity->ActivityEndTime : -1);
  // The refresh time is that of the stock's cycle; the user's cycle is not reported.
  info.set_refreshtime(static_cast<int32_t>(lp::getTimeEnd(stock_cycle, area_clock)));

  // The stock's and the user's counters in one round trip.
  uint32_t stock_sold = 0;
  uint32_t bought = 0;
  // Each callback writes only its own variable, and both must have finished before the left counts
  // below are computed.
  util::Together(
      [&] {
        if (!lp::HasCounter(activity->SalesNum)) return;
        stock_sold = ReadCounter(
            ctx, lp::getPurchaseRedisKey(activity->BigareaID, activity->ActivityStartTime,
                                         activity->Cid, stock_cycle, parts));
      },
      [&] {
        // Without a counter nothing is read, and the left count is the configured number less 0.
        if (!lp::HasCounter(activity->SalesPerNum)) return;
        bought = ReadCounter(
            ctx, lp::getPurchasePersonRedisKey(activity->BigareaID, activity->ActivityStartTime,
                                               uid, activity->Cid, person_cycle, parts));
      });
  info.set_stockleftnum(lp::LeftCount(activity->SalesNum, stock_sold));
  info.set_purchaseleftnum(lp::LeftCount(activity->SalesPerNum, bought));
  return info;
}

Result<std::optional<LimitPurchaseBuyInfo>> LimitedPurchaseSvc::AppendLimitedBuyInfo(
    const Context& ctx, std::string_view big_area, uint64_t uid, int64_t cid) const {
  // The work is split in two so that a caller can run the read beside other reads and take its
  // result afterwards.
  return TakeLimitedBuyInfo(ctx, ReadLimitedBuyInfo(ctx, big_area, uid, cid));
}

Result<std::optional<LimitPurchaseBuyInfo>> LimitedPurchaseSvc::ReadLimitedBuyInfo(
    const Context& ctx, std::string_view big_area, uint64_t uid, int64_t cid) const {
  Result<std::optional<lp::Activity>> activity = GetLimitInfoData(ctx, big_area, cid);
  if (!activity.ok()) return activity.error();
  // The pointer refers into the local result, which lives until the call below returns; null there
  // gives no info and no error.
  const lp::Activity* a = activity->has_value() ? &**activity : nullptr;
  return BuildLimitedBuyInfo(ctx, uid, a);
}

Result<std::optional<LimitPurchaseBuyInfo>> LimitedPurchaseSvc::TakeLimitedBuyInfo(
    const Context& ctx, Result<std::optional<LimitPurchaseBuyInfo>> read) {
  // Logging happens here because ReadLimitedBuyInfo does not log. The error is still returned, so
  // the caller decides whether it matters.
  if (!read.ok()) {
    util::error_util::LogFailure(ctx, "[limited purchase] append limited err:", read.error());
  }
  return read;
}

std::future<Result<lp::ActivityList>> LimitedPurchaseSvc::AsyncListLimitData(
    const Context& ctx, std::string big_area) const {
  // The area text is moved into the task, which may outlive the caller's string. The service is
  // held only by pointer and must stay alive until the task ends. The task uses the context passed
  // to it, not the caller's reference.
  return util::StartTask(ctx, [this, big_area = std::move(big_area)](const Context& call) {
    return ListAllLimitData(call, big_area);
  });
}

}  // namespace mallsvc::business::service
