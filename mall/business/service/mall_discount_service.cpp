#include "mall/business/service/mall_discount_service.h"

#include <set>

#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;

int64_t NowUnix() { return util::time_util::Now().Unix(); }

}  // namespace

Result<std::map<int64_t, int64_t>> MallDiscountService::GetDiscountPrice(
    const Context& ctx, const std::vector<int64_t>& cids, std::string_view big_area) const {
  Result<Discounts> rows = GetDiscountInfoByCids(ctx, cids);
  if (!rows.ok())
    return InternalError(ctx, "GetDiscountInfos", "get cids discount err", rows.error());
  std::vector<uint64_t> active_ids;
  active_ids.reserve(rows->size());
  for (const auto& row : *rows) active_ids.push_back(static_cast<uint64_t>(row->ActiveID));
  Result<Activities> active = CheckRqfDiscountIds(ctx, active_ids, big_area);
  if (!active.ok()) return active.error();

  std::set<int64_t> running;
  for (const auto& activity : *active) running.insert(static_cast<int64_t>(activity->ID));
  std::map<int64_t, int64_t> prices;
  for (const auto& row : *rows) {
    if (running.count(row->ActiveID) > 0) prices.insert_or_assign(row->Cid, row->DiscountPrice);
  }
  return prices;
}

Result<MallDiscountService::Activities> MallDiscountService::GetActiveDiscountIds(
    const Context& ctx, std::string_view big_area) const {
  auto rows = models::config::RQFActivityDiscounts(
                  models::config::RunningActivityDiscounts(big_area, NowUnix()))
                  .All(ctx, *DBReadOnlyConfig);
  if (!rows.ok()) {
    return InternalError(ctx, "GetActiveDiscount", "get activity discount err", rows.error());
  }
  return std::move(*rows);
}

Result<MallDiscountService::Activities> MallDiscountService::CheckRqfDiscountIds(
    const Context& ctx, const std::vector<uint64_t>& ids, std::string_view big_area) const {
  auto rows = models::config::RQFActivityDiscounts(
                  models::config::RunningActivityDiscountsAmong(ids, big_area, NowUnix()))
                  .All(ctx, *DBReadOnlyConfig);
  if (!rows.ok()) {
    return InternalError(ctx, "CheckRqfDiscountIds", "get commodity discount err", rows.error());
  }
  return std::move(*rows);
}

Result<MallDiscountService::Discounts> MallDiscountService::GetCommodityDiscountByActiveIds(
    const Context& ctx, const std::vector<int64_t>& active_ids) const {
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
  auto rows =
      models::zorvan::ZVCommodityDiscounts(
          {models::zorvan::ZVCommodityDiscountWhere[&models::zorvan::ZVCommodityDiscount::Cid].IN(
              cids)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) {
    return InternalError(ctx, "GetDiscountInfoByCids", "get commodity discount err", rows.error());
  }
  return std::move(*rows);
}

Result<bool> MallDiscountService::HaveActiveDiscount(const Context& ctx,
                                                     std::string_view big_area) const {
  auto count = models::config::RQFActivityDiscounts(
                   models::config::RunningActivityDiscounts(big_area, NowUnix()))
                   .Count(ctx, *DBReadOnlyConfig);
  if (!count.ok()) {
    return InternalError(ctx, "GetActiveDiscount", "count activity discount err", count.error());
  }
  return *count > 0;
}

}  // namespace mallsvc::business::service
