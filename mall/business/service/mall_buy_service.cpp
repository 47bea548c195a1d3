// The purchase view of a commodity and its buy options.
#include "mall/business/service/mall_buy_service.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/nobility/nobility.h"
#include "mall/business/service/commodity_rules.h"
#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_tabs.h"
#include "mall/messages/messages.h"
#include "rpc/errors.h"
#include "util/call_scope.h"
#include "util/error_util/internal_error.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;

// The shop tab whose options are priced in chips first.
constexpr std::string_view kChipTab = "chip";

// The types whose description is a key of the mall catalogue.
bool DescriptionIsCatalogueKey(std::string_view type) {
  // The match is exact and case-sensitive; FillBuyingView looks up catalogue text for these two
  // types and shows the description of other types as stored.
  return type == "marry_ring" || type == "relationship_card";
}

}  // namespace

Error MallBuyService::CommodityBuyingData(const Context& ctx, const Viewer& viewer, int64_t cid,
                                          std::string_view shop_tab,
                                          std::optional<MallBuyInfo>& out) const {
  // A null `known`, with `shared` and `head` left at their null defaults, makes BuyingData read
  // the rank, the row and the properties itself.
  return BuyingData(ctx, viewer, cid, nullptr, shop_tab, out);
}

// Runs the two reads side by side, each task writing only its own field of `head`. A failure is
// not reported here: it stays in its Result until BuyingData judges it. The uid is kept so that
// BuyingData can tell whether the rank belongs to the viewer.
MallBuyService::ViewHead MallBuyService::ReadViewHead(const Context& ctx, uint64_t uid,
                                                      int64_t cid) const {
  ViewHead head;
  head.uid = uid;
  util::Together(
      [&] {
        head.ranks = common::nobility::BatchRetrieveNobilityByUids(ctx, *DBReadOnlyQuava, {uid});
      },
      [&] {
        head.row = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan, cid);
      });
  return head;
}

Error MallBuyService::CommodityBuyingData(const Context& ctx, const Viewer& viewer, int64_t cid,
                                          std::string_view shop_tab, ViewHead head,
                                          std::optional<MallBuyInfo>& out) const {
  // `head` is this call's own copy, so BuyingData may move its contents out through the pointer.
  // Only the uid is compared there; the row is taken as it stands, so `head` must have been read
  // for this same `cid`.
  return BuyingData(ctx, viewer, cid, nullptr, shop_tab, out, nullptr, &head);
}

Error MallBuyService::CommodityBuyingDataOf(const Context& ctx, const Viewer& viewer,
                                            const ZVCommodity& commodity, std::string_view shop_tab,
                                            std::optional<MallBuyInfo>& out) const {
  // The cid comes from the row itself, so the property lookup and the row cannot refer to
  // different commodities.
  return BuyingData(ctx, viewer, commodity.Cid, &commodity, shop_tab, out);
}

// Works in two waves: first the rank and the row, then the reads that need the row. The tasks of a
// wave write only to locals; errors are judged and the view is filled after the wave has ended,
// which keeps the result independent of which read finishes first.
Error MallBuyService::BuyingData(const Context& ctx, const Viewer& viewer, int64_t cid,
                                 const ZVCommodity* known, std::string_view shop_tab,
                                 std::optional<MallBuyInfo>& out, const MemberReads* shared,
                                 ViewHead* head) const {
  // Clears what the caller left in `out`, so a rank or row failure returns without a stale view.
  out.reset();
  // The options' cache fills go out beside the view's next Redis read, so
  // that fills made at different moments share a round trip; what is left
  // goes out at the end, also when the view fails.
  util::WriteHold hold(ctx);
  const UserProfile& profile = viewer.profile;
  const std::string& user_lang = viewer.user_lang;
  // The caller's rank and the commodity's row go out together, then what
  // the row names; failures count in the order of the view.
  Result<std::map<uint64_t, common::nobility::Nobility>> ranks = util::NotRead();
  Result<std::unique_ptr<ZVCommodity>> found = util::NotRead();
  util::Together(
      [&] {
        // The rank map is looked up by the profile's UID below, so a head read for another uid
        // would silently give level 0; it is read afresh instead.
        if (head != nullptr && head->uid == profile.UID) {
          ranks = std::move(head->ranks);
        } else {
          ranks =
              common::nobility::BatchRetrieveNobilityByUids(ctx, *DBReadOnlyQuava, {profile.UID});
        }
      },
      [&] {
        if (known != nullptr) {
          // A copy is needed because the name is overwritten with the localized one below, while
          // the caller's row is const and stays its own.
          found = std::make_unique<ZVCommodity>(*known);
        } else if (head != nullptr) {
          // Moves the row out of the head, so a head serves one view only.
          found = std::move(head->row);
        } else {
          found = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan, cid);
        }
      });
  // The rank is checked before the row: when both reads fail, the caller sees the nobility error
  // and not the commodity one.
  if (!ranks.ok()) {
    return InternalError(ctx, "CommodityBuyingData", "retrieve nobility err", ranks.error());
  }
  // A viewer without an entry is level 0, not an error. With a map of {42: level 3}, UID 42 gets 3
  // and UID 43 gets 0.
  const auto rank = ranks->find(profile.UID);
  const int64_t nobility_level = rank == ranks->end() ? 0 : rank->second.NobilityLevel;

  if (!found.ok()) {
    // The cause stays reachable: the caller tells a missing commodity from a
    // failed read.
    return rpc::WrapError(
        InternalError(ctx, "CommodityBuyingData", "get commodity err", found.error(), cid),
        found.error());
  }
  std::unique_ptr<ZVCommodity> row = std::move(*found);
  // Done before the second wave because its tasks read `*row`, and before FillBuyingView, which
  // copies the name into the view.
  row->Name = common::commodity::LocalizeName(*row, user_lang);

  // From here on `out` holds a view, so later errors return with whatever has been filled in.
  // `view` refers into `out` and must not be used after `out` is reset.
  MallBuyInfo& view = out.emplace(InitializedCommodityBuyData());
  view.set_cid(static_cast<int32_t>(row->Cid));

  Result<common::commodity::PropertiesMap> properties = util::NotRead();
  std::map<uint64_t, std::string> tag_icons;
  Error tags_err;
  std::vector<BuyInfoItem> items;
  Error items_err;
  std::optional<BundleBuyRead> bundle;
  util::Together(
      [&] {
        // With `shared`, an empty map stands for a successful read so that the check below passes;
        // the grant way is then taken from `shared->grant_ways`.
        if (shared != nullptr) {
          properties = common::commodity::PropertiesMap();
        } else {
          properties = common::commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan,
                                                                 {static_cast<uint64_t>(cid)});
        }
      },
      [&] {
        tags_err =
            MallModel->RetrieveAllRequiredTagIds(ctx, std::span(&row, 1), user_lang, tag_icons);
      },
      [&] {
        // Only commodities listed in `priced` have their market data in `shared->lookups`. Others
        // pass null, so HandleBuyingItems reads their lookups instead of taking a missing entry
        // for "no discount".
        const bool priced = shared != nullptr && shared->priced.contains(row->Cid);
        items_err = HandleBuyingItems(ctx, viewer, *row, shop_tab, items,
                                      priced ? &shared->lookups : nullptr);
      },
      [&] {
        // Other types leave `bundle` empty. BuyDataExtra then gets null, which matters only in its
        // bundle branch.
        if (row->Type.value_or("") != "bundle") return;
        // The error is stored beside the details rather than returned, so that it is judged last,
        // in BuyDataExtra.
        BundleBuyRead& read = bundle.emplace();
        read.err = GetBundleBuyDetails(ctx, viewer, static_cast<uint64_t>(row->Cid), read.details);
      });
  // These checks fix which failure wins: properties, tags, options, then the type's extra data. If
  // the tag and option reads both fail, the caller gets "retrieve tag ids err".
  if (!properties.ok()) {
    return InternalError(ctx, "CommodityBuyingData", "get properties err", properties.error());
  }
  // Stays empty for a commodity without a property row or with a NULL grant way; IsBuyable
  // receives that empty text.
  std::string grant_way;
  if (shared != nullptr) {
    if (auto it = shared->grant_ways.find(static_cast<uint64_t>(cid));
        it != shared->grant_ways.end()) {
      grant_way = it->second;
    }
  } else if (auto it = properties->find(static_cast<uint64_t>(cid)); it != properties->end()) {
    grant_way = it->second->GrantWay.value_or("");
  }
  if (tags_err) return InternalError(ctx, "CommodityBuyingData", "retrieve tag ids err", tags_err);

  // FillBuyingView reports a tag error only after setting the other fields, so the view returned
  // with this error still has its name, images and type.
  if (Error err = FillBuyingView(viewer, *row, grant_way, tag_icons, view); err) {
    return InternalError(ctx, "CommodityBuyingData", "handle tags err", row->TagIds, err);
  }

  if (items_err) {
    return InternalError(ctx, "CommodityBuyingData", "handle buying items err", items_err);
  }
  // The options must be on the view before BuyDataExtra runs, because the bundle part puts its
  // price and worth on the first option.
  for (BuyInfoItem& item : items) *view.add_items() = std::move(item);

  if (Error err =
          BuyDataExtra(ctx, viewer, *row, nobility_level, bundle ? &*bundle : nullptr, view);
      err) {
    return InternalError(ctx, "CommodityBuyingData", "handle buying extra err", err);
  }
  // Can only be judged once BuyDataExtra has added the members. An empty bundle gives no view and
  // no error, so callers must test `out` as well as the returned error.
  if (view.type() == ItemType::bundle && view.bundlebuydata().bundleitems_size() == 0) {
    out.reset();
  }
  return {};
}

Error MallBuyService::FillBuyingView(const Viewer& viewer, const ZVCommodity& row,
                                     std::string_view grant_way, const TagIcons& tag_icons_map,
                                     MallBuyInfo& view) const {
  const std::string& user_lang = viewer.user_lang;
  const std::string type = row.Type.value_or("");
  view.set_isbuyable(IsBuyable(row, grant_way));
  view.set_itemrarity(GetItemRarity(row.CommodityLevel));
  view.set_type(ConvertTypeToItemType(type));
  view.set_image(MallModel->GetFullCommodityImageUrl(row.Image));
  view.set_imagebackground(MallModel->GetFullCommodityImageUrl(row.ImageBG));
  view.set_name(row.Name);
  // The raw description goes in first and serves as the fallback: a failed catalogue lookup below
  // is logged but does not fail the view.
  view.set_desc(row.Description);
  if (DescriptionIsCatalogueKey(type)) {
    Result<std::string> text = messages::NewMessages(user_lang).GetStringByCtxt(row.Description, 0);
    if (text.ok()) {
      view.set_desc(*text);
    } else {
      util::LogBounded(
          log::Level::kErr, "not translation in mall found for ctxt", {}, Error(),
          [&] { return "not translation in mall found for ctxt: " + row.Description + "."; });
    }
  }
  view.set_typename_(GetTypeName(type, user_lang));
  std::vector<Tags> tags;
  // The error is held back until the tags that were resolved are on the view, then returned as the
  // result of the whole method.
  Error tags_err = HandleTags(row.TagIds, tag_icons_map, tags);
  for (Tags& tag : tags) *view.add_tags() = std::move(tag);
  return tags_err;
}

Error MallBuyService::HandleBuyingItems(const Context& ctx, const Viewer& viewer,
                                        const ZVCommodity& row, std::string_view shop_tab,
                                        std::vector<BuyInfoItem>& out,
                                        const AllServices* lookups_read) const {
  out.clear();
  // Group 0 means the commodity has no period variants, so it becomes the single option itself.
  // `lookups_read` is used in this branch only; a group reads its own lookups.
  if (row.GroupID == 0) {
    AllServices lookups;
    Error lookups_err;
    LimitedBuyRead limited = util::NotRead();
    util::Together(
        [&] {
          if (lookups_read != nullptr) {
            lookups = *lookups_read;
            return;
          }
          lookups_err =
              formatter.GetServicesOf(ctx, viewer, {static_cast<uint64_t>(row.Cid)}, lookups);
        },
        [&] { limited = ReadLimitedBuyInfo(ctx, viewer, row); });
    // A lookup failure is reported before the limited-purchase one, which stays inside `limited`
    // until BuildBuyingInfoItem takes it.
    if (lookups_err) {
      return InternalError(ctx, "HandleBuyingItems", "get discount price err", row.Cid,
                           lookups_err);
    }
    BuyInfoItem item;
    if (Error err = BuildBuyingInfoItem(ctx, viewer, row, shop_tab, lookups, limited, item); err) {
      return InternalError(ctx, "HandleBuyingItems", "handle limited purchase single items err",
                           err);
    }
    out.push_back(std::move(item));
    return {};
  }

  // The options come solely from this read: `row` is not added on its own. A group with nothing
  // returned ends with empty `out` and no error, provided the lookups succeed.
  auto group = common::commodity::GetSalingItemsByGroupIds(ctx, *DBReadOnlyZorvan, row.GroupID);
  if (!group.ok()) {
    return InternalError(ctx, "HandleBuyingItems", "get group id commodities err", group.error());
  }
  std::vector<uint64_t> ids;
  for (const auto& member : *group) ids.push_back(static_cast<uint64_t>(member->Cid));
  // The market lookups and each option's limited offer go out together.
  AllServices lookups;
  Error lookups_err;
  // Sized in advance so that each task can assign its own slot by index, which also keeps an offer
  // paired with its group member whatever the finishing order.
  std::vector<LimitedBuyRead> limited(group->size(), util::NotRead());
  std::vector<std::function<void()>> reads;
  reads.reserve(group->size() + 1);
  // One lookup covers the whole group, followed by one limited-purchase read per member: a group
  // of 3 makes 4 tasks. They hold references to this call's locals, so they must have run before
  // it returns.
  reads.emplace_back([&] { lookups_err = formatter.GetServicesOf(ctx, viewer, ids, lookups); });
  for (size_t i = 0; i < group->size(); ++i) {
    // `i` is captured by value because the loop has moved on by the time the task runs.
    reads.emplace_back([&, i] { limited[i] = ReadLimitedBuyInfo(ctx, viewer, *(*group)[i]); });
  }
  util::RunTogether(reads);
  // Options priced without their market lookups would be wrong: fail as for a
  // single commodity.
  if (lookups_err) {
    return InternalError(ctx, "HandleBuyingItems", "get discount price err", ids, lookups_err);
  }
  // Options keep the order of the group read. A failure stops the loop with the earlier options
  // still in `out`: if the second of 3 fails, one remains.
  for (size_t i = 0; i < group->size(); ++i) {
    BuyInfoItem item;
    if (Error err =
            BuildBuyingInfoItem(ctx, viewer, *(*group)[i], shop_tab, lookups, limited[i], item);
        err) {
      return InternalError(ctx, "HandleBuyingItems", "handle limited purchase items err", err);
    }
    out.push_back(std::move(item));
  }
  return {};
}

MallBuyService::LimitedBuyRead MallBuyService::ReadLimitedBuyInfo(const Context& ctx,
                                                                  const Viewer& viewer,
                                                                  const ZVCommodity& row) const {
  // The result is passed on unexamined; a failure surfaces when BuildBuyingInfoItem takes it.
  return LimitedPurchaseSvc->ReadLimitedBuyInfo(ctx, viewer.big_area, viewer.profile.UID, row.Cid);
}

Error MallBuyService::BuildBuyingInfoItem(const Context& ctx, const Viewer& viewer,
                                          const ZVCommodity& row, std::string_view shop_tab,
                                          const AllServices& lookups, const LimitedBuyRead& limited,
                                          BuyInfoItem& out) const {
  // Pricing comes first, so a missing chip price hides a failed limited-purchase read.
  if (Error err = PriceBuyingInfoItem(ctx, viewer, row, shop_tab, lookups, out); err) return err;
  Result<std::optional<LimitPurchaseBuyInfo>> taken =
      LimitedPurchaseSvc::TakeLimitedBuyInfo(ctx, limited);
  if (!taken.ok()) return taken.error();
  // The Result wraps an optional, hence the double dereference. Without a limited offer the field
  // stays unset.
  if (*taken) *out.mutable_limit_purchase_info() = std::move(**taken);
  return {};
}

Error MallBuyService::PriceBuyingInfoItem(const Context& ctx, const Viewer& viewer,
                                          const ZVCommodity& row, std::string_view shop_tab,
                                          const AllServices& lookups, BuyInfoItem& out) const {
  const std::string& user_lang = viewer.user_lang;
  // Clearing lets a caller pass a used item without old prices piling up, since the unit prices
  // are appended.
  out.Clear();
  out.set_cid(static_cast<int32_t>(row.Cid));
  // Without a discount entry DisplayedPrice gets nullopt, which keeps "no discount" distinct from
  // a discounted price of 0.
  const auto discount = lookups.discounted_price_map.find(row.Cid);
  MallItemPrice gold = DisplayedPrice(row.Price, discount == lookups.discounted_price_map.end()
                                                     ? std::nullopt
                                                     : std::optional<int64_t>(discount->second));
  const auto chip = lookups.chip_price_map.find(row.Cid);
  const bool has_chip = chip != lookups.chip_price_map.end();
  // The order of the unit prices carries meaning: the chip tab gives chip then gold, other tabs
  // give gold and then chip if there is one.
  if (shop_tab == kChipTab) {
    // Checked before any price is added, so the item returned with this error holds only its cid.
    if (!has_chip) return InternalError(ctx, "BuildBuyingInfoItem", "chip price missing");
    *out.add_unitprices() = chip->second;
    *out.add_unitprices() = std::move(gold);
  } else {
    *out.add_unitprices() = std::move(gold);
    if (has_chip) *out.add_unitprices() = chip->second;
  }
  out.set_period(GetPeriodString(row.Period, user_lang));
  // The raw period goes out beside the localized text, so clients need not parse the text.
  out.set_periodactual(static_cast<int32_t>(row.Period));
  out.set_canbegiven(CanBeGiven(row));
  // The map itself may be absent, which means no group offers. Only the presence of the cid
  // counts, not its number, so an entry of 0 still brings the offer.
  if (lookups.group_join_num_map &&
      lookups.group_join_num_map->contains(static_cast<uint64_t>(row.Cid))) {
    *out.mutable_grouppurchasebuyiteminfo() =
        MallGroupPurchaseService->BuildGroupPurchaseBuyInfo(user_lang);
  }
  return {};
}

Error MallBuyService::HandleBuyDataExtra(const Context& ctx, const Viewer& viewer,
                                         const ZVCommodity& row, int64_t user_nobility_level,
                                         MallBuyInfo& view) const {
  // With null for the bundle, BuyDataExtra reads the members itself if the row is a bundle.
  return BuyDataExtra(ctx, viewer, row, user_nobility_level, nullptr, view);
}

// At most one branch runs, chosen by the row's type; a type without a branch, or a NULL one,
// leaves the view as it is and is not an error. The branches write to the view only once their
// data is good, so a failure adds no partial preview.
Error MallBuyService::BuyDataExtra(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                                   int64_t user_nobility_level, BundleBuyRead* bundle,
                                   MallBuyInfo& view) const {
  const UserProfile& profile = viewer.profile;
  const std::string& user_lang = viewer.user_lang;
  const std::string type = row.Type.value_or("");
  if (type == "bundle") {
    // Declared outside the inner `if` because `bundle` may point to it until the details are moved
    // out below.
    BundleBuyRead read;
    if (bundle == nullptr) {
      read.err = GetBundleBuyDetails(ctx, viewer, static_cast<uint64_t>(row.Cid), read.details);
      bundle = &read;
    }
    if (bundle->err)
      return InternalError(ctx, "HandleBuyDataExtra", "bundle details err", bundle->err);
    // Takes the details out of the caller's read, so the same BundleBuyRead cannot fill a second
    // view.
    AddBundleBuyData(std::move(bundle->details), view);
  } else if (type == "header") {
    // This type and "ring" need only the viewer's own picture, so they make no read and have no
    // error path.
    view.mutable_avatarframebuydata()->set_avatar(MallModel->GetFullProfileImageUrl(profile.Icon));
  } else if (type == "ring") {
    view.mutable_microphoneeffectbuydata()->set_avatar(
        MallModel->GetFullProfileImageUrl(profile.Icon));
  } else if (type == "bubble") {
    Result<BubbleBuyData> data = AddBubbleExtraBuyData(ctx, row, user_lang);
    if (!data.ok())
      return InternalError(ctx, "HandleBuyDataExtra", "bubble extra err", data.error());
    *view.mutable_bubblebuydata() = std::move(*data);
  } else if (type == "effect") {
    // The level is the one BuyingData found, so a viewer without a rank is shown with 0.
    Result<EffectBuyData> data = AddEffectExtraBuyData(ctx, row, profile.Name, user_lang,
                                                       static_cast<int32_t>(user_nobility_level));
    if (!data.ok())
      return InternalError(ctx, "HandleBuyDataExtra", "effect extra err", data.error());
    *view.mutable_effectbuydata() = std::move(*data);
  } else if (type == "decorate") {
    // Unlike the bubble and effect data, this and the mount data rest on a gift row, whose read
    // comes after the second wave; a missing gift fails the view here.
    Result<DecorateBuyData> data = AddDecorateExtraBuyData(ctx, viewer, row, user_nobility_level);
    if (!data.ok())
      return InternalError(ctx, "HandleBuyDataExtra", "decorate extra err", data.error());
    *view.mutable_decoratebuydata() = std::move(*data);
  } else if (type == "mounts") {
    Result<MountBuyData> data = AddMountsExtraBuyData(ctx, row);
    if (!data.ok())
      return InternalError(ctx, "HandleBuyDataExtra", "mount extra err", data.error());
    *view.mutable_mountbuydata() = std::move(*data);
  }
  return {};
}

}  // namespace mallsvc::business::service
