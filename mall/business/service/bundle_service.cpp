// Offers and members of bundles, and the bundle check.
#include "mall/business/service/bundle_service.h"

#include <map>
#include <span>
#include <string>

#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "orm/queries/qm/qm.h"
#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

namespace zorvan = models::zorvan;
using util::error_util::InternalError;

// The context key of the number of bundle expansions in progress.
constexpr std::string_view kNestingKey = "bundle:nesting";

// `ctx` one bundle expansion deeper. Error: "BundleItems: bundle nesting too
// deep" beyond kMaxBundleNesting (a bundle that holds itself).
Result<Context> EnterBundle(const Context& ctx) {
  const int* nesting = ctx.Value<int>(kNestingKey);
  const int depth = nesting == nullptr ? 0 : *nesting;
  if (depth >= kMaxBundleNesting) {
    return InternalError("BundleItems", "bundle nesting too deep", depth);
  }
  return ctx.WithValue(std::string(kNestingKey), depth + 1);
}

// The commodity rows of a bundle's members, by commodity id.
struct MemberCommodities {
  common::commodity::ZVCommoditySlice rows;
  std::map<int64_t, const common::commodity::ZVCommodity*> by_cid;

  const common::commodity::ZVCommodity* Find(uint64_t cid) const {
    auto it = by_cid.find(static_cast<int64_t>(cid));
    return it == by_cid.end() ? nullptr : it->second;
  }
};

// Reads the commodities of `members`. Error: "BundleItems: get commodities err".
Result<MemberCommodities> ReadMembers(const Context& ctx, orm::quelm::ContextExecutor& db,
                                      const zorvan::ZVCommodityBundleConfigSlice& members) {
  std::vector<int64_t> cids;
  for (const auto& member : members) cids.push_back(static_cast<int64_t>(member->Cid));
  auto rows = common::commodity::GetCommodities(ctx, db, cids);
  if (!rows.ok()) return InternalError("BundleItems", "get commodities err", rows.error());
  MemberCommodities out;
  out.rows = std::move(*rows);
  for (const auto& row : out.rows) out.by_cid.emplace(row->Cid, row.get());
  return out;
}

// One expansion of a bundle's members: the context one level deeper and the
// members' commodities.
struct Expansion {
  Context ctx;
  MemberCommodities commodities;
};

// Starts expanding `members` (EnterBundle, then ReadMembers).
Result<Expansion> Expand(const Context& ctx, orm::quelm::ContextExecutor& db,
                         const zorvan::ZVCommodityBundleConfigSlice& members) {
  Result<Context> inner = EnterBundle(ctx);
  if (!inner.ok()) return inner.error();
  Result<MemberCommodities> commodities = ReadMembers(ctx, db, members);
  if (!commodities.ok()) return commodities.error();
  return Expansion{std::move(*inner), std::move(*commodities)};
}

// What a member adds to its bundle's worth: its display price times its count.
double MemberWorth(const common::commodity::ZVCommodity& commodity,
                   const zorvan::ZVCommodityBundleConfig& member) {
  return common::commodity::CommodityPriceToGoldbean(commodity.Price) *
         static_cast<double>(member.Num);
}

// The conditions of an offer of `bigarea` active at the current second.
std::vector<orm::queries::qm::QueryMod> ActiveIn(std::string_view bigarea) {
  const auto now = static_cast<uint64_t>(util::time_util::Now().Unix());
  return {zorvan::ZVCommodityBundleWhere.Bigarea.EQ(std::string(bigarea)),
          zorvan::ZVCommodityBundleWhere.BeginTime.LT(now),
          zorvan::ZVCommodityBundleWhere.EndTime.GT(now)};
}

}  // namespace

Result<zorvan::ZVCommodityBundleSlice> BundleService::GetActiveBundle(
    const Context& ctx, const std::vector<uint64_t>& bundleIds, std::string_view bigareaStr) const {
  std::vector<orm::queries::qm::QueryMod> mods{zorvan::ZVCommodityBundleWhere.ID.IN(bundleIds)};
  for (auto& mod : ActiveIn(bigareaStr)) mods.push_back(std::move(mod));
  auto rows = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return InternalError("BundleItems", "get bundle err", rows.error());
  return std::move(*rows);
}

Result<uint64_t> BundleService::InBundle(const Context& ctx, uint64_t cid,
                                         std::string_view bigareaStr) const {
  auto members =
      zorvan::ZVCommodityBundleConfigs({zorvan::ZVCommodityBundleConfigWhere.Cid.EQ(cid)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!members.ok())
    return InternalError("InBundle", "get bundle config err", cid, members.error());
  std::vector<uint64_t> bundle_ids;
  for (const auto& member : *members) bundle_ids.push_back(member->BundleID);
  auto offers = GetActiveBundle(ctx, bundle_ids, bigareaStr);
  if (!offers.ok()) {
    return InternalError("InBundle", "get bundle err", bundle_ids, bigareaStr, offers.error());
  }
  return offers->empty() ? uint64_t{0} : offers->front()->Cid;
}

Error BundleService::GetBundleItemsByCid(const Context& ctx, uint64_t bundleCid,
                                         std::string_view bigareaStr, BundleMembers& out) const {
  out = BundleMembers();
  std::vector<orm::queries::qm::QueryMod> mods{zorvan::ZVCommodityBundleWhere.Cid.EQ(bundleCid)};
  for (auto& mod : ActiveIn(bigareaStr)) mods.push_back(std::move(mod));
  auto offers = zorvan::ZVCommodityBundles(mods).All(ctx, *DBReadOnlyZorvan);
  if (!offers.ok()) return InternalError("BundleItems", "get bundle err", offers.error());
  if (offers->size() > 1) {
    return InternalError("BundleItems", "bundle configuration err", bundleCid, bigareaStr);
  }
  if (offers->empty()) return {};
  const zorvan::ZVCommodityBundle& offer = *offers->front();
  out.amount = common::commodity::CommodityPriceToGoldbean(offer.Price);
  auto rows =
      zorvan::ZVCommodityBundleConfigs({zorvan::ZVCommodityBundleConfigWhere.BundleID.EQ(offer.ID),
                                        orm::queries::qm::OrderBy("weight desc")})
          .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) return rows.error();
  out.rows = std::move(*rows);
  return {};
}

Error BundleService::GetBundleDetails(const Context& ctx, const Viewer& viewer, uint64_t bundleCid,
                                      bool isCheckBundle, BundleDetails& out) const {
  out = BundleDetails();
  BundleMembers members;
  if (Error err = GetBundleItemsByCid(ctx, bundleCid, viewer.bigareaStr, members); err) {
    return InternalError("GetBundleDetails", "get bundle items err", err);
  }
  out.bundlePriceAmount = members.amount;
  if (members.rows.empty()) return {};
  Error err =
      HandleBundleItems(ctx, viewer, members.rows, isCheckBundle, out.items, out.totalWorth);
  if (err) return InternalError("GetBundleData", "handle bundle items err", err);
  return {};
}

Error BundleService::HandleBundleItems(const Context& ctx, const Viewer& viewer,
                                       const zorvan::ZVCommodityBundleConfigSlice& rows,
                                       bool isCheckBundle, std::vector<BundleItemData>& items,
                                       double& worth) const {
  const std::string& userLang = viewer.userLang;
  items.clear();
  worth = 0;
  Result<Expansion> expansion = Expand(ctx, *DBReadOnlyZorvan, rows);
  if (!expansion.ok()) return expansion.error();
  const Context& inner = expansion->ctx;
  MemberCommodities& commodities = expansion->commodities;
  common::commodity::BatchLocalizeName(commodities.rows, userLang);
  std::map<uint64_t, std::string> tag_icons;
  if (Error err = MallModel->RetrieveAllRequiredTagIds(ctx, commodities.rows, userLang, tag_icons);
      err) {
    return err;
  }
  for (const auto& member : rows) {
    const ZVCommodity* commodity = commodities.Find(member->Cid);
    if (commodity == nullptr)
      return InternalError("BundleItems", "commodity not found", member->Cid);
    worth += MemberWorth(*commodity, *member);
    if (commodity->SalingOnShop != 1 && isCheckBundle) continue;
    BundleItemData data;
    MallCommodity& item = *data.mutable_item();
    Error err = MallService->FormatCommodity(inner, viewer, *commodity, nullptr, tag_icons,
                                             isCheckBundle, nullptr, item);
    if (err) return InternalError("BundleItems", "format commodity err", err);
    item.set_weight(member->Weight);
    data.set_count(static_cast<int32_t>(member->Num));
    items.push_back(std::move(data));
  }
  return {};
}

Error BundleService::GetBundleBuyDetails(const Context& ctx, const Viewer& viewer,
                                         uint64_t bundleCid, BundleBuyDetails& out) const {
  out = BundleBuyDetails();
  BundleMembers members;
  if (Error err = GetBundleItemsByCid(ctx, bundleCid, viewer.bigareaStr, members); err) return err;
  out.bundlePriceAmount = members.amount;
  Error err = HandleBundleBuyItems(ctx, viewer, members.rows, out.items, out.totalWorth);
  if (err) return InternalError("GetBundleData", "bundle items err", err);
  return {};
}

Error BundleService::HandleBundleBuyItems(const Context& ctx, const Viewer& viewer,
                                          const zorvan::ZVCommodityBundleConfigSlice& rows,
                                          std::vector<BundleItemBuyData>& items,
                                          double& worth) const {
  items.clear();
  worth = 0;
  Result<Expansion> expansion = Expand(ctx, *DBReadOnlyZorvan, rows);
  if (!expansion.ok()) return expansion.error();
  const Context& inner = expansion->ctx;
  MemberCommodities& commodities = expansion->commodities;
  for (const auto& member : rows) {
    const ZVCommodity* commodity = commodities.Find(member->Cid);
    if (commodity == nullptr)
      return InternalError("BundleItems", "commodity not found", member->Cid);
    std::optional<MallBuyInfo> view;
    Error err = MallBuyService->CommodityBuyingData(inner, viewer, commodity->Cid, "bundle", view);
    worth += MemberWorth(*commodity, *member);
    if (err) return InternalError("BundleItems", "format commodity err", err);
    BundleItemBuyData data;
    data.set_count(static_cast<int32_t>(member->Num));
    if (view) *data.mutable_item() = std::move(*view);
    items.push_back(std::move(data));
  }
  return {};
}

Error BundleService::CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                                    std::optional<MallCommodity>& out) const {
  out.reset();
  const std::string& userLang = viewer.userLang;
  const std::string& bigArea = viewer.bigareaStr;
  Result<uint64_t> bundle_cid = InBundle(ctx, cid, bigArea);
  if (!bundle_cid.ok())
    return InternalError("CheckForBundle", "get in bundle err", bundle_cid.error());
  if (*bundle_cid == 0) return {};
  auto row = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan,
                                                                static_cast<int64_t>(*bundle_cid));
  if (!row.ok()) {
    return InternalError("CheckForBundle", "get commodity err", *bundle_cid, row.error());
  }
  (*row)->Name = common::commodity::LocalizeName(**row, userLang);
  auto properties =
      common::commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, {*bundle_cid});
  if (!properties.ok()) {
    return InternalError("CheckForBundle", "get commodity property err", properties.error());
  }
  const auto property = properties->find(*bundle_cid);
  std::map<uint64_t, std::string> tag_icons;
  if (Error err =
          MallModel->RetrieveAllRequiredTagIds(ctx, std::span(&*row, 1), userLang, tag_icons);
      err) {
    return err;
  }
  AllServices services;
  if (Error err = MallService->GetAllServices(ctx, viewer, {*bundle_cid}, services); err) {
    return InternalError("CheckForBundle", "get data err", err);
  }
  // The check shows the group purchase of the bundle, not its discount or
  // limited-purchase state.
  AllServices group_only;
  group_only.groupJoinNumMap = std::move(services.groupJoinNumMap);
  MallCommodity& item = out.emplace();
  Error err = MallService->FormatCommodity(
      ctx, viewer, **row, property == properties->end() ? nullptr : property->second.get(),
      tag_icons, true, &group_only, item);
  if (err) return InternalError("CheckForBundle", "format commodity err", *bundle_cid, err);
  return {};
}

}  // namespace mallsvc::business::service
