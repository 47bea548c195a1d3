// The purchase view of one commodity: its display data, one buy option per
// period variant on sale (or one for the commodity itself), each with its
// prices, period, limited-purchase and group-purchase state, and the preview
// data of its type (a bundle's members as purchase views among them).
//
//   std::optional<MallBuyInfo> view;
//   Error err = buy->CommodityBuyingData(ctx, viewer, cid, "header", view);
//   // `view` may be set together with an error; none without an error only
//   // for a bundle without members.
//
// Registered under its key; the object graph sets its links before serving
// starts. It only reads and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "common/nobility/nobility.h"
#include "common/nobility/settings.h"
#include "common/user/user_profile.h"
#include "mall/business/service/bundle_offers.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/wave.h"

namespace mallsvc::business::service {

// The members of a bundle as purchase views, the bundle's display price and
// the members' total worth (display amounts).
struct BundleBuyDetails {
  std::vector<BundleItemBuyData> items;
  double bundle_price_amount = 0;
  double total_worth = 0;
};

struct MallBuyService {
  static constexpr std::string_view kName = "MallBuyService";

  using ZVCommodity = common::commodity::ZVCommodity;
  using UserProfile = common::user::UserProfile;

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyQuava = nullptr;
  service::MallModel* MallModel = nullptr;
  service::LimitedPurchaseSvc* LimitedPurchaseSvc = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;
  BundleOffers offers;
  CommodityFormatter formatter;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallBuyService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBReadOnlyQuava", &MallBuyService::DBReadOnlyQuava),
      util::obj_graph::Inject<&MallBuyService::MallModel>(),
      util::obj_graph::Inject<&MallBuyService::LimitedPurchaseSvc>(),
      util::obj_graph::Inject<&MallBuyService::MallGroupPurchaseService>(),
      util::obj_graph::Embed(&MallBuyService::offers),
      util::obj_graph::Embed(&MallBuyService::formatter)};

  // A service that takes the badge addresses from `nobility`
  // (`nobility.icon_domain`).
  explicit MallBuyService(common::nobility::NobilitySettings nobility = {})
      : nobility_(std::move(nobility)) {}

  // The purchase view of commodity `cid` for the viewer (its profile). `out`
  // stays none without an error only for a bundle without members. Errors:
  // "CommodityBuyingData: " + "retrieve nobility err" or "get commodity err"
  // (a missing row included: then quelm::ErrNoRows() is among its causes),
  // with no view; "get properties err", "retrieve
  // tag ids err", "handle tags err", "handle buying items err" (without
  // options) or "handle buying extra err", with the view so far.
  Error CommodityBuyingData(const Context& ctx, const Viewer& viewer, int64_t cid,
                            std::string_view shop_tab, std::optional<MallBuyInfo>& out) const;

  // The view's first reads, which need only the caller's id and the
  // commodity's, so that they can go out beside the caller's own reads:
  // the caller's rank and the commodity's row, as read (the rank's failure
  // logged through `ctx`).
  struct ViewHead {
    uint64_t uid = 0;
    Result<std::map<uint64_t, common::nobility::Nobility>> ranks = util::NotRead();
    Result<std::unique_ptr<ZVCommodity>> row = util::NotRead();
  };
  ViewHead ReadViewHead(const Context& ctx, uint64_t uid, int64_t cid) const;
  // CommodityBuyingData over `head` (ReadViewHead of the viewer's id and
  // `cid`); a rank read for another id than the viewer's profile's is read
  // again.
  Error CommodityBuyingData(const Context& ctx, const Viewer& viewer, int64_t cid,
                            std::string_view shop_tab, ViewHead head,
                            std::optional<MallBuyInfo>& out) const;

  // The same over `commodity`, the commodity's row that the call read (a
  // bundle's member): it is not read again. Errors as above but for "get
  // commodity err".
  Error CommodityBuyingDataOf(const Context& ctx, const Viewer& viewer,
                              const ZVCommodity& commodity, std::string_view shop_tab,
                              std::optional<MallBuyInfo>& out) const;

  // The head of the purchase view of `row` on `view`: buyability (from
  // `grant_way`), rarity, type, images, name, description (the catalogue text
  // of the key in `description` for wedding rings and relationship cards,
  // the raw text and an ERR line when the key is unknown), type name and
  // tags. Error: that of HandleTags, with the tags it gave.
  Error FillBuyingView(const Viewer& viewer, const ZVCommodity& row, std::string_view grant_way,
                       const TagIcons& tag_icons_map, MallBuyInfo& view) const;

  // The buy options of `row`: one per on-sale member of its group, shortest
  // period first, or one for the commodity itself without a group. Errors:
  // "HandleBuyingItems: " + "get group id commodities err", "handle limited
  // purchase items err" (the options before), "get discount price err" (also
  // for a group whose market lookups fail), "handle limited purchase single
  // items err". The market lookups are those of the options' commodities
  // alone (CommodityFormatter::GetServicesOf).
  // With `lookups_read`, a commodity without a group takes its market
  // lookups from there (read for it among others) instead of reading them.
  Error HandleBuyingItems(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                          std::string_view shop_tab, std::vector<BuyInfoItem>& out,
                          const AllServices* lookups_read = nullptr) const;

  // The limited-purchase state of a buy option, or the error of reading it.
  using LimitedBuyRead = Result<std::optional<LimitPurchaseBuyInfo>>;

  // The limited-purchase state of the buy option `row` for the viewer
  // (LimitedPurchaseSvc::ReadLimitedBuyInfo), read beside the market
  // lookups of the options; BuildBuyingInfoItem takes it.
  LimitedBuyRead ReadLimitedBuyInfo(const Context& ctx, const Viewer& viewer,
                                    const ZVCommodity& row) const;

  // One buy option of `row` priced with the market `lookups`: gold-bean
  // price (the discount struck through), chip price (first on the chip tab),
  // period, giftability, the limited-purchase state `limited` (read before)
  // and group offer. Errors: "BuildBuyingInfoItem: chip price missing" (chip
  // tab, no chip price), with the option so far; then `limited`'s error
  // unchanged, logged (LimitedPurchaseSvc::TakeLimitedBuyInfo).
  Error BuildBuyingInfoItem(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                            std::string_view shop_tab, const AllServices& lookups,
                            const LimitedBuyRead& limited, BuyInfoItem& out) const;

  // BuildBuyingInfoItem without the limited-purchase state, which alone
  // needs a read. Error: "BuildBuyingInfoItem: chip price missing", with the
  // option so far.
  Error PriceBuyingInfoItem(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                            std::string_view shop_tab, const AllServices& lookups,
                            BuyInfoItem& out) const;

  // The members of bundle `bundle_cid` as purchase views for the viewer, its
  // price and the members' worth. Errors: those of GetBundleItemsByCid
  // unchanged (no items); "GetBundleData: bundle items err" (the items so
  // far, both amounts).
  Error GetBundleBuyDetails(const Context& ctx, const Viewer& viewer, uint64_t bundle_cid,
                            BundleBuyDetails& out) const;

  // The member rows as purchase views (the shop tab "bundle"), whether on
  // sale or not, and their worth; each member's commodity is read once, with
  // the others (BundleOffers::Expand). Errors: "BundleItems: " + "get commodities
  // err", "commodity not found", "format commodity err", "bundle nesting too
  // deep".
  Error HandleBundleBuyItems(const Context& ctx, const Viewer& viewer,
                             const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                             std::vector<BundleItemBuyData>& items, double& worth) const;

  // The purchase view of a member's commodity (none for a bundle without
  // members).
  using MemberBuyView = std::function<Error(const ZVCommodity&, std::optional<MallBuyInfo>&)>;

  // HandleBundleBuyItems over the members' `commodities`, already read, with
  // `view_of` for the members' views: an item per member in order, with the
  // member's count and view, and their worth. Errors: "BundleItems: " +
  // "commodity not found" or "format commodity err" (the items so far, the
  // worth including the failing member).
  static Error BundleBuyItemsOf(const Context& ctx,
                                const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                                const MemberCommodities& commodities, const MemberBuyView& view_of,
                                std::vector<BundleItemBuyData>& items, double& worth);

  // The bundle part of a purchase view: the members of `details` as its
  // `bundleBuyData`; on the gold-bean prices of its first option (when it has
  // one) the bundle price as `amount` and the members' worth as `oldAmount`.
  static void AddBundleBuyData(BundleBuyDetails details, MallBuyInfo& view);

  // The preview data of the row's type on `view`. Errors: "HandleBuyDataExtra:
  // " + "bundle details err", "bubble extra err", "effect extra err",
  // "decorate extra err" or "mount extra err", `extra` left unset.
  Error HandleBuyDataExtra(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                           int64_t user_nobility_level, MallBuyInfo& view) const;

  // Sample texts in `user_lang` and the text colour of a chat bubble ("#FFFFFF"
  // when `extra` has none). Error: "AddBubbleExtraBuyData: unmarshal commodity
  // extra err" when `extra` is NULL, empty, not JSON or not an object (JSON
  // null reads as an empty record).
  static Result<BubbleBuyData> AddBubbleExtraBuyData(const Context& ctx, const ZVCommodity& row,
                                                     std::string_view user_lang);

  // The caller's name and nobility level and the text colour of an entrance
  // banner. Error: "AddEffectExtraBuyData: unmarshal commodity extra err", as
  // for bubbles.
  static Result<EffectBuyData> AddEffectExtraBuyData(const Context& ctx, const ZVCommodity& row,
                                                     std::string_view user_name,
                                                     std::string_view user_lang,
                                                     int32_t user_title);

  // The caller's profile card over a decoration's gift. Error:
  // "AddDecorateExtraBuyData: get gift data err" (a missing gift row included).
  Result<DecorateBuyData> AddDecorateExtraBuyData(const Context& ctx, const Viewer& viewer,
                                                  const ZVCommodity& row,
                                                  int64_t user_nobility_level) const;

  // The decoration data of `row` over its gift row, already read. Never
  // fails.
  DecorateBuyData DecorateBuyDataOf(const Viewer& viewer, const ZVCommodity& row,
                                    const common::commodity::ZVGift& gift,
                                    int64_t user_nobility_level) const;

  // The animation data of a mount's gift. Errors: "AddMountsExtraBuyData: " +
  // "get gift data err" (a missing row included), "parse float err" (an
  // `xratio` that is not a number).
  Result<MountBuyData> AddMountsExtraBuyData(const Context& ctx, const ZVCommodity& row) const;

  // The mount data of `row` over its gift row, already read. Error:
  // "AddMountsExtraBuyData: parse float err".
  static Result<MountBuyData> MountBuyDataOf(const Context& ctx, const ZVCommodity& row,
                                             const common::commodity::ZVGift& gift);

  // The category of a grant way: "activity" events, "popularity" popularity;
  // any other leaves `view` unchanged. Never fails.
  static Error HandleGrantWay(const ZVCommodity& row, std::string_view grant_way,
                              MallBuyInfo& view);

 private:
  // The members of a bundle as GetBundleBuyDetails reads them, or its error.
  struct BundleBuyRead {
    Error err;
    BundleBuyDetails details;
  };

  // What the members of a bundle share, read for all of them at once: the
  // grant ways of their property rows and the market lookups of the members
  // without a group (`priced`).
  struct MemberReads {
    std::map<uint64_t, std::string> grant_ways;  // the members with a property row
    std::set<int64_t> priced;
    AllServices lookups;
  };

  // The MemberReads of `members`, or none when a read fails (then each member
  // reads its own, as alone, and nothing of the failure is logged here;
  // what a read that answered logged on its way is written).
  std::optional<MemberReads> ReadMembersTogether(
      const Context& ctx, const Viewer& viewer,
      const std::vector<const ZVCommodity*>& members) const;

  // CommodityBuyingData of `cid`, over `known` when the call read its row
  // (else it is read), and over `shared` when it is a bundle's member whose
  // reads were made with the other members'. The reads that need only the row
  // (its properties and tags, the buy options, a bundle's members) go out
  // together.
  Error BuyingData(const Context& ctx, const Viewer& viewer, int64_t cid, const ZVCommodity* known,
                   std::string_view shop_tab, std::optional<MallBuyInfo>& out,
                   const MemberReads* shared = nullptr, ViewHead* head = nullptr) const;

  // HandleBuyDataExtra over the bundle's members read before (`bundle`,
  // its details taken), or read here when null.
  Error BuyDataExtra(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                     int64_t user_nobility_level, BundleBuyRead* bundle, MallBuyInfo& view) const;

  common::nobility::NobilitySettings nobility_;
};

}  // namespace mallsvc::business::service
