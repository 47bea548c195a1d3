// One list item of CommodityFormatter: the row's texts, images, prices,
// per-type data, tags and activity states.
#include <optional>
#include <utility>

#include "mall/business/service/commodity_extra.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/commodity_rules.h"
#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_tabs.h"
#include "mall/messages/messages.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;

// The row's `extra` as a record (NULL reads as empty text, which fails).
Result<CommodityExtra> DecodeExtra(const CommodityFormatter::ZVCommodity& row) {
  return DecodeCommodityExtra(row.Extra ? std::string_view(*row.Extra) : std::string_view());
}

}  // namespace

// Renders one row from results that are already in `reads`, so the caller must have filled them
// for this row first. A failure in the type data returns at once and leaves category, rarity, tags
// and activities unset, while a tag failure is held back until the rest is filled. On an error
// `item` is therefore partly filled, not empty.
Error CommodityFormatter::FormatCommodity(const Context& ctx, const Viewer& viewer,
                                          const ZVCommodity& row,
                                          const ZVCommodityProperty* property,
                                          const BatchReads& reads, MallCommodity& item) const {
  const AllServices& market = reads.market;
  // Starting from an empty item drops whatever a reused `item` still held, since many fields below
  // are set only under a condition.
  item = InitializedCommodityData();
  std::string grant_way;
  // Without a property row the weight stays unset and `grant_way` stays empty, which IsBuyable
  // accepts just like "buy".
  if (property != nullptr) {
    grant_way = property->GrantWay.value_or("");
    item.set_weight(property->Weight);
  }
  item.set_isbuyable(IsBuyable(row, grant_way));
  item.set_cid(static_cast<int32_t>(row.Cid));
  item.set_groupid(static_cast<int32_t>(row.GroupID));
  item.set_name(row.Name);
  item.set_subtype(row.SubType);
  const std::string_view type = row.Type ? std::string_view(*row.Type) : std::string_view();
  item.set_type(ConvertTypeToItemType(type));
  item.set_desc(GetTypeName(type, viewer.user_lang));
  // Set before the type data, because HandleSpecificTypeData replaces this image for "effect" and
  // "decorate" rows.
  item.set_image(MallModel->GetFullCommodityImageUrl(row.Image));
  item.set_imagebackground(MallModel->GetFullCommodityImageUrl(row.ImageBG));

  std::optional<int64_t> discounted;
  // The map holds stored prices by cid. A row priced 60 with an entry of 40 shows amount 8 and old
  // amount 12; with no entry it shows 12 and -1.
  if (auto d = market.discounted_price_map.find(row.Cid); d != market.discounted_price_map.end()) {
    discounted = d->second;
  }
  *item.mutable_price() = DisplayedPrice(row.Price, discounted);

  // Has to follow the price and the image: a bundle overwrites both price amounts, and a panel
  // image overwrites the row's image.
  if (Error err = HandleSpecificTypeData(ctx, viewer, row, reads, item); err) {
    return InternalError(ctx, "FormatCommodity", "handle specific type err", err);
  }
  item.set_itemcategory(GetItemCategory(row, grant_way));
  item.set_itemrarity(GetItemRarity(row.CommodityLevel));

  std::vector<Tags> tags;
  // Tags parsed before a bad id are kept and added below. For "1::2" the item gets tag 1, and the
  // error is returned at the end.
  Error tags_err = HandleTags(row.TagIds, reads.tag_icons, tags);
  for (Tags& tag : tags) *item.add_tags() = std::move(tag);

  if (market.limit_data_record) {
    auto found = market.limit_data_record->find(row.Cid);
    const auto* activity = found == market.limit_data_record->end() ? nullptr : &found->second;
    auto sold = reads.limit_sold.find(row.Cid);
    // A row without an activity passes null, and one without a counter entry passes 0 sold. The
    // result is optional, so the item carries limit info only when there is some to show.
    std::optional<LimitPurchaseInfo> info = LimitedPurchaseSvc::LimitedInfoOf(
        activity, sold == reads.limit_sold.end() ? 0 : sold->second, reads.now);
    if (info) *item.mutable_limit_purchase_info() = std::move(*info);
  }
  const auto cid = static_cast<uint64_t>(row.Cid);
  // The check comes before `mutable_grouppurchaseinfo()`, because that call alone would mark the
  // field as present on rows that have no group purchase.
  if (market.group_join_num_map && market.group_join_num_map->contains(cid)) {
    *item.mutable_grouppurchaseinfo() =
        MallGroupPurchaseService->BuildGroupPurchaseInfo(cid, *market.group_join_num_map);
  }
  return tags_err;
}

// Adds the part of the item that depends on the row's type. A type not listed here, or a NULL one,
// adds nothing and succeeds.
Error CommodityFormatter::HandleSpecificTypeData(const Context& ctx, const Viewer& viewer,
                                                 const ZVCommodity& row, const BatchReads& reads,
                                                 MallCommodity& item) const {
  const std::string& user_lang = viewer.user_lang;
  const std::string& user_icon = viewer.user_icon;
  const std::string_view type = row.Type ? std::string_view(*row.Type) : std::string_view();
  if (type == "header") {
    item.mutable_avatarframedata()->set_avatar(MallModel->GetFullProfileImageUrl(user_icon));
  } else if (type == "ring") {
    item.mutable_microphoneeffectdata()->set_avatar(MallModel->GetFullProfileImageUrl(user_icon));
  } else if (type == "effect" || type == "decorate") {
    Result<std::string> image = PanelImage(ctx, row, user_lang);
    if (!image.ok()) {
      // Clears the row's ordinary image set by FormatCommodity, so a failed panel image is not
      // shown as if it were the panel.
      item.set_image("");
      return InternalError(ctx, "HandleSpecificTypeData", "panel image err", image.error());
    }
    item.set_image(std::move(*image));
  } else if (type == "bubble") {
    Result<ChatBubbleData> bubble = AddBubbleExtraData(ctx, row, user_lang);
    if (!bubble.ok()) {
      return InternalError(ctx, "HandleSpecificTypeData", "bubble extra err", bubble.error());
    }
    *item.mutable_chatbubbledata() = std::move(*bubble);
  } else if (type == "lottery") {
    // The lottery kind comes from the row's `ExtID`, not from its cid.
    item.mutable_lotterydata()->set_lottery_type(GetLotteryType(row.ExtID));
  } else if (type == "bundle") {
    BundleDetails details;
    // The details are built from the batch's reads, and a failure leaves the item with its own row
    // price and no bundle data.
    if (Error err = GetBundleDetails(ctx, viewer, static_cast<uint64_t>(row.Cid), reads, details);
        err) {
      return InternalError(ctx, "HandleSpecificTypeData", "get bundle details err", err);
    }
    AddBundleData(std::move(details), item);
  }
  return {};
}

// Takes `details` by value so that the members can be moved into the item. Both amounts that
// DisplayedPrice gave the bundle's own row are replaced, the old amount by the members' total
// worth.
void CommodityFormatter::AddBundleData(BundleDetails details, MallCommodity& item) {
  BundleData& data = *item.mutable_bundledata();
  for (BundleItemData& member : details.items) *data.add_bundleitems() = std::move(member);
  item.mutable_price()->set_amount(details.bundle_price_amount);
  item.mutable_price()->set_oldamount(details.total_worth);
}

// The language is accepted but not used, so the picture is the same for all viewers. An extra that
// decodes without a panel image, such as "{}", is no error and ends as an empty image.
Result<std::string> CommodityFormatter::PanelImage(const Context& ctx, const ZVCommodity& row,
                                                   std::string_view) const {
  Result<CommodityExtra> extra = DecodeExtra(row);
  if (!extra.ok()) return InternalError(ctx, "PanelImage", "unmarshal err", extra.error());
  return MallModel->GetFullCommodityImageUrl(extra->panel_image);
}

Result<ChatBubbleData> CommodityFormatter::AddBubbleExtraData(const Context& ctx,
                                                              const ZVCommodity& row,
                                                              std::string_view user_lang) {
  // A NULL or unreadable extra fails the whole bubble, the greeting included, since nothing is
  // returned without the font colour's record.
  Result<CommodityExtra> extra = DecodeExtra(row);
  if (!extra.ok()) return InternalError(ctx, "AddBubbleExtraData", "unmarshal err", extra.error());
  ChatBubbleData bubble;
  bubble.set_bubbledesc(messages::NewMessages(user_lang).StringHello());
  bubble.set_bubblefontcolor(std::move(extra->bubble_front_color));
  return bubble;
}

// Decides by `grant_way` alone and ignores the row. An empty value, as for a row without a
// property, falls to `normal_price`.
ItemCategory CommodityFormatter::GetItemCategory(const ZVCommodity&, std::string_view grant_way) {
  if (grant_way == "activity") return ItemCategory::events;
  if (grant_way == "popularity") return ItemCategory::popularity;
  return ItemCategory::normal_price;
}

LotteryType CommodityFormatter::GetLotteryType(int64_t gift_id) {
  // Ids outside the listed ones, 7 for example, count as copper, so a new id shows as copper until
  // it is added here.
  switch (gift_id) {
    case 1002:
    case 1005:
    case 1008:
    case 1011:
      return LotteryType::silver;
    case 1003:
    case 1006:
    case 1009:
    case 1012:
      return LotteryType::gold;
    case 1013:
    case 1014:
      return LotteryType::white;
    default:
      return LotteryType::copper;
  }
}

}  // namespace mallsvc::business::service
