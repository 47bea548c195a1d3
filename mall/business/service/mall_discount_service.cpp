/*
 * Works out which commodities have a discounted price in an area right now. Discount rows and the
 * activities they belong to are read through separate database handles, so the two are joined here
 * by activity id. Prices start from the rows of the commodities, keep those whose activity is
 * running and end as a map from commodity to price. Reading the running activities leaves their
 * ids in the memo of the call, and a later price lookup in the same call, second and area uses
 * them in place of a query.
 */
#include "mall/business/service/mall_discount_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "orm/queries/builder.h"
#include "orm/queries/qm/qm.h"
#include "orm/quelm/key_lookup.h"
#include "orm/quelm/memo_executor.h"
#include "util/call_scope.h"
#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;

int64_t NowUnix() { return util::time_util::Now().Unix(); }

// Serves both the statement text for n keys and the real query, so the two can't drift apart. The
// order by id also decides which price wins when a commodity has several rows.
auto DiscountsByCid(const std::vector<int64_t>& cids) {
  using models::zorvan::ZVCommodityDiscount;
  using models::zorvan::ZVCommodityDiscountWhere;
  return models::zorvan::ZVCommodityDiscounts(
      {ZVCommodityDiscountWhere[&ZVCommodityDiscount::Cid].IN(cids),
       orm::queries::qm::OrderBy(std::string(ZVCommodityDiscountWhere[&ZVCommodityDiscount::ID].field))});
}

// Where the call keeps the ids of the activities of `area` running at second
// `now` that GetActiveDiscountIds read, among its statement answers: the
// activities among some ids running then are those of them.
std::string RunningKey(std::string_view area, int64_t now) {
  // With the second in the key, ids kept at second 100 are not found at 101, so an activity that
  // has ended meanwhile is not taken as running.
  return fmt::format("running discount activities at {} in {}", now, area);
}

using RunningIds = std::vector<uint64_t>;  // ascending

// The running ids that the call keeps for `area` at `now`, or null.
std::shared_ptr<const RunningIds> KeptRunning(const Context& ctx, std::string_view area,
                                              int64_t now) {
  util::CallMemo* memo = util::CallMemoOf(ctx);
  // A context without a memo is normal; the caller then asks the database.
  if (memo == nullptr) return nullptr;
  return memo->Find<RunningIds>(orm::quelm::kStatementSpace, RunningKey(area, now));
}

}  // namespace

// A commodity without a running discount has no entry in the result. Empty cids give an empty map
// without a query.
Result<std::map<int64_t, int64_t>> MallDiscountService::GetDiscountPrice(
    const Context& ctx, const std::vector<int64_t>& cids, std::string_view big_area) const {
  Result<Discounts> rows = GetDiscountInfoByCids(ctx, cids);
  if (!rows.ok())
    return InternalError(ctx, "GetDiscountInfos", "get cids discount err", rows.error());
  std::vector<uint64_t> active_ids;
  active_ids.reserve(rows->size());
  for (const auto& row : *rows) active_ids.push_back(static_cast<uint64_t>(row->ActiveID));

  std::set<int64_t> running;
  // Read once, so that the memo key and the query judge by the same second.
  const int64_t now = NowUnix();
  // A kept list that is empty still counts as found: nothing is running, and no query follows.
  if (std::shared_ptr<const RunningIds> kept = KeptRunning(ctx, big_area, now)) {
    for (uint64_t id : active_ids) {
      // Needs the ascending order in which GetActiveDiscountIds stores the ids.
      if (std::binary_search(kept->begin(), kept->end(), id))
        running.insert(static_cast<int64_t>(id));
    }
  } else {
    Result<Activities> active = CheckRqfDiscountIdsAt(ctx, active_ids, big_area, now);
    // Passed on unchanged, because the called method has already wrapped it.
    if (!active.ok()) return active.error();
    for (const auto& activity : *active) running.insert(static_cast<int64_t>(activity->ID));
  }
  std::map<int64_t, int64_t> prices;
  for (const auto& row : *rows) {
    // Rows come in ascending id order and a later one overwrites. If rows 5 and 9 of one commodity
    // are both running with prices 80 and 70, the result is 70.
    if (running.count(row->ActiveID) > 0) prices.insert_or_assign(row->Cid, row->DiscountPrice);
  }
  return prices;
}

Result<MallDiscountService::Activities> MallDiscountService::GetActiveDiscountIds(
    const Context& ctx, std::string_view big_area) const {
  const int64_t now = NowUnix();
  util::CallMemo* memo = util::CallMemoOf(ctx);
  // Taken before the query and handed to Fresh below; a count taken afterwards would already
  // include writes made while the rows were being read.
  const uint64_t writes_seen = memo != nullptr ? memo->Writes() : 0;
  auto rows =
      models::config::RQFActivityDiscounts(models::config::RunningActivityDiscounts(big_area, now))
          .All(ctx, *DBReadOnlyConfig);
  if (!rows.ok()) {
    return InternalError(ctx, "GetActiveDiscount", "get activity discount err", rows.error());
  }
  if (memo != nullptr) {
    RunningIds ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row->ID);
    // The search in GetDiscountPrice would miss ids in an unsorted list.
    std::sort(ids.begin(), ids.end());
    const std::string key = RunningKey(big_area, now);
    // Whether the copy was kept is ignored on purpose, since the memo only saves a query and the
    // rows are returned either way.
    util::CallMemo::Fresh fresh(*memo, orm::quelm::kStatementSpace, key, writes_seen);
    (void)fresh.KeepCopy(ids);
  }
  return std::move(*rows);
}

Result<MallDiscountService::Activities> MallDiscountService::CheckRqfDiscountIds(
    const Context& ctx, const std::vector<uint64_t>& ids, std::string_view big_area) const {
  // Reads the clock itself; a caller that already holds a second uses the At form, so that both of
  // its steps agree.
  return CheckRqfDiscountIdsAt(ctx, ids, big_area, NowUnix());
}

Result<MallDiscountService::Activities> MallDiscountService::CheckRqfDiscountIdsAt(
    const Context& ctx, const std::vector<uint64_t>& ids, std::string_view big_area,
    int64_t now) const {
  // Without ids nothing can match, so the database is not asked.
  if (ids.empty()) return Activities();
  auto rows = models::config::RQFActivityDiscounts(
                  models::config::RunningActivityDiscountsAmong(ids, big_area, now))
                  .All(ctx, *DBReadOnlyConfig);
  if (!rows.ok()) {
    return InternalError(ctx, "CheckRqfDiscountIds", "get commodity discount err", rows.error());
  }
  return std::move(*rows);
}

// Returns the rows of the given activities whether or not these are running, and asks for no
// particular order.
Result<MallDiscountService::Discounts> MallDiscountService::GetCommodityDiscountByActiveIds(
    const Context& ctx, const std::vector<int64_t>& active_ids) const {
  if (active_ids.empty()) return Discounts();
  auto rows =
      models::zorvan::ZVCommodityDiscounts(
          {models::zorvan::ZVCommodityDiscountWhere[&models::zorvan::ZVCommodityDiscount::ActiveID]
               .IN(active_ids)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) {
    return InternalError(ctx, "GetCommodityDiscountByActiveIds", "get commodity discount err",
                         rows.error());
  }
  return std::move(*rows);
}

Result<MallDiscountService::Discounts> MallDiscountService::GetDiscountInfoByCids(
    const Context& ctx, const std::vector<int64_t>& cids) const {
  if (cids.empty()) return Discounts();
  // A commodity's rows in the order of their ids: the branches of a wave
  // share one statement, each taking its commodities' rows in the same order.
  static orm::quelm::KeyLookup by_cid(
      "cid", [](size_t n) { return orm::queries::TextForKeys<int64_t>(n, DiscountsByCid); }, "id");
  // Made for each call around the shared lookup; the query runs through it instead of directly on
  // the database.
  orm::quelm::KeyLookupExecutor exec(by_cid, *DBReadOnlyZorvan);
  auto rows = DiscountsByCid(cids).All(ctx, exec);
  if (!rows.ok()) {
    return InternalError(ctx, "GetDiscountInfoByCids", "get commodity discount err", rows.error());
  }
  return std::move(*rows);
}

// Counts instead of loading rows, and neither reads nor fills the memo.
Result<bool> MallDiscountService::HaveActiveDiscount(const Context& ctx,
                                                     std::string_view big_area) const {
  auto count = models::config::RQFActivityDiscounts(
                   models::config::RunningActivityDiscounts(big_area, NowUnix()))
                   .Count(ctx, *DBReadOnlyConfig);
  if (!count.ok()) {
    // Has the same prefix as GetActiveDiscountIds; "count" in place of "get" tells the two apart.
    return InternalError(ctx, "GetActiveDiscount", "count activity discount err", count.error());
  }
  return *count > 0;
}

}  // namespace mallsvc::business::service
