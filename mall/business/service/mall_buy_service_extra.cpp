// The preview data of a purchase view, by commodity type.
#include <string>

#include "common/nobility/nobility.h"
#include "mall/business/service/commodity_extra.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/strconv.h"
#include "mall/messages/messages.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {
namespace {

using util::error_util::InternalError;

// Sent whenever the record gives no colour, so the client receives white instead of an empty
// value.
constexpr std::string_view kDefaultFontColor = "#FFFFFF";

// The record in the row's `extra` (NULL reads as the empty text).
Result<CommodityExtra> RowExtra(const common::commodity::ZVCommodity& row) {
  // The empty text is not JSON, so a NULL column ends as a decoding error, while the text {}
  // decodes to a record without colours and gets the default.
  return DecodeCommodityExtra(row.Extra.value_or(""));
}

// Tests only for emptiness; any other text goes out as it is stored, without a check that it is a
// colour.
std::string ColorOrDefault(const std::string& color) {
  return color.empty() ? std::string(kDefaultFontColor) : color;
}

}  // namespace

// Works on the row alone, without a lookup, so it can be called without a service object. The two
// sample texts depend on the language and the colour on the record.
Result<BubbleBuyData> MallBuyService::AddBubbleExtraBuyData(const Context& ctx,
                                                            const ZVCommodity& row,
                                                            std::string_view user_lang) {
  Result<CommodityExtra> extra = RowExtra(row);
  // A record that can't be decoded fails the whole preview; white is for a readable record without
  // a colour.
  if (!extra.ok()) {
    return InternalError(ctx, "AddBubbleExtraBuyData", "unmarshal commodity extra err",
                         extra.error());
  }
  const messages::Messages texts = messages::NewMessages(user_lang);
  BubbleBuyData data;
  data.set_bubblefontcolor(ColorOrDefault(extra->bubble_front_color));
  data.set_bubbledesc(texts.StringHello());
  data.set_bubbledesclong(texts.StringYourNiceVoice());
  return data;
}

// Only the colour comes from the row. Name and title are passed through from the caller, and the
// language has no effect here.
Result<EffectBuyData> MallBuyService::AddEffectExtraBuyData(const Context& ctx,
                                                            const ZVCommodity& row,
                                                            std::string_view user_name,
                                                            std::string_view /*user_lang*/,
                                                            int32_t user_title) {
  Result<CommodityExtra> extra = RowExtra(row);
  if (!extra.ok()) {
    return InternalError(ctx, "AddEffectExtraBuyData", "unmarshal commodity extra err",
                         extra.error());
  }
  EffectBuyData data;
  data.set_effectfontcolor(ColorOrDefault(extra->effect_front_color));
  data.set_username(std::string(user_name));
  data.set_usertitle(user_title);
  return data;
}

Result<DecorateBuyData> MallBuyService::AddDecorateExtraBuyData(const Context& ctx,
                                                                const Viewer& viewer,
                                                                const ZVCommodity& row,
                                                                int64_t user_nobility_level) const {
  // ExtID, not Cid, is the key of the gift behind a decoration.
  auto gift = common::commodity::GetCommodityExtInfoAsGift(ctx, *DBReadOnlyZorvan, row.ExtID);
  if (!gift.ok())
    return InternalError(ctx, "AddDecorateExtraBuyData", "get gift data err", gift.error());
  // The first star opens the Result and the second the pointer in it, which is why the error check
  // has to come first.
  return DecorateBuyDataOf(viewer, row, **gift, user_nobility_level);
}

// Kept apart from the lookup so that it can run on a gift already at hand. It still needs
// MallModel to be set, for the avatar address.
DecorateBuyData MallBuyService::DecorateBuyDataOf(const Viewer& viewer, const ZVCommodity& row,
                                                  const common::commodity::ZVGift& gift,
                                                  int64_t user_nobility_level) const {
  const UserProfile& profile = viewer.profile;
  DecorateBuyData data;
  data.set_uid(static_cast<int32_t>(profile.UID));
  data.set_avatar(MallModel->GetFullProfileImageUrl(profile.Icon));
  data.set_username(profile.Name);
  // A level without a badge gives an empty address: level 3 has an icon, levels 0 and 10 have
  // none.
  data.set_titleicon(common::nobility::GetNobilityIcon(user_nobility_level, nobility_.icon_domain));
  data.set_age(profile.Age);
  data.set_sex(profile.Sex);
  data.set_giftid(static_cast<int32_t>(row.ExtID));
  data.set_vapsize(gift.VapSize.value_or(0));
  return data;
}

Result<MountBuyData> MallBuyService::AddMountsExtraBuyData(const Context& ctx,
                                                           const ZVCommodity& row) const {
  auto gift = common::commodity::GetCommodityExtInfoAsGift(ctx, *DBReadOnlyZorvan, row.ExtID);
  if (!gift.ok()) {
    // ExtID is passed along with the cause, but the text of the returned error is only the method
    // and the message.
    return InternalError(ctx, "AddMountsExtraBuyData", "get gift data err", row.ExtID,
                         gift.error());
  }
  return MountBuyDataOf(ctx, row, **gift);
}

// Parses the ratio before building the message, so a bad ratio yields an error and no half-filled
// data.
Result<MountBuyData> MallBuyService::MountBuyDataOf(const Context& ctx, const ZVCommodity& row,
                                                    const common::commodity::ZVGift& g) {
  double ratio = 0;
  // NULL and the empty text both leave the ratio at 0. Anything else must parse as a whole: "-2"
  // is accepted, "1.5 " with its trailing space is not.
  if (const std::string xratio = g.Xratio.value_or(""); !xratio.empty()) {
    Result<double> parsed = ParseFloat64(xratio);
    if (!parsed.ok()) {
      // The error names AddMountsExtraBuyData, the public entry, so callers see one prefix for
      // both the lookup and the parsing.
      return InternalError(ctx, "AddMountsExtraBuyData", "parse float err", row.ExtID,
                           parsed.error());
    }
    ratio = *parsed;
  }
  MountBuyData data;
  data.set_giftnum(1);
  data.set_gifttype(g.Type);
  data.set_giftname(g.Name.value_or(""));
  // Only values above 1 count as yes: 0 and 1 give false, 2 and 3 give true.
  data.set_giftwithend(g.WithEnd > 1);
  data.set_giftsize(g.Size.value_or(0));
  data.set_displaynormalgiftratio(ratio);
  data.set_displaynormalgifttype(g.Xtype.value_or(""));
  data.set_size_big(g.SizeBig.value_or(0));
  data.set_vap_type(g.VapType.value_or(""));
  data.set_vap_size(g.VapSize.value_or(0));
  data.set_giftid(static_cast<int32_t>(row.ExtID));
  return data;
}

// Overwrites the category for two grant ways and otherwise leaves the view alone, so the caller
// must have set the usual category before this call. It has no failing path.
Error MallBuyService::HandleGrantWay(const ZVCommodity& /*row*/, std::string_view grant_way,
                                     MallBuyInfo& view) {
  if (grant_way == "activity") {
    view.set_itemcategory(ItemCategory::events);
  } else if (grant_way == "popularity") {
    view.set_itemcategory(ItemCategory::popularity);
  }
  return {};
}

}  // namespace mallsvc::business::service
