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

// What is known of each commodity's item while the shelves are built.
enum class Known { kUnformatted, kPending, kItem, kNone };

// Walks the rows of `type` in order, counting the items known and those being
// formatted, until the shelf has `share`; the commodities met that were never
// formatted go into `batch` (their cids, in the order met) and are pending.
void Walk(const models::zorvan::ZVCommodityRecommendSlice& rows, std::string_view type,
          size_t share, std::map<int64_t, Known>& known, std::vector<int64_t>& batch) {
  size_t shown = 0;
  for (const auto& row : rows) {
    if (shown >= share) return;
    if (row->Type != type) continue;
    auto it = known.find(static_cast<int64_t>(row->Cid));
    if (it == known.end()) continue;
    if (it->second == Known::kUnformatted) {
      batch.push_back(it->first);
      it->second = Known::kPending;
    }
    if (it->second != Known::kNone) ++shown;
  }
}

// The next batch of commodities to format for `wanted` (Walk of each shelf).
std::vector<int64_t> NextBatch(const models::zorvan::ZVCommodityRecommendSlice& rows,
                               RecommendWanted wanted, std::map<int64_t, Known>& known) {
  std::vector<int64_t> batch;
  if (wanted.new_arrival > 0) Walk(rows, "new", wanted.new_arrival, known, batch);
  if (wanted.recommend > 0) Walk(rows, "rcmd", wanted.recommend, known, batch);
  return batch;
}

// Every commodity of `commodities`, unformatted.
std::map<int64_t, Known> Unformatted(const ZVCommoditySlice& commodities) {
  std::map<int64_t, Known> known;
  for (const auto& row : commodities) known.emplace(row->Cid, Known::kUnformatted);
  return known;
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

void DataRecommendService::ReadFirstProperties(const Context& ctx, RecommendReads& reads,
                                               RecommendWanted wanted) const {
  if (!reads.commodities.ok()) return;
  std::map<int64_t, Known> known = Unformatted(*reads.commodities);
  const std::vector<int64_t> first = NextBatch(reads.rows, wanted, known);
  reads.first_properties = common::commodity::GetCommodityProperties(
      ctx, *DBReadOnlyZorvan, std::vector<uint64_t>(first.begin(), first.end()));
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

  // The rows of each shelf are walked until the shelf has its share; the
  // commodities met that were never formatted are formatted together, and
  // the walk repeats until nothing new is met.
  std::map<int64_t, Known> known = Unformatted(*commodities);
  std::map<int64_t, std::unique_ptr<ZVCommodity>> by_cid;
  for (auto& row : *commodities) {
    const int64_t cid = row->Cid;
    by_cid.emplace(cid, std::move(row));
  }
  std::vector<MallCommodity> items;
  for (bool first = true;; first = false) {
    const std::vector<int64_t> batch_cids = NextBatch(rows, wanted, known);
    ZVCommoditySlice batch;
    for (int64_t cid : batch_cids) batch.push_back(std::move(by_cid[cid]));
    // The first round runs even without rows: the lookups of an empty list
    // still fail the shelves when they cannot be read.
    if (batch.empty() && !first) break;
    std::vector<MallCommodity> formatted;
    ListReads read;
    if (first) {
      read.area = std::move(area);
      read.properties = std::move(reads.first_properties);
    }
    if (Error err = formatter.HandleCommodityList(ctx, viewer, batch, formatted, kAllItems, &read);
        err) {
      return InternalError(ctx, "GetRecommendLists", "get commodities list err", err);
    }
    for (int64_t cid : batch_cids) known[cid] = Known::kNone;
    for (MallCommodity& item : formatted) {
      known[item.cid()] = Known::kItem;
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
