/*
 * Checks the purchase views built by CommodityBuyingData against a test database: rows go in
 * through the fixture's helpers, a view is asked for, and its options, prices, preview data and
 * bundle members are compared. Failures are forced by hiding a table or spoiling a cache entry,
 * and captured log lines show which failure was reported. Where the number of statements or the
 * cache writes matter, a test copies the services and points the copies at recording executors or
 * a memo client, leaving the fixture's own services as they were. Such copies are locals and have
 * to outlive the calls made through them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mall/business/service/buying_db_testing.h"
#include "mall/business/service/chip_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "util/call_scope.h"
#include "util/redis_util/memo_client.h"
#include "util/repeat_log.h"

namespace mallsvc::business::service {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using testing::kBadgeDomain;
using testing::kNow;

constexpr int kRedisDb = 9;  // this test's own database

class MallBuyServiceDbTest : public testing::BuyingDbTest {
 protected:
  MallBuyServiceDbTest() : BuyingDbTest(kRedisDb) {}

  // The cids of the view's options, in order.
  static std::vector<int32_t> OptionCids(const MallBuyInfo& view) {
    std::vector<int32_t> out;
    for (const BuyInfoItem& item : view.items()) out.push_back(item.cid());
    return out;
  }
  // (type, amount, old amount) of each unit price of the first option.
  static std::vector<std::tuple<int, double, double>> Prices(const MallBuyInfo& view) {
    std::vector<std::tuple<int, double, double>> out;
    // A view without options gives an empty list, because items(0) must not be read when there are
    // none; the comparison then fails in the ordinary way.
    if (view.items_size() == 0) return out;
    for (const MallItemPrice& p : view.items(0).unitprices()) {
      out.emplace_back(p.type(), p.amount(), p.oldamount());
    }
    return out;
  }
};

// Group 20 holds periods 30, 7, 0 and 15. The third is off sale, so the rest in rising period are
// cids 2, 4, 1, and every member of the group gives that same list.
TEST_F(MallBuyServiceDbTest, OptionsAreTheGroupMembersOnSaleShortestPeriodFirst) {
  auto add = [&](int64_t cid, uint64_t group, int64_t period, int8_t sale) {
    Commodity c = NewCommodity(cid, "gift");
    c.GroupID = group;
    c.Period = period;
    c.SalingOnShop = sale;
    Insert(c);
  };
  add(1, 20, 30, 1);
  add(2, 20, 7, 1);
  add(3, 20, 0, 0);  // off sale: no option of its own
  // A sale value of 2 counts as on sale just as 1 does; its period of 15 puts this option between
  // the other two.
  add(4, 20, 15, 2);
  add(5, 0, 7, 0);  // no group: its own option, on sale or not
  struct Case {
    int64_t cid;
    std::vector<int32_t> options;
  };
  for (const Case& c : std::vector<Case>{{1, {2, 4, 1}}, {3, {2, 4, 1}}, {5, {5}}}) {
    SCOPED_TRACE(c.cid);
    std::optional<MallBuyInfo> view;
    ASSERT_THAT(View(c.cid, view), IsOk());
    ASSERT_TRUE(view.has_value());
    // The view keeps the cid that was asked for, even for 3, which is not among its own options.
    EXPECT_EQ(view->cid(), c.cid);
    EXPECT_EQ(OptionCids(*view), c.options);
  }
}

TEST_F(MallBuyServiceDbTest, PricesPeriodsAndChipTab) {
  // The text for one day starts with its digit; cutting that off leaves the suffix, which the
  // cases put after 30 and 7.
  const std::string day = common::commodity::PeriodString(1, "en").substr(1);
  auto add = [&](int64_t cid, int64_t price, int64_t period) {
    Commodity c = NewCommodity(cid, "gift");
    c.Price = price;
    c.Period = period;
    Insert(c);
  };
  add(1, 13, 30);
  add(2, 13, 0);
  add(3, 12, -1);
  add(4, 50, 7);  // 30 chips
  // The activity's window lies around kNow, so the discount applies: 8 is 1.6 beans and shows as
  // 2, with the old price of 13 shown as 3.
  AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 2, 8);
  AddChipOffer(90, 4, 30, "en");
  using P = std::tuple<int, double, double>;
  struct Case {
    int64_t cid;
    std::string tab;
    std::vector<P> prices;
    std::string period;
    int period_actual;
  };
  // The tab decides which currency comes first: commodity 4 lists beans before chips under "gift"
  // and the reverse under "chip". Period 0 has a text of its own and -1 has none, while
  // periodactual carries the stored number in each case.
  const std::vector<Case> cases = {
      {1, "header", {{goldBean, 3, -1}}, "30" + day, 30},
      {2, "header", {{goldBean, 2, 3}}, common::commodity::PeriodString(0, "en"), 0},
      {3, "header", {{goldBean, 2, -1}}, "", -1},
      {4, "gift", {{goldBean, 10, -1}, {chipCurrency, 30, -1}}, "7" + day, 7},
      {4, "chip", {{chipCurrency, 30, -1}, {goldBean, 10, -1}}, "7" + day, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cid) + " " + c.tab);
    std::optional<MallBuyInfo> view;
    ASSERT_THAT(View(c.cid, view, c.tab), IsOk());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(Prices(*view), c.prices);
    EXPECT_EQ(view->items(0).period(), c.period);
    EXPECT_EQ(view->items(0).periodactual(), c.period_actual);
  }

  // The chip tab for a commodity without a chip price fails its options.
  std::optional<MallBuyInfo> view;
  // Commodity 1 has no chip offer. The error comes back together with a view, which is present but
  // has no options.
  Error err = View(1, view, "chip");
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying items err"));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->items_size(), 0);
}

TEST_F(MallBuyServiceDbTest, BuyabilityRarityTypeAndDescriptions) {
  struct Case {
    std::string name;
    // Changes the row before it is inserted, so a case states only what differs from a plain gift
    // with description "d".
    std::function<void(Commodity&)> shape;
    std::optional<std::string> grant_way;  // nullopt with has_property: NULL
    bool has_property;
    bool buyable;
    Rarity rarity;
    ItemType type;
    std::string desc;
  };
  // The placeholder %value% is expected to stay in the text as it is; the view does not fill it
  // in.
  const std::string ring_en =
      "This ring can be gifted to the love of your life to propose to him/her, or to your "
      "existing partner to display in your love home. Successful use of this ring will add "
      "%value% intimacy points!";
  // An item is not buyable when its grant way is "activity" or when it is off sale; a NULL grant
  // way or no property row at all leaves it buyable. Levels match by exact case, so "S" gives S
  // while "s" falls back to C, as an empty level does. A NULL type is shown as gift.
  const std::vector<Case> cases = {
      {"buy", [](Commodity& c) { c.CommodityLevel = "S"; }, "buy", true, true, S, gift, "d"},
      {"activity grant", [](Commodity& c) { c.CommodityLevel = "s"; }, "activity", true, false, C,
       gift, "d"},
      {"NULL grant", [](Commodity& c) { c.CommodityLevel = ""; }, std::nullopt, true, true, C, gift,
       "d"},
      {"no property", [](Commodity& c) { c.CommodityLevel = "A"; }, "", false, true, A, gift, "d"},
      {"off sale", [](Commodity& c) { c.SalingOnShop = 0; }, "buy", true, false, C, gift, "d"},
      {"NULL type", [](Commodity& c) { c.Type.reset(); }, "buy", true, true, C, gift, "d"},
      {"known ring key",
       [](Commodity& c) {
         c.Type = "marry_ring";
         c.Description = "CP_RING_STORE_DESCRIPTION";
       },
       "buy", true, true, C, marry_ring, ring_en},
      {"unknown card key",
       [](Commodity& c) {
         c.Type = "relationship_card";
         c.Description = "NO_SUCH_KEY";
       },
       "buy", true, true, C, relationship_card, "NO_SUCH_KEY"},
  };
  int64_t cid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Commodity row = NewCommodity(++cid, "gift");
    row.Description = "d";
    c.shape(row);
    Insert(row);
    // Skipping the insert tests a missing property row, which is a different path from a row whose
    // grant way is NULL.
    if (c.has_property) AddProperty(cid, 1, c.grant_way);
    testenv::LogCapture log;
    std::optional<MallBuyInfo> view;
    ASSERT_THAT(View(cid, view), IsOk());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->isbuyable(), c.buyable);
    EXPECT_EQ(view->itemrarity(), c.rarity);
    EXPECT_EQ(view->type(), c.type);
    EXPECT_EQ(view->desc(), c.desc);
    EXPECT_EQ(view->name(), "en" + std::to_string(cid));
    EXPECT_FALSE(view->typename_().empty());
    // None of the types in these cases has preview data, so the extra field stays unset.
    EXPECT_EQ(view->extra_case(), MallBuyInfo::EXTRA_NOT_SET);
    EXPECT_EQ(view->timeend(), -1);
    // Compared in both directions: the unknown key has to be logged in its own case and must not
    // appear in the others.
    EXPECT_EQ(log.Contains("not translation in mall found for ctxt: NO_SUCH_KEY."),
              c.desc == "NO_SUCH_KEY");
  }
}

// The commodity's type picks which preview message is filled, and each type needs different input:
// bubbles and effects read the Extra text, mounts and decorations read the gift row named by
// ExtID, and headers need neither.
TEST_F(MallBuyServiceDbTest, PreviewDataByType) {
  auto add = [&](int64_t cid, const std::string& type, std::optional<std::string> extra,
                 int64_t ext_id = 0) {
    Commodity c = NewCommodity(cid, type);
    c.Extra = std::move(extra);
    c.ExtID = ext_id;
    Insert(c);
  };
  add(1, "bubble", "{}");
  // A database NULL and the JSON text "null" differ for a bubble: the first fails the preview, the
  // second is accepted and gives the default colour.
  add(2, "bubble", std::nullopt);
  add(3, "bubble", "null");
  add(4, "effect", R"({"effect_front_color":"#123456"})");
  add(5, "mounts", std::nullopt, 501);
  add(6, "mounts", std::nullopt, 502);
  add(7, "mounts", std::nullopt, 503);
  add(8, "decorate", "{}", 504);
  add(9, "decorate", "{}", 999);  // no gift row
  add(10, "header", std::nullopt);
  // The three mounts differ in their ratio text: an empty one is read as 0, "1.5" as 1.5, and "x"
  // cannot be parsed and fails the preview.
  AddGift(501, "mounts", "", 1);
  AddGift(502, "mounts", "1.5", 2);
  AddGift(503, "mounts", "x", 2);
  AddGift(504, "decorate", std::nullopt, 0);

  auto view_of = [&](int64_t cid, std::optional<MallBuyInfo>& view) {
    SCOPED_TRACE(cid);
    return View(cid, view);
  };
  std::optional<MallBuyInfo> view;
  ASSERT_THAT(view_of(1, view), IsOk());
  EXPECT_EQ(view->bubblebuydata().bubblefontcolor(), "#FFFFFF");
  EXPECT_EQ(view->bubblebuydata().bubbledesc(), "Hello~");
  // The options are built before the preview data, so this failure leaves a view with its one
  // option and no extra field.
  Error err = view_of(2, view);
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying extra err"));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->items_size(), 1);
  EXPECT_EQ(view->extra_case(), MallBuyInfo::EXTRA_NOT_SET);
  ASSERT_THAT(view_of(3, view), IsOk());
  EXPECT_EQ(view->bubblebuydata().bubblefontcolor(), "#FFFFFF");

  // Without a nobility row: title 0 and no badge.
  ASSERT_THAT(view_of(4, view), IsOk());
  EXPECT_EQ(view->effectbuydata().effectfontcolor(), "#123456");
  EXPECT_EQ(view->effectbuydata().username(), "Me");
  EXPECT_EQ(view->effectbuydata().usertitle(), 0);
  ASSERT_THAT(view_of(8, view), IsOk());
  EXPECT_EQ(view->decoratebuydata().titleicon(), "");
  EXPECT_EQ(view->decoratebuydata().uid(), 7);
  EXPECT_EQ(view->decoratebuydata().username(), "Me");
  EXPECT_EQ(view->decoratebuydata().age(), 31);
  EXPECT_EQ(view->decoratebuydata().sex(), 2);
  EXPECT_EQ(view->decoratebuydata().giftid(), 504);
  EXPECT_EQ(view->decoratebuydata().vapsize(), 4096);
  EXPECT_EQ(view->decoratebuydata().avatar(), model_.GetFullProfileImageUrl("avatar/me.png"));
  // The viewer's nobility row is added only now, so that commodities 4 and 8 can be read again and
  // compared: the title goes from 0 to 3 and the badge from empty to the Viscount1 image.
  AddNobility(7, 3);
  ASSERT_THAT(view_of(4, view), IsOk());
  EXPECT_EQ(view->effectbuydata().usertitle(), 3);
  ASSERT_THAT(view_of(8, view), IsOk());
  EXPECT_EQ(view->decoratebuydata().titleicon(),
            std::string(kBadgeDomain) + "/static/nobility/user_nobility/nobility/Viscount1.png");
  // Commodity 9 names gift 999, which does not exist; for a decoration that is an error and not an
  // empty preview.
  err = view_of(9, view);
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying extra err"));

  ASSERT_THAT(view_of(5, view), IsOk());
  EXPECT_EQ(view->mountbuydata().displaynormalgiftratio(), 0);
  EXPECT_FALSE(view->mountbuydata().giftwithend());
  EXPECT_EQ(view->mountbuydata().giftnum(), 1);
  EXPECT_EQ(view->mountbuydata().giftid(), 501);
  EXPECT_EQ(view->mountbuydata().giftsize(), 120);
  EXPECT_EQ(view->mountbuydata().size_big(), 360);
  EXPECT_EQ(view->mountbuydata().displaynormalgifttype(), "svga");
  ASSERT_THAT(view_of(6, view), IsOk());
  EXPECT_EQ(view->mountbuydata().displaynormalgiftratio(), 1.5);
  EXPECT_TRUE(view->mountbuydata().giftwithend());
  testenv::LogCapture log;
  err = view_of(7, view);
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying extra err"));
  EXPECT_TRUE(log.Contains("parse float err"));

  ASSERT_THAT(view_of(10, view), IsOk());
  EXPECT_EQ(view->avatarframebuydata().avatar(), model_.GetFullProfileImageUrl("avatar/me.png"));
}

// The bundle's own price of 2000 and its discount to 5 must both give way to the offer. The offer
// of 1500 shows as 300 beans, and the members' worth, 500 * 1 + 400 * 2 = 1300, shows as the old
// amount 260.
TEST_F(MallBuyServiceDbTest, BundleViewsCarryTheBundlePriceInTheirFirstOption) {
  Commodity bundle = NewCommodity(100, "bundle");
  bundle.Price = 2000;
  Insert(bundle);
  AddDiscount(AddDiscountActivity("en", kNow - 10, kNow + 10), 100, 5);
  const uint64_t offer = AddOffer(100, "en", 1500);
  for (auto [cid, price, num] :
       std::vector<std::tuple<int64_t, int64_t, uint64_t>>{{101, 500, 1}, {102, 400, 2}}) {
    Commodity m = NewCommodity(cid, "gift");
    m.Price = price;
    m.SalingOnShop = cid == 102 ? 0 : 1;  // off sale, still shown
    Insert(m);
    // The last argument orders the members, the higher value first, so 102 is expected before 101.
    AddMember(offer, cid, num, static_cast<int16_t>(cid));
  }
  std::optional<MallBuyInfo> view;
  ASSERT_THAT(View(100, view, "bundle"), IsOk());
  ASSERT_TRUE(view.has_value());
  using P = std::tuple<int, double, double>;
  EXPECT_EQ(Prices(*view), (std::vector<P>{{goldBean, 300, 260}}));
  ASSERT_EQ(view->bundlebuydata().bundleitems_size(), 2);
  EXPECT_EQ(view->bundlebuydata().bundleitems(0).count(), 2);
  EXPECT_EQ(view->bundlebuydata().bundleitems(0).item().cid(), 102);
  EXPECT_EQ(view->bundlebuydata().bundleitems(1).item().cid(), 101);

  // The members' commodities are read once, together.
  testing::RecordingExecutor recording(db_);
  // A copy, so that the recording executor does not stay behind in the fixture's service. The
  // nested offers reader holds its own executor pointer and has to be redirected as well.
  MallBuyService buy = buy_;
  buy.DBReadOnlyZorvan = buy.offers.DBReadOnlyZorvan = &recording;
  std::optional<MallBuyInfo> again;
  ASSERT_THAT(buy.CommodityBuyingData(ctx_, MeViewer(), 100, "bundle", again), IsOk());
  ASSERT_TRUE(again.has_value());
  // Comparing the serialized bytes covers every field, so the recorded run is known to have built
  // the same view.
  EXPECT_EQ(again->SerializeAsString(), view->SerializeAsString());
  int member_reads = 0;
  for (const testing::RecordingExecutor::Statement& st : recording.statements) {
    // The backquotes are part of the search, which keeps tables such as `zv_commodity_property`
    // from matching.
    if (st.query.find("`zv_commodity`") == std::string::npos) continue;
    for (const orm::quelm::Value& v : st.args) {
      // An id may be bound as a signed or an unsigned value. Other kinds count as 0, which matches
      // no member.
      const int64_t n = v.kind() == orm::quelm::Value::Kind::kInt ? v.int_value()
                        : v.kind() == orm::quelm::Value::Kind::kUint
                            ? static_cast<int64_t>(v.uint_value())
                            : 0;
      // Counts ids and not statements: one statement naming both members gives 2, and reading
      // either commodity again would give 3.
      if (n == 101 || n == 102) ++member_reads;
    }
  }
  EXPECT_EQ(member_reads, 2) << "each member's commodity in one statement of all of them";

  // A bundle without members has no view and no error.
  AddCommodity(200, "bundle");
  // The variable still holds the view of bundle 100, so finding it empty also shows that the call
  // clears what it was given.
  ASSERT_THAT(View(200, view), IsOk());
  EXPECT_FALSE(view.has_value());

  // A bundle whose group has nothing on sale: the members, no options.
  Commodity grouped = NewCommodity(300, "bundle");
  // Group 30 contains only this bundle, which is off sale, so no option is left to carry the
  // offer's price. Member 101 is reused from the first bundle.
  grouped.GroupID = 30;
  grouped.SalingOnShop = 0;
  Insert(grouped);
  AddMember(AddOffer(300, "en", 100), 101, 1, 1);
  ASSERT_THAT(View(300, view), IsOk());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->items_size(), 0);
  EXPECT_EQ(view->bundlebuydata().bundleitems_size(), 1);
}

// A bundle's members without a group read their properties and market
// lookups in one statement of all of them, and each member's view is the one
// it has alone; a grouped member reads its options as alone. When that shared
// read fails, each member reads its own and fails as alone, and the shared
// read logs nothing.
TEST_F(MallBuyServiceDbTest, ABundlesMembersReadTheirLookupsTogether) {
  Insert(NewCommodity(100, "bundle"));
  const uint64_t offer = AddOffer(100, "en", 1500);
  const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 10);
  for (int64_t cid : {101, 102, 103, 105}) {
    Commodity m = NewCommodity(cid, "gift");
    m.Price = 100 * cid;
    // Only 103 is grouped, so its options come from group 60 and its id stays out of the shared
    // lookups.
    if (cid == 103) m.GroupID = 60;
    Insert(m);
    // The order value falls as the cid rises, 99 for 101 down to 95 for 105, so the members come
    // out in rising cid and 101 is the first to be walked.
    AddMember(offer, cid, 1, static_cast<int16_t>(200 - cid));
  }
  // Not a member of the bundle: it is reached only as an option of group 60, through 103.
  Commodity option = NewCommodity(104, "gift");
  option.GroupID = 60;
  option.Period = 30;
  Insert(option);
  // The rows are spread unevenly over the members: 101 has a discount and an activity grant, 102 a
  // chip offer and a group purchase, 105 only a property. A lookup handed to the wrong member
  // would therefore change that member's view.
  AddDiscount(sale, 101, 50);
  AddDiscount(sale, 104, 60);
  AddProperty(101, 5, "activity");
  AddProperty(105, 6, "buy");
  AddChipOffer(900, 102, 3, "en");
  AddGroup(102, "en");

  // Every statement of the view, through the services it reads with.
  testing::RecordingExecutor recording(db_);
  testing::RecordingExecutor config_recording(config_);
  MallBuyService buy = buy_;
  buy.DBReadOnlyZorvan = buy.offers.DBReadOnlyZorvan = &recording;
  // The formatter reaches these services through pointers, so copying buy alone would leave it
  // using the fixture's ones, which do not record. Each service is copied, redirected and put back
  // in by address.
  MallDiscountService discounts = *buy.formatter.MallDiscountService;
  discounts.DBReadOnlyZorvan = &recording;
  discounts.DBReadOnlyConfig = &config_recording;
  ChipService chips = *buy.formatter.ChipService;
  chips.DBReadOnlyZorvan = &recording;
  MallGroupPurchaseService groups = *buy.formatter.MallGroupPurchaseService;
  groups.DBReadOnlyZorvan = &recording;
  groups.DBReadOnlyConfig = &config_recording;
  buy.formatter.MallDiscountService = &discounts;
  buy.formatter.ChipService = &chips;
  // The buy service and its formatter each hold a pointer to the group purchase service, and both
  // must name the recording copy.
  buy.formatter.MallGroupPurchaseService = buy.MallGroupPurchaseService = &groups;
  std::optional<MallBuyInfo> view;
  ASSERT_THAT(buy.CommodityBuyingData(ctx_, MeViewer(), 100, "bundle", view), IsOk());
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->bundlebuydata().bundleitems_size(), 4);
  for (const BundleItemBuyData& item : view->bundlebuydata().bundleitems()) {
    SCOPED_TRACE(item.item().cid());
    std::optional<MallBuyInfo> alone;
    // View cannot reach the recording copies made above, so these single reads do not add to the
    // statements counted below.
    ASSERT_THAT(View(item.item().cid(), alone, "bundle"), IsOk());
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(item.item().SerializeAsString(), alone->SerializeAsString());
  }
  // The statements of each table that name a member without a group.
  auto statements_naming_shared = [&](std::string_view table) {
    int n = 0;
    std::vector<testing::RecordingExecutor::Statement> all = recording.statements;
    all.insert(all.end(), config_recording.statements.begin(), config_recording.statements.end());
    for (const testing::RecordingExecutor::Statement& st : all) {
      if (st.query.find(table) == std::string::npos) continue;
      for (const orm::quelm::Value& v : st.args) {
        const int64_t id = v.kind() == orm::quelm::Value::Kind::kInt ? v.int_value()
                           : v.kind() == orm::quelm::Value::Kind::kUint
                               ? static_cast<int64_t>(v.uint_value())
                               : 0;
        if (id == 101 || id == 102 || id == 105) {
          ++n;
          // One match is enough: a statement naming all three ids counts once, whereas three reads
          // of one id each would count three times.
          break;
        }
      }
    }
    return n;
  };
  for (std::string_view table : {"`zv_commodity_property`", "`zv_commodity_discount`",
                                 "`zv_commodity_combination`", "`rqf_group_purchase_commodity`"}) {
    EXPECT_EQ(statements_naming_shared(table), 1) << table;
  }

  // The discounts' activities cannot be read: the bundle fails as its first
  // member does alone, and only the members' own reads are logged (none of
  // the shared read's, which names them all).
  HideTable(config_, "rqf_activity_discount");
  testenv::LogCapture log;
  std::optional<MallBuyInfo> first_alone;
  ASSERT_THAT(View(101, first_alone, "bundle"),
              HasErrorText("CommodityBuyingData: handle buying items err"));
  // Drops the lines of the single view just checked, so that what follows looks only at the
  // bundle's own call.
  log.Clear();
  Error err = View(100, view, "bundle");
  // The same failure has another text here. Alone, 101 fails while its options are built; in the
  // bundle, it fails while the bundle's preview data is built, after the bundle's own undiscounted
  // option succeeded.
  EXPECT_THAT(err, HasErrorText("CommodityBuyingData: handle buying extra err"));
  EXPECT_TRUE(log.Contains("BundleItems: format commodity err"));
  EXPECT_TRUE(log.Contains("HandleBuyingItems: get discount price err"));
  for (const std::string& line : log.Lines()) {
    // The three ids joined by commas would come from the shared read, whose held lines must be
    // dropped when it fails.
    EXPECT_EQ(line.find("101,102,105"), std::string::npos) << line;
  }
}

// The options' "[]" fills of a call are written whether the view succeeds or
// fails after them, as when each went out at once.
TEST_F(MallBuyServiceDbTest, TheOptionsFillsAreWrittenAlsoWhenTheViewFailsAfterThem) {
  // Both commodities have the same period, so the options are expected in cid order.
  for (int64_t cid : {1, 2}) {
    Commodity c = NewCommodity(cid, "gift");
    c.GroupID = 50;
    Insert(c);
  }
  // Caching goes through the memo client here, while the fixture's limited purchase service keeps
  // its own client.
  util::redis_util::MemoClient memo(redis_);
  LimitedPurchaseSvc limited = limited_;
  limited.RedisCache = &memo;
  MallBuyService buy = buy_;
  buy.LimitedPurchaseSvc = &limited;
  struct Case {
    std::string tab;
    bool fails;  // the chip tab without chip prices fails the options
  };
  for (const Case& c : std::vector<Case>{{"header", false}, {"chip", true}}) {
    SCOPED_TRACE(c.tab);
    // Emptied for each case, so that a "[]" found afterwards was written by this call and not left
    // by the case before.
    testenv::RedisRaw(kRedisDb, {"FLUSHDB"});
    std::optional<MallBuyInfo> view;
    // Every call gets a scope of its own, so nothing remembered in the first case can serve the
    // second.
    Error err = buy.CommodityBuyingData(util::WithCallScope(ctx_), MeViewer(), 1, c.tab, view);
    if (c.fails) {
      EXPECT_THAT(err, HasErrorText("CommodityBuyingData: handle buying items err"));
    } else {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(OptionCids(*view), (std::vector<int32_t>{1, 2}));
    }
    for (int64_t cid : {1, 2}) {
      // Asks the server directly and not through the memo client, which proves that the value
      // really was written out.
      EXPECT_EQ(testenv::RedisRaw(kRedisDb,
                                  {"GET", limited_purchase::getLimitDataInfoRedisKey("en", cid)}),
                "[]")
          << cid;
    }
  }
}

// Commodity 1 takes the path of an item without a group and commodity 2 that of a group's options;
// the error, the logged line and the empty view must be the same for both.
TEST_F(MallBuyServiceDbTest, FailingMarketLookupsFailSingleAndGroupedOptionsAlike) {
  Commodity single = NewCommodity(1, "gift");
  Insert(single);
  Commodity grouped = NewCommodity(2, "gift");
  grouped.GroupID = 40;
  Insert(grouped);
  // Both are discounted: whether their activity runs is read.
  const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 10);
  AddDiscount(sale, 1, 5);
  AddDiscount(sale, 2, 5);
  HideTable(config_, "rqf_activity_discount");
  testenv::LogCapture log;
  for (int64_t cid : {1, 2}) {
    SCOPED_TRACE(cid);
    log.Clear();
    std::optional<MallBuyInfo> view;
    Error err = View(cid, view);
    ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying items err"));
    EXPECT_TRUE(log.Contains("HandleBuyingItems: get discount price err"));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->items_size(), 0);
  }

  // A missing commodity gives no view.
  std::optional<MallBuyInfo> view;
  // Unlike a failed lookup, which leaves a view without options, a commodity that cannot be found
  // leaves no view at all.
  Error err = View(999, view);
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: get commodity err"));
  EXPECT_FALSE(view.has_value());
}

// A buy option's reads go out together; their failures count as when they
// were read one after the other (the market lookups, the price, then the
// limited offer), and a failure that does not count is not logged.
TEST_F(MallBuyServiceDbTest, AnOptionsFailuresCountInTheOrderOfItsReads) {
  Insert(NewCommodity(1, "gift"));
  // The limited offer's cache entry is of the wrong kind: its read fails.
  const std::string key = limited_purchase::getLimitDataInfoRedisKey("en", 1);
  // Storing a hash under a key that is read as a string makes Redis answer with a type error. The
  // entry stays for all the cases, so the limited offer's read fails in each of them.
  testenv::RedisRaw(kRedisDb, {"HSET", key, "f", "v"});
  const int64_t sale = AddDiscountActivity("en", kNow - 10, kNow + 10);
  AddDiscount(sale, 1, 5);
  struct Case {
    const char* name;
    const char* tab;
    bool market_fails;
    const char* logged;  // the failure that counts
    bool limited_logged;
  };
  // The case that hides the table has to come last, because the table is not brought back between
  // the cases.
  const Case cases[] = {
      {"the limited offer alone", "gift", false, "handle limited purchase single items err", true},
      {"the chip price first", "chip", false, "BuildBuyingInfoItem: chip price missing", false},
      {"the market lookups first", "gift", true, "HandleBuyingItems: get discount price err",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.market_fails) HideTable(config_, "rqf_activity_discount");
    // A bound on repeated lines of its own: each case's failures are new.
    struct FreshFailureLog {
      FreshFailureLog() { util::SetFailureLogForTest(&log); }
      ~FreshFailureLog() { util::SetFailureLogForTest(nullptr); }
      util::RepeatLog log;
    } fresh;
    testenv::LogCapture log;
    std::optional<MallBuyInfo> view;
    Error err = View(1, view, c.tab);
    ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying items err"));
    EXPECT_TRUE(log.Contains(c.logged));
    // The limited offer fails every time, but its line may appear only when no earlier failure has
    // already decided the result.
    EXPECT_EQ(log.Contains("[limited purchase] append limited err"), c.limited_logged);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->items_size(), 0);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
