// Table model of `rqf_activity_discount`: the discount activities of the big
// areas; this package's own model (own caches, `All` and `Count`) of the shape
// that the shared commodity module's file gives.
//
//   auto rows = RQFActivityDiscounts(RunningActivityDiscounts(area, now)).All(ctx, db);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/commodity/models/config/rqf_activity_discount.h"
#include "mall/models/config/package.h"

namespace mallsvc::models::config {

using RQFActivityDiscountTable =
    common::commodity::models::config::RQFActivityDiscountTableOf<Package,
                                                                  orm::table::Ops{.count = true}>;
using RQFActivityDiscount = RQFActivityDiscountTable::Record;
using RQFActivityDiscountSlice = RQFActivityDiscount::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<RQFActivityDiscountTable> RQFActivityDiscountWhere{};

// A query over rqf_activity_discount: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<RQFActivityDiscountTable> RQFActivityDiscounts{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<RQFActivityDiscountTable> FindRQFActivityDiscount{};

// The query of the activities of big area `area` running at `now` (Unix
// seconds): begin_time < now < end_time (both strict), big_area = area (the
// whole text), status = 1; run it with `All` or `Count`.
inline std::vector<orm::queries::qm::QueryMod> RunningActivityDiscounts(std::string_view area,
                                                                        int64_t now) {
  using T = RQFActivityDiscount;
  constexpr const auto& W = RQFActivityDiscountWhere;
  return {W[&T::BeginTime].LT(now), W[&T::EndTime].GT(now), W[&T::BigArea].EQ(std::string(area)),
          W[&T::Status].EQ(1)};
}

// The same among the activities `ids` (the id test first; no ids match none).
inline std::vector<orm::queries::qm::QueryMod> RunningActivityDiscountsAmong(
    const std::vector<uint64_t>& ids, std::string_view area, int64_t now) {
  std::vector<orm::queries::qm::QueryMod> mods{
      RQFActivityDiscountWhere[&RQFActivityDiscount::ID].IN(ids)};
  for (orm::queries::qm::QueryMod& mod : RunningActivityDiscounts(area, now)) {
    mods.push_back(std::move(mod));
  }
  return mods;
}

}  // namespace mallsvc::models::config
