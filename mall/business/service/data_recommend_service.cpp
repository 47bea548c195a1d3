#include "mall/business/service/data_recommend_service.h"

#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/shelf.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

namespace {

using common::commodity::ZVCommodity;
using common::commodity::ZVCommoditySlice;

// Leaves at most `count` items on `shelf`.
void Trim(std::optional<MallSubData>& shelf, size_t count) {
  if (!shelf || static_cast<size_t>(shelf->data_size()) <= count) return;
  shelf->mutable_data()->DeleteSubrange(static_cast<int>(count),
                                        shelf->data_size() - static_cast<int>(count));
}

}  // namespace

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
    shelves.new_arrival = MakeShelf("neww", Section::newArrival, std::move(new_items));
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

RecommendReads DataRecommendService::ReadRecommends(const Context& ctx) const {
  RecommendReads reads;
  if (auto read = GetRecommends(ctx); read.ok()) {
    reads.rows = std::move(*read);
  } else {
    // The shelves just vanish; the log shows why.
    util::error_util::LogFailure(ctx, "GetRecommends: get recommends err:", read.error());
  }
  reads.cids.reserve(reads.rows.size());
  for (const auto& row : reads.rows) reads.cids.push_back(row->Cid);
  reads.commodities = common::commodity::GetCommodities(ctx, *DBReadOnlyZorvan, reads.cids);
  return reads;
}

Error DataRecommendService::GetRecommendLists(const Context& ctx, const Viewer& viewer,
                                              RecommendShelves& out, RecommendWanted wanted) const {
  return GetRecommendLists(ctx, viewer, ReadRecommends(ctx), out, wanted);
}

Error DataRecommendService::GetRecommendLists(const Context& ctx, const Viewer& viewer,
                                              RecommendReads reads, RecommendShelves& out,
                                              RecommendWanted wanted,
                                              std::optional<AreaServices> area) const {
  models::zorvan::ZVCommodityRecommendSlice& rows = reads.rows;
  Result<ZVCommoditySlice>& commodities = reads.commodities;
  if (!commodities.ok()) {
    return InternalError(ctx, "GetRecommendLists", "get commodities err", reads.cids,
                         commodities.error());
  }

  // What is known of each commodity's item. The rows of a shelf are walked
  // in order, counting the items known and those being formatted, until the
  // shelf has its share; the commodities met that were never formatted are
  // formatted together, and the walk repeats until nothing new is met.
  enum class Known { kUnformatted, kPending, kItem, kNone };
  std::map<int64_t, std::pair<Known, std::unique_ptr<ZVCommodity>>> by_cid;
  for (auto& row : *commodities) {
    const int64_t cid = row->Cid;
    by_cid.emplace(cid, std::make_pair(Known::kUnformatted, std::move(row)));
  }
  auto walk = [&](std::string_view type, size_t share, ZVCommoditySlice& batch) {
    size_t shown = 0;
    for (const auto& row : rows) {
      if (shown >= share) return;
      if (row->Type != type) continue;
      auto it = by_cid.find(static_cast<int64_t>(row->Cid));
      if (it == by_cid.end()) continue;
      auto& [known, commodity] = it->second;
      if (known == Known::kUnformatted) {
        batch.push_back(std::move(commodity));
        known = Known::kPending;
      }
      if (known != Known::kNone) ++shown;
    }
  };
  std::vector<MallCommodity> items;
  for (bool first = true;; first = false) {
    ZVCommoditySlice batch;
    if (wanted.new_arrival > 0) walk("new", wanted.new_arrival, batch);
    if (wanted.recommend > 0) walk("rcmd", wanted.recommend, batch);
    // The first round runs even without rows: the lookups of an empty list
    // still fail the shelves when they cannot be read.
    if (batch.empty() && !first) break;
    std::vector<int64_t> batch_cids;
    for (const auto& row : batch) batch_cids.push_back(row->Cid);
    std::vector<MallCommodity> formatted;
    ListReads read;
    if (first) read.area = std::move(area);
    if (Error err = formatter.HandleCommodityList(ctx, viewer, batch, formatted, kAllItems, &read);
        err) {
      return InternalError(ctx, "GetRecommendLists", "get commodities list err", err);
    }
    for (int64_t cid : batch_cids) by_cid[cid].first = Known::kNone;
    for (MallCommodity& item : formatted) {
      by_cid[item.cid()].first = Known::kItem;
      items.push_back(std::move(item));
    }
    if (batch.empty()) break;
  }

  models::zorvan::ZVCommodityRecommendSlice shown_rows;
  for (auto& row : rows) {
    if ((row->Type == "new" && wanted.new_arrival > 0) ||
        (row->Type == "rcmd" && wanted.recommend > 0)) {
      shown_rows.push_back(std::move(row));
    }
  }
  out = RecommendShelvesOf(shown_rows, std::move(items));
  Trim(out.new_arrival, wanted.new_arrival);
  Trim(out.recommend, wanted.recommend);
  return {};
}

}  // namespace mallsvc::business::service
