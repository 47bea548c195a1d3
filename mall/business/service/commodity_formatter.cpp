// The list path of CommodityFormatter: a list of rows rendered a batch at a
// time, and the members of bundles rendered from their batch's reads.
#include "mall/business/service/commodity_formatter.h"

#include <algorithm>
#include <utility>

#include "mall/business/service/commodity_tags.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;
namespace commodity = common::commodity;
namespace zorvan = models::zorvan;

// A row that may show, with its property row (or null) and its weight.
struct Candidate {
  commodity::ZVCommodity* row;
  const commodity::ZVCommodityProperty* property;
  int32_t weight;
};

// The rows that may show to `viewer` (in the gift panel scene only those
// with a property row shown on the panel), highest weight first, equal
// weights in input order: the order of the finished list.
std::vector<Candidate> ListOrder(const Viewer& viewer, commodity::ZVCommoditySlice& rows,
                                 const commodity::PropertiesMap& properties) {
  std::vector<Candidate> order;
  order.reserve(rows.size());
  for (auto& row : rows) {
    auto found = properties.find(static_cast<uint64_t>(row->Cid));
    const commodity::ZVCommodityProperty* property =
        found == properties.end() ? nullptr : found->second.get();
    if (viewer.scene == SceneCommodity::giftPanel &&
        (property == nullptr || property->ShowOnPanel == 0)) {
      continue;
    }
    order.push_back({row.get(), property, property == nullptr ? 0 : property->Weight});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
  return order;
}

std::vector<uint64_t> CidsOf(const CommodityFormatter::ZVCommoditySlice& rows) {
  std::vector<uint64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(static_cast<uint64_t>(row->Cid));
  return ids;
}

}  // namespace

Result<commodity::PropertiesMap> CommodityFormatter::ReadProperties(
    const Context& ctx, const ZVCommoditySlice& rows) const {
  return commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, CidsOf(rows));
}

Error CommodityFormatter::HandleCommodityList(const Context& ctx, const Viewer& viewer,
                                              ZVCommoditySlice& rows,
                                              std::vector<MallCommodity>& out, size_t limit,
                                              ListReads* read) const {
  commodity::BatchLocalizeName(rows, viewer.user_lang);

  // The properties go out with the market's lookups of the area, which the
  // first batch takes (unless the caller read them).
  ListReads own;
  if (read == nullptr) read = &own;
  const bool read_properties = !read->properties, read_area = !read->area;
  if (read_area) read->area.emplace();
  if (read_properties && read_area) {
    util::Together([&] { read->properties = ReadProperties(ctx, rows); },
                   [&] { ReadAreaServices(ctx, viewer, *read->area); });
  } else if (read_properties) {
    read->properties = ReadProperties(ctx, rows);
  } else if (read_area) {
    ReadAreaServices(ctx, viewer, *read->area);
  }
  const Result<commodity::PropertiesMap>& properties = *read->properties;
  if (!properties.ok()) {
    return InternalError(ctx, "GetCommodityList", "get properties err", CidsOf(rows),
                         properties.error());
  }
  // Every row's tag text must read, whether its item is built or not.
  for (const auto& row : rows) {
    if (Error err = ForEachTagId(row->TagIds, [](std::string_view, uint32_t) {}); err) {
      return InternalError(ctx, "GetCommodityList", "retrieve tag id err", err);
    }
  }
  const std::vector<Candidate> order = ListOrder(viewer, rows, *properties);

  // Rows are rendered a batch at a time, each batch as many as the items
  // still wanted; a bundle without members asks for another. The market's
  // lookups are read with the first batch, the discounts with each.
  std::vector<MallCommodity> items;
  BatchReads reads;
  size_t next = 0;
  for (bool first = true; first || (items.size() < limit && next < order.size()); first = false) {
    const size_t end = next + std::min(limit - items.size(), order.size() - next);
    std::vector<const ZVCommodity*> batch;
    for (size_t i = next; i < end; ++i) batch.push_back(order[i].row);
    const MarketReads market = first ? MarketReads::kWhole : MarketReads::kDiscounts;
    if (BatchReadError failed =
            ReadBatch(ctx, viewer, batch, market, reads, first ? &*read->area : nullptr)) {
      return InternalError(
          ctx, "GetCommodityList",
          failed.read == BatchReadError::kTags ? "retrieve tag id err" : "get datas err",
          failed.err);
    }
    for (; next < end; ++next) {
      ZVCommodity& row = *order[next].row;
      row.Name = commodity::LocalizeName(row, viewer.user_lang);
      MallCommodity item;
      Error err = FormatCommodity(ctx, viewer, row, order[next].property, reads, item);
      if (err) return InternalError(ctx, "GetCommodityList", "format commodity err", row.Cid, err);
      if (item.type() == ItemType::bundle && item.bundledata().bundleitems().empty()) continue;
      items.push_back(std::move(item));
    }
  }
  out = std::move(items);
  return {};
}

Error CommodityFormatter::GetBundleDetails(const Context& ctx, const Viewer& viewer,
                                           uint64_t bundle_cid, const BatchReads& reads,
                                           BundleDetails& out) const {
  out = BundleDetails();
  const BundleReads& bundles = reads.bundles;
  const auto read = bundles.offers.find(bundle_cid);
  if (read == bundles.offers.end()) {
    return InternalError(ctx, "GetBundleDetails", "get bundle items err", bundle_cid);
  }
  if (read->second.err) {
    return InternalError(ctx, "GetBundleDetails", "get bundle items err", read->second.err);
  }
  const BundleMembers& members = read->second.members;
  out.bundle_price_amount = members.amount;
  if (members.rows.empty()) return {};
  Error err = bundles.members_err;
  if (!err && bundles.members == nullptr) {
    return InternalError(ctx, "GetBundleDetails", "get bundle items err", bundle_cid);
  }
  if (!err) {
    Result<Context> inner = EnterBundle(ctx);  // as when the members were read
    err = inner.ok() ? BundleItemsOf(*inner, viewer, members.rows, bundles.commodities,
                                     *bundles.members, out.items, out.total_worth)
                     : inner.error();
  }
  if (err) return InternalError(ctx, "GetBundleData", "handle bundle items err", err);
  return {};
}

Error CommodityFormatter::BundleItemsOf(const Context& ctx, const Viewer& viewer,
                                        const zorvan::ZVCommodityBundleConfigSlice& rows,
                                        const MemberCommodities& commodities,
                                        const BatchReads& reads, std::vector<BundleItemData>& items,
                                        double& worth) const {
  items.clear();
  return ForEachMember(
      ctx, rows, commodities, worth,
      [&](const zorvan::ZVCommodityBundleConfig& member, const ZVCommodity& commodity) -> Error {
        if (commodity.SalingOnShop != 1 && reads.is_check_bundle) return {};
        BundleItemData data;
        MallCommodity& item = *data.mutable_item();
        Error err = FormatCommodity(ctx, viewer, commodity, nullptr, reads, item);
        if (err) return InternalError(ctx, "BundleItems", "format commodity err", err);
        item.set_weight(member.Weight);
        data.set_count(static_cast<int32_t>(member.Num));
        items.push_back(std::move(data));
        return {};
      });
}

}  // namespace mallsvc::business::service
