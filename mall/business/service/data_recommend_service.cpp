#include "mall/business/service/data_recommend_service.h"

#include <map>
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/mall_service.h"
#include "mall/business/service/shelf.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

Result<models::zorvan::ZVCommodityRecommendSlice> DataRecommendService::GetRecommends(
    const Context& ctx) const {
  return models::zorvan::ZVCommodityRecommends(models::zorvan::ShopRecommends())
      .All(ctx, *DBReadOnlyZorvan);
}

Error DataRecommendService::GetRecommendLists(const Context& ctx, uint64_t uid,
                                              std::string_view userLang, std::string_view bigarea,
                                              std::string_view userIcon,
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
  if (Error err = MallService->HandleCommodityList(ctx, *commodities, uid, userLang, bigarea,
                                                   userIcon, SceneCommodity::mall, items);
      err) {
    return InternalError("GetRecommendLists", "get commodities list err", err);
  }
  std::map<int32_t, const MallCommodity*> by_cid;
  for (const MallCommodity& item : items) by_cid.emplace(item.cid(), &item);

  std::vector<MallCommodity> new_items;
  std::vector<MallCommodity> rcmd_items;
  for (const auto& row : rows) {
    auto item = by_cid.find(static_cast<int32_t>(row->Cid));
    if (item == by_cid.end()) continue;
    if (row->Type == "new") new_items.push_back(*item->second);
    if (row->Type == "rcmd") rcmd_items.push_back(*item->second);
  }
  RecommendShelves shelves;
  if (!new_items.empty()) {
    shelves.newArrival = MakeShelf("neww", Section::newArrival, std::move(new_items));
  }
  if (!rcmd_items.empty()) {
    shelves.recommend = MakeShelf("rcmd", Section::recommShelf, std::move(rcmd_items));
  }
  out = std::move(shelves);
  return {};
}

}  // namespace mallsvc::business::service
