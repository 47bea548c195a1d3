// The one path on which every list of the shop (tabs, shelves, bundles)
// turns commodity rows into localised, priced, tagged items sorted by weight,
// with the market lookups that it needs and the members of bundles.
//
//   std::vector<MallCommodity> items;
//   if (Error err = formatter.HandleCommodityList(ctx, viewer, rows, items); err) return err;
//
// A batch of rows is read, then rendered: ReadBatch makes every read that
// the batch needs (tags, market lookups, stock counters, bundles and their
// members level by level) into one BatchReads value; FormatCommodity
// renders a row from it and reads nothing. A single item (the bundle check)
// is a batch of one, whose parts (TagIconsOf, ReadMarket, ReadBundles) its
// caller reads beside the row.
//
// It calls only lookups (MallModel, MallDiscountService,
// MallGroupPurchaseService, LimitedPurchaseSvc, ChipService, BundleOffers).
// A part of the components that show items (Embed); it only reads and keeps
// nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/bundle_offers.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/models/zorvan/zv_commodity_limit_activity.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/protobuf/mall_item_price.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/time_util/clock.h"
#include "util/wave.h"

namespace mallsvc::business::service {

// Discounted prices (stored units) by commodity id.
using DiscountPriceMap = std::map<int64_t, int64_t>;
// The running limited-purchase activity of each commodity.
using LimitRecordMap = std::map<int64_t, models::zorvan::ZVCommodityLimitActivity>;
// Tag icons by tag id.
using TagIcons = std::map<uint64_t, std::string>;

// A list's length when every item is wanted.
inline constexpr size_t kAllItems = std::numeric_limits<size_t>::max();

// The four lookups of a market that every list needs.
struct AllServices {
  DiscountPriceMap discounted_price_map;
  // Absent when the market has no active group purchase.
  std::optional<group_purchase::JoinNumMap> group_join_num_map;
  // Present (maybe empty) once the activities were read.
  std::optional<LimitRecordMap> limit_data_record;
  std::map<int64_t, MallItemPrice> chip_price_map;
};

// The lookups of a market that depend on its big area alone (the join
// counts, the limited-purchase activities and the chip prices), read before
// the rows they serve are chosen (CommodityFormatter::ReadAreaServices), with
// the error of each.
struct AreaServices {
  GroupPurchaseJoinNums joins;
  Error joins_err;
  Result<models::zorvan::ZVCommodityLimitActivity::Slice> activities = util::NotRead();
  std::map<int64_t, MallItemPrice> chips;
  Error chips_err;
};

// What a list's caller read before handing its rows to HandleCommodityList,
// while it read other things: the rows' properties (ReadProperties) and the
// area's lookups (ReadAreaServices), each when read.
struct ListReads {
  std::optional<Result<common::commodity::PropertiesMap>> properties;
  std::optional<AreaServices> area;
};

// The market's lookups that a batch of rows reads (ReadBatch).
enum class MarketReads {
  kWhole,       // GetAllServices for the batch's commodities
  kDiscounts,   // the batch's discounts; the other lookups as an earlier batch read them
  kJoinCounts,  // the join counts of the batch's commodities alone (GroupPurchaseOf)
};

struct BatchReads;

// The bundles among a batch of rows, read before the batch is rendered
// (ReadBundles): the members and price of each one's active offer, or the
// error of reading them; then the members of them all, read together: their
// commodities (names localised) and those commodities' own reads, or the
// first error of reading them (nesting too deep, their commodities, their
// tags).
struct BundleReads {
  std::map<uint64_t, BundleMembersOrError> offers;
  Error members_err;
  MemberCommodities commodities;
  // The members as a batch of their own: their tag icons and their bundles,
  // the `now` and `is_check_bundle` of the batch; no market. Null when no
  // bundle has members or `members_err` is set.
  std::unique_ptr<BatchReads> members;
};

// What a batch of rows needs to be rendered (FormatCommodity), read before
// any of them is by ReadBatch; the caller owns it for the batch and says
// whether it is the bundle check's.
struct BatchReads {
  // The bundle check's batch: the members of its bundles that are off sale
  // are neither read further nor shown (but still counted in the worth).
  // The batch of the members inherits it.
  bool is_check_bundle = false;
  // The moment the batch is rendered at: whether a limited offer runs and
  // which stock counter it reads are decided at this one reading.
  util::time_util::Time now;
  // The icons of the rows' tags.
  TagIcons tag_icons;
  // The market's lookups; none (no entries) for bundle members.
  AllServices market;
  // The stock sold of the rows' limited offers (those of
  // `market.limit_data_record`) by commodity id, 0 without a counter.
  std::map<int64_t, uint32_t> limit_sold;
  BundleReads bundles;
};

// The read of ReadBatch that failed, and its error.
struct [[nodiscard]] BatchReadError {
  enum Read { kTags, kMarket } read = kTags;
  Error err;

  explicit operator bool() const { return static_cast<bool>(err); }
};

// The members of a bundle as list items, the bundle's display price and the
// members' total worth (display amounts).
struct BundleDetails {
  std::vector<BundleItemData> items;
  double bundle_price_amount = 0;
  double total_worth = 0;
};

struct CommodityFormatter {
  using ZVCommodity = common::commodity::ZVCommodity;
  using ZVCommoditySlice = common::commodity::ZVCommoditySlice;
  using ZVCommodityProperty = common::commodity::ZVCommodityProperty;

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallModel* MallModel = nullptr;
  service::MallDiscountService* MallDiscountService = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;
  service::LimitedPurchaseSvc* LimitedPurchaseSvc = nullptr;
  service::ChipService* ChipService = nullptr;
  BundleOffers offers;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &CommodityFormatter::DBReadOnlyZorvan),
      util::obj_graph::Inject<&CommodityFormatter::MallModel>(),
      util::obj_graph::Inject<&CommodityFormatter::MallDiscountService>(),
      util::obj_graph::Inject<&CommodityFormatter::MallGroupPurchaseService>(),
      util::obj_graph::Inject<&CommodityFormatter::LimitedPurchaseSvc>(),
      util::obj_graph::Inject<&CommodityFormatter::ChipService>(),
      util::obj_graph::Embed(&CommodityFormatter::offers)};

  // Formats `rows` (whose names it localises in place) into items: in the
  // viewer's gift panel scene only rows with a property row shown on the
  // panel; bundles without members left out; highest `weight` first, equal
  // weights in input order. Only the first `limit` items of that list are
  // built: the rows are ordered by weight first and rendered in that order,
  // a batch at a time (ReadBatch, then FormatCommodity), until `limit`
  // items are kept, so the tags, discounts and per-type data of the rows
  // after them are never read. No rows give no items. Errors,
  // with `out` empty: "GetCommodityList: " + "get properties err", "retrieve
  // tag id err" (a `tag_ids` text of any row that does not read, or the
  // tags of the formatted rows), "get datas err" or "format commodity err"
  // (of a formatted row). With `read`, the properties and the area's
  // lookups it holds are taken from it; those it lacks are read here.
  Error HandleCommodityList(const Context& ctx, const Viewer& viewer, ZVCommoditySlice& rows,
                            std::vector<MallCommodity>& out, size_t limit = kAllItems,
                            ListReads* read = nullptr) const;

  // The properties of `rows`' commodities, as HandleCommodityList reads them.
  Result<common::commodity::PropertiesMap> ReadProperties(const Context& ctx,
                                                          const ZVCommoditySlice& rows) const;

  // The reads that the batch `rows` needs to be rendered, into `out`: the
  // clock (`now`, read once), then together (util::Together) the icons of
  // the rows' tags, the market's lookups that `market` names (the others
  // kept as `out` held them) followed by the stock sold of the rows' running
  // limited offers (ReadLimitSold), and the rows' bundles (ReadBundles).
  // `out` keeps its `is_check_bundle`. Errors, in this order: the tags' (a
  // `tag_ids` text that does not read, GetTags' error), the market's
  // (GetAllServices, DiscountsOf or GroupPurchaseOf).
  // With `area` (for kWhole), the area's lookups are taken from it instead.
  BatchReadError ReadBatch(const Context& ctx, const Viewer& viewer,
                           const std::vector<const ZVCommodity*>& rows, MarketReads market,
                           BatchReads& out, AreaServices* area = nullptr) const;

  // The market's lookups that `market` names into `out` (ReadBatch's
  // second read). Errors: those of GetAllServices, DiscountsOf or
  // GroupPurchaseOf.
  Error ReadMarket(const Context& ctx, const Viewer& viewer, const std::vector<uint64_t>& ids,
                   MarketReads market, AreaServices* area, AllServices& out) const;

  // The lookups of the viewer's big area (see AreaServices), read together.
  void ReadAreaServices(const Context& ctx, const Viewer& viewer, AreaServices& out) const;

  // GetAllServices from the discounts of `ids` and the area's lookups read
  // before (taken from `area`).
  Error MergeServices(const Context& ctx, const Viewer& viewer, const std::vector<uint64_t>& ids,
                      Result<DiscountPriceMap> discounts, AreaServices& area,
                      AllServices& out) const;

  // The stock sold of the rows' running limited offers (those of
  // `out.market.limit_data_record`) into `out.limit_sold`, their counters
  // read together (LimitedPurchaseSvc::ReadCounters: an unreadable one
  // counts 0 sold).
  void ReadLimitSold(const Context& ctx, const std::vector<const ZVCommodity*>& rows,
                     BatchReads& out) const;

  // The bundles `bundle_cids` of `batch`, into its `bundles`: the active
  // offers and members of them all (BundleOffers::GetBundleItemsOfCids),
  // then, one bundle expansion deeper (EnterBundle), the commodities of all
  // their members in one query and those commodities' tags, then the bundles
  // among the members that show (in the bundle check's batch only those on
  // sale) in the same way, level by level. The members' batch takes the
  // batch's `now` and `is_check_bundle`. Never fails: each error is kept for
  // the bundles it concerns. `likely_offers` are the offers the bundles are
  // expected to have (BundleOffers::GetBundleItemsOfCids).
  void ReadBundles(const Context& ctx, const Viewer& viewer,
                   const std::vector<uint64_t>& bundle_cids, BatchReads& batch,
                   std::vector<uint64_t> likely_offers = {}) const;

  // One item of `row` from the reads of its batch: weight and grant way
  // from `property` (may be null), type, texts, images, display price (the
  // discount of `reads.market` struck through), per-type data (a bundle's
  // members from `reads.bundles`), category, rarity, tags (the icons of
  // `reads.tag_icons`), limited-purchase state (when the market holds
  // `limit_data_record`: at `reads.now`, with the stock sold of
  // `reads.limit_sold`) and group-purchase info (when the commodity is in
  // `group_join_num_map`). Errors: "FormatCommodity: handle specific type err"
  // with the item built so far; the HandleTags error with the completed
  // item.
  Error FormatCommodity(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                        const ZVCommodityProperty* property, const BatchReads& reads,
                        MallCommodity& item) const;

  // The data of the row's type on `item`: the viewer's avatar for frames and
  // rings, the panel image of effects and decorations, the bubble texts, the
  // egg of lotteries, the members and prices of bundles (GetBundleDetails
  // on `reads`). Errors: "HandleSpecificTypeData: " + "panel image err"
  // (the image emptied), "bubble extra err" or "get bundle details err".
  Error HandleSpecificTypeData(const Context& ctx, const Viewer& viewer, const ZVCommodity& row,
                               const BatchReads& reads, MallCommodity& item) const;

  // The market lookups of the viewer's big area, read together: the
  // discounted prices of `ids`, the group-purchase join counts, the running
  // limited-purchase activities (a later one of a commodity wins) and the
  // chip prices; `out` takes them in this order up to the first failure,
  // whose error is given. Errors: "GetAllService: get discount info err", "GetAllService:
  // get group purchase info err", "GetCommodityList: list limit data err",
  // "GetAllService: get chip price map err".
  Error GetAllServices(const Context& ctx, const Viewer& viewer, const std::vector<uint64_t>& ids,
                       AllServices& out) const;

  // The lookups that the buy options of the commodities `ids` show, read
  // for those commodities alone (their cost does not grow with the
  // catalogue), in this order: their discounted prices, the join counts of
  // those on group purchase (GroupPurchaseOf) and their chip prices; no
  // limited-purchase activities (a buy option reads its own). The first
  // failure ends the call, `out` holding what came before. Errors: "GetAllService:
  // " + "get discount info err", "get group purchase info err" or "get chip
  // price map err".
  Error GetServicesOf(const Context& ctx, const Viewer& viewer, const std::vector<uint64_t>& ids,
                      AllServices& out) const;

  // The join counts of those of `ids` on group purchase in the viewer's big
  // area (GetJoinNumsOf), none when there are none. Error: "GetAllService:
  // get group purchase info err".
  Error GroupPurchaseOf(const Context& ctx, const Viewer& viewer, const std::vector<uint64_t>& ids,
                        std::optional<group_purchase::JoinNumMap>& out) const;

  // The first lookup of GetAllServices: the discounted prices of `ids` in
  // the viewer's big area. Error: "GetAllService: get discount info err".
  Result<DiscountPriceMap> DiscountsOf(const Context& ctx, const Viewer& viewer,
                                       const std::vector<uint64_t>& ids) const;

  // The icons of the tags that `rows` name, for the viewer's language
  // (MallModel::GetTags). Errors: a `tag_ids` text that does not read;
  // GetTags' error.
  Error TagIconsOf(const Context& ctx, const Viewer& viewer,
                   const std::vector<const ZVCommodity*>& rows, TagIcons& out) const;

  // The members of bundle `bundle_cid` as list items for the viewer, its price
  // and the members' worth, from `reads`, the reads of its batch; no active
  // offer or no members give no items and both amounts 0 (the price is kept
  // when there are no members). In the bundle check's batch the members not
  // on sale are left out but still counted. Errors: "GetBundleDetails: get
  // bundle items err" (no items; also for a bundle that `reads` did not read),
  // "GetBundleData: handle bundle items err" (the items so far, both
  // amounts) with the cause "BundleItems: " + "bundle nesting too deep",
  // "get commodities err", "commodity not found" or "format commodity err",
  // or the members' tag lookup's error.
  Error GetBundleDetails(const Context& ctx, const Viewer& viewer, uint64_t bundle_cid,
                         const BatchReads& reads, BundleDetails& out) const;

  // The member rows as list items (each with the member's weight and count)
  // and their worth, over the members' `commodities` (names localised) and
  // the `reads` of the members as a batch (with its `is_check_bundle`, the
  // members off sale are left out of the items); `ctx` is the context of
  // the expansion. Errors: "BundleItems: " + "commodity not found" or
  // "format commodity err" (the items so far, the worth including the
  // failing member).
  Error BundleItemsOf(const Context& ctx, const Viewer& viewer,
                      const models::zorvan::ZVCommodityBundleConfigSlice& rows,
                      const MemberCommodities& commodities, const BatchReads& reads,
                      std::vector<BundleItemData>& items, double& worth) const;

  // The bundle part of a list item: the members of `details` as its
  // `bundleData`, the bundle price as its price `amount` and the members'
  // worth as `oldAmount`.
  static void AddBundleData(BundleDetails details, MallCommodity& item);

  // The full address of the `panel_image` of the row's `extra` ("" when it
  // has none). Error: "PanelImage: unmarshal err" when `extra` is NULL,
  // empty, not JSON or not an object (JSON null reads as an empty record).
  Result<std::string> PanelImage(const Context& ctx, const ZVCommodity& row,
                                 std::string_view user_lang) const;

  // The bubble data of the row: the greeting text in `user_lang` and the
  // `bubble_front_color` of `extra`. Error: "AddBubbleExtraData: unmarshal
  // err", decoded as PanelImage.
  static Result<ChatBubbleData> AddBubbleExtraData(const Context& ctx, const ZVCommodity& row,
                                                   std::string_view user_lang);

  // "activity" events, "popularity" popularity, anything else normal_price.
  static ItemCategory GetItemCategory(const ZVCommodity& row, std::string_view grant_way);

  // The egg of a lottery gift id: silver, gold, white, else copper.
  static LotteryType GetLotteryType(int64_t gift_id);
};

}  // namespace mallsvc::business::service
