#include "mall/business/service/data_recommend_service.h"

#include <map>
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/shelf.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

RecommendShelves RecommendShelvesOf(const models::zorvan::ZVCommodityRecommendSlice& rows,
                                    std::vector<MallCommodity> items) {
  // Each commodity with the number of rows that show it: the last of them
  // takes the item itself, the others a copy.
  struct Use {
    MallCommodity* item;
    int left = 0;
  };
  std::map<int32_t, Use> by_cid;
  for (MallCommodity& item : items) by_cid.emplace(item.cid(), Use{&item});
  for (const auto& row : rows) {
    auto use = by_cid.find(static_cast<int32_t>(row->Cid));
    if (use != by_cid.end() && (row->Type == "new" || row->Type == "rcmd")) ++use->second.left;
  }

  std::vector<MallCommodity> new_items;
  std::vector<MallCommodity> rcmd_items;
  for (const auto& row : rows) {
    auto use = by_cid.find(static_cast<int32_t>(row->Cid));
    if (use == by_cid.end()) continue;
    std::vector<MallCommodity>* shelf = row->Type == "new"    ? &new_items
                                        : row->Type == "rcmd" ? &rcmd_items
                                                              : nullptr;
    if (shelf == nullptr) continue;
    if (--use->second.left == 0) {
      shelf->push_back(std::move(*use->second.item));
    } else {
      shelf->push_back(*use->second.item);
    }
  }
  RecommendShelves shelves;
  if (!new_items.empty()) {
    shelves.newArrival = MakeShelf("neww", Section::newArrival, std::move(new_items));
  }
  if (!rcmd_items.empty()) {
    shelves.recommend = MakeShelf("rcmd", Section::recommShelf, std::move(rcmd_items));
  }
  return shelves;
}

Result<models::zorvan::ZVCommodityRecommendSlice> DataRecommendService::GetRecommends(
    const Context& ctx) const {
  return models::zorvan::ZVCommodityRecommends(models::zorvan::ShopRecommends())
      .All(ctx, *DBReadOnlyZorvan);
}

Error DataRecommendService::GetRecommendLists(const Context& ctx, const Viewer& viewer,
                                              RecommendShelves& out) const {
  models::zorvan::ZVCommodityRecommendSlice rows;
  if (auto read = GetRecommends(ctx); read.ok()) {
    rows = std::move(*read);
  } else {
    // The shelves just vanish; the log shows why.
    log::Err("GetRecommends: get recommends err:", read.error());
  }
  std::vector<int64_t> cids;
  cids.reserve(rows.size());
  for (const auto& row : rows) cids.push_back(row->Cid);
  auto commodities = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, cids);
  if (!commodities.ok()) {
    return InternalError("GetRecommendLists", "get commodities err", cids, commodities.error());
  }
  std::vector<MallCommodity> items;
  if (Error err = formatter.HandleCommodityList(ctx, viewer, *commodities, items); err) {
    return InternalError("GetRecommendLists", "get commodities list err", err);
  }
  out = RecommendShelvesOf(rows, std::move(items));
  return {};
}

}  // namespace mallsvc::business::service
