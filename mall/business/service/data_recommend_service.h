// The two hand-picked shelves of the shop's front page: new arrivals ("new")
// and recommended ("rcmd"), from the recommendation rows of the shop's app in
// the text order of their weights, each row showing its commodity's item.
//
//   RecommendShelves shelves;
//   if (Error err = recommend->GetRecommendLists(ctx, viewer, shelves); err) ...
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/viewer.h"
#include "mall/models/zorvan/zv_commodity_recommend.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/wave.h"

namespace mallsvc::business::service {

// The new-arrivals and recommended shelves; an absent one has nothing to show.
struct RecommendShelves {
  std::optional<MallSubData> new_arrival;
  std::optional<MallSubData> recommend;
};

// How many items of each shelf to build: 0 leaves the shelf absent,
// kAllItems builds it whole.
struct RecommendWanted {
  size_t new_arrival = kAllItems;
  size_t recommend = kAllItems;
};

// The two shelves of the recommendation `rows` (in row order) over the
// formatted `items` of their commodities: each row of type "new" or "rcmd"
// shows the item of its commodity (a commodity named twice shows twice; a
// row without an item is skipped); a shelf without items is absent.
RecommendShelves RecommendShelvesOf(const models::zorvan::ZVCommodityRecommendSlice& rows,
                                    std::vector<MallCommodity> items);

// What the shelves read before they are formatted, which needs no viewer:
// the recommendation rows (none when their read failed, which is logged) and
// the commodities they name.
struct RecommendReads {
  models::zorvan::ZVCommodityRecommendSlice rows;
  std::vector<int64_t> cids;  // the rows' commodities, in row order
  Result<common::commodity::ZVCommoditySlice> commodities = util::NotRead();
  // The properties of the first commodities to format, when read with them
  // (ReadFirstProperties).
  std::optional<Result<common::commodity::PropertiesMap>> first_properties;
};

struct DataRecommendService {
  static constexpr std::string_view kName = "DataRecommendService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  CommodityFormatter formatter;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &DataRecommendService::DBReadOnlyZorvan),
      util::obj_graph::Embed(&DataRecommendService::formatter)};

  // The recommendation rows of app 11, highest `weight` text first (NULL
  // last). Error: the table model's.
  Result<models::zorvan::ZVCommodityRecommendSlice> GetRecommends(const Context& ctx) const;

  // The two shelves for the viewer: each row of type "new" or "rcmd", in row
  // order, shows the item of its commodity (a commodity named twice shows
  // twice; a row without an item is skipped); a shelf without items is
  // absent. Of each shelf only the first items `wanted` are built: the
  // commodities of the rows after them are not formatted. A failed read of
  // the rows is logged and gives no shelves and no error. Errors, with no
  // shelves: "GetRecommendLists: get commodities err", "GetRecommendLists:
  // get commodities list err" (of the commodities formatted).
  Error GetRecommendLists(const Context& ctx, const Viewer& viewer, RecommendShelves& out,
                          RecommendWanted wanted = {}) const;
  // The reads of GetRecommendLists that need no viewer, so that a call can
  // make them beside its caller's reads.
  RecommendReads ReadRecommends(const Context& ctx) const;
  // The properties of the commodities that GetRecommendLists over `reads`
  // for `wanted` formats first, into `reads` (nothing when the commodities
  // were not read).
  void ReadFirstProperties(const Context& ctx, RecommendReads& reads,
                           RecommendWanted wanted) const;
  // GetRecommendLists over `reads` (ReadRecommends), and with `area`, the
  // area's lookups read beside them (the first items formatted take them).
  Error GetRecommendLists(const Context& ctx, const Viewer& viewer, RecommendReads reads,
                          RecommendShelves& out, RecommendWanted wanted = {},
                          std::optional<AreaServices> area = std::nullopt) const;
};

}  // namespace mallsvc::business::service
