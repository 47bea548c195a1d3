// Discount activities and discounted prices.
//
// The activities of each big area live in the configuration database
// (`rqf_activity_discount`: area code, status, validity window); each lists
// commodities with a discounted price in the main database
// (`zv_commodity_discount`). An activity is active for area A at second T
// when begin_time < T < end_time, big_area = A exactly and status = 1.
//
// Registered empty under its key; the object graph sets its links before
// serving starts. Only reads; keeps no state.
//
//   auto prices = discounts->GetDiscountPrice(ctx, {12, 15}, "en");   // cid -> stored price
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/service_fwd.h"
#include "mall/models/config/rqf_activity_discount.h"
#include "mall/models/zorvan/zv_commodity_discount.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

struct MallDiscountService {
  static constexpr std::string_view kName = "MallDiscountService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyConfig = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallDiscountService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBReadOnlyConfig", &MallDiscountService::DBReadOnlyConfig)};

  using Activities = models::config::RQFActivityDiscount::Slice;
  using Discounts = models::zorvan::ZVCommodityDiscount::Slice;

  // The discounted price (stored units) of each of `cids` that has a
  // discount row of an activity active now in `big_area`; of several such
  // rows of one commodity the last read wins. Which of the rows' activities
  // run is taken from the area's running activities when the call read them
  // this second (GetActiveDiscountIds), else read (CheckRqfDiscountIds).
  // Errors: "GetDiscountInfos: get cids discount err"; CheckRqfDiscountIds'
  // error unchanged.
  Result<std::map<int64_t, int64_t>> GetDiscountPrice(const Context& ctx,
                                                      const std::vector<int64_t>& cids,
                                                      std::string_view big_area) const;

  // The activities of `big_area` active now; the call keeps their ids in its
  // memo for GetDiscountPrice. Error: "GetActiveDiscount: get activity
  // discount err".
  Result<Activities> GetActiveDiscountIds(const Context& ctx, std::string_view big_area) const;

  // The activities among `ids` active now in `big_area` (no ids: none, and
  // nothing is read). Error: "CheckRqfDiscountIds: get commodity discount
  // err".
  Result<Activities> CheckRqfDiscountIds(const Context& ctx, const std::vector<uint64_t>& ids,
                                         std::string_view big_area) const;
  // The same at Unix second `now`.
  Result<Activities> CheckRqfDiscountIdsAt(const Context& ctx, const std::vector<uint64_t>& ids,
                                           std::string_view big_area, int64_t now) const;

  // Every discount row of the activities `active_ids` (none for no ids,
  // nothing read). Error:
  // "GetCommodityDiscountByActiveIds: get commodity discount err".
  Result<Discounts> GetCommodityDiscountByActiveIds(const Context& ctx,
                                                    const std::vector<int64_t>& active_ids) const;

  // Every discount row of the commodities `cids` (none for no ids, nothing
  // read). Error:
  // "GetDiscountInfoByCids: get commodity discount err".
  Result<Discounts> GetDiscountInfoByCids(const Context& ctx,
                                          const std::vector<int64_t>& cids) const;

  // Whether `big_area` has an activity active now. Error:
  // "GetActiveDiscount: count activity discount err".
  Result<bool> HaveActiveDiscount(const Context& ctx, std::string_view big_area) const;
};

}  // namespace mallsvc::business::service
