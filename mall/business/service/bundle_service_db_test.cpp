/*
 * Runs the bundle reads and the code built on them against test databases, through two fixtures.
 * The first calls BundleOffers directly under a pinned clock, to settle which offers are active
 * and in what order offers and members are taken. The second goes up through the formatter, the
 * bundle check, the tab list and the buying view, where the same rows show up as details, list
 * items and error texts. In both, an offer row names its bundle by commodity id and member rows
 * name the offer by its own id, so a test adds the offer first and passes its id on. Stored prices
 * are shown divided by five and rounded to the nearest whole.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mall/business/service/bundle_service.h"
#include "mall/business/service/buying_db_testing.h"
#include "orm/table/db_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::IsOk;
using testing::ViewerOf;
using util::time_util::FakeClock;
using util::time_util::Time;

// The second at which the pinned clock stands; the offer windows below are laid out around it.
constexpr int64_t kNow = 1735524000;

// Queries BundleOffers with no formatter in between. These tests add no commodity rows, so they
// can use any commodity ids they like.
class BundleReadsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Besides clearing old rows, TRUNCATE starts the auto-increment ids again at 1, which AddOffer
    // depends on to know the id of each row it adds.
    for (const char* t : {"zv_commodity_bundle", "zv_commodity_bundle_config"}) {
      MustExec(db_, std::string("TRUNCATE TABLE `") + t + "`");
    }
    svc_.DBReadOnlyZorvan = &db_;
  }

  // An offer of bundle `cid`; gives its id.
  uint64_t AddOffer(uint64_t cid, const std::string& area, int64_t begin, int64_t end,
                    int64_t price = 0) {
    MustExec(db_,
             "INSERT INTO `zv_commodity_bundle` (`cid`, `bigarea`, `price`, `begin_time`, "
             "`end_time`) VALUES (?, ?, ?, ?, ?)",
             {cid, area, price, begin, end});
    // The id is counted, not read back: after the truncation the nth offer inserted has id n. An
    // offer inserted in a test by any other way than this method would put the count out of step.
    return ++offers_;
  }
  void AddMember(uint64_t offer, uint64_t cid, uint64_t num, int16_t weight) {
    MustExec(db_,
             "INSERT INTO `zv_commodity_bundle_config` (`bundle_id`, `cid`, `num`, `weight`) "
             "VALUES (?, ?, ?, ?)",
             {offer, cid, num, int64_t{weight}});
  }

  // Holds the time still, so a window that begins or ends exactly at kNow gives the same answer on
  // every run.
  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
  BundleOffers svc_;
  // Offers added so far in this test, which is also the id of the latest one.
  uint64_t offers_ = 0;
};

// Both ends of the window are exclusive: an offer is active while begin < now < end, so one second
// either side of now is enough and equality at either end is not. The area is compared whole, so
// "en,ar" does not match "en".
TEST_F(BundleReadsDbTest, OnlyAnOfferOfTheExactAreaWithinItsOpenWindowIsActive) {
  struct Case {
    std::string name;
    std::string area;
    int64_t begin, end;
    bool active;
  };
  const std::vector<Case> cases = {
      {"inside", "en", kNow - 1, kNow + 1, true},
      {"begins now", "en", kNow, kNow + 100, false},
      {"ends now", "en", kNow - 100, kNow, false},
      {"other area", "ar", kNow - 100, kNow + 100, false},
      {"area in a list", "en,ar", kNow - 100, kNow + 100, false},
  };
  // Each case gets a bundle of its own, 501 to 505, because the offers of earlier cases stay in
  // the table and a second active one would be a configuration failure.
  uint64_t cid = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t offer = AddOffer(++cid, c.area, c.begin, c.end, 30);
    AddMember(offer, 7, 1, 0);

    BundleMembers members;
    ASSERT_THAT(svc_.GetBundleItemsByCid(ctx_, cid, "en", members), IsOk());
    EXPECT_EQ(members.rows.size(), c.active ? 1u : 0u);
    // Stored price 30 is shown as 30 / 5 = 6; without an active offer the amount stays 0.
    EXPECT_EQ(members.amount, c.active ? 6 : 0);

    // The same rule must hold when the offer is looked up by its own id instead of by its bundle.
    auto active = svc_.GetActiveBundle(ctx_, {offer}, "en");
    ASSERT_THAT(active, IsOk());
    EXPECT_EQ(active->size(), c.active ? 1u : 0u);
  }
  // An empty list of offer ids is valid input and gives an empty result, not an error.
  auto none = svc_.GetActiveBundle(ctx_, {}, "en");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(BundleReadsDbTest, MembersComeByWeightAndTheOfferPriceIsShownDividedByFive) {
  const uint64_t offer = AddOffer(100, "en", kNow - 10, kNow + 10, 32);
  // This offer gets the id offer + 1. Its member has the highest weight of all and its price is
  // 99, so a read that mixed up the areas would show in both the order and the amount.
  AddOffer(100, "ar", kNow - 10, kNow + 10, 99);
  AddMember(offer, 11, 1, 5);
  AddMember(offer, 12, 2, 9);
  AddMember(offer, 13, 3, 7);
  AddMember(offer + 1, 14, 1, 100);  // the other area's member

  BundleMembers members;
  ASSERT_THAT(svc_.GetBundleItemsByCid(ctx_, 100, "en", members), IsOk());
  std::vector<uint64_t> cids;
  for (const auto& row : members.rows) cids.push_back(row->Cid);
  EXPECT_EQ(cids, (std::vector<uint64_t>{12, 13, 11}));
  EXPECT_EQ(members.rows[0]->Num, 2u);
  EXPECT_EQ(members.amount, 6);  // 32 / 5 = 6.4
}

// Members of equal weight come by commodity id, whatever order they were
// added in, in the read of one bundle and in the read of several at once.
TEST_F(BundleReadsDbTest, MembersOfEqualWeightComeByCommodityIdInEveryRead) {
  const uint64_t first = AddOffer(100, "en", kNow - 10, kNow + 10);
  const uint64_t second = AddOffer(101, "en", kNow - 10, kNow + 10);
  // The rows are added with bundles, weights and ids shuffled, so insertion order cannot pass for
  // the wanted one. Bundle 100 gives 31 first for its weight 9, then the four of weight 5 by
  // rising id: 12, 20, 33, 34.
  for (auto [offer, cid, weight] :
       std::vector<std::tuple<uint64_t, uint64_t, int16_t>>{{first, 33, 5},
                                                            {second, 40, 1},
                                                            {first, 31, 9},
                                                            {first, 20, 5},
                                                            {second, 12, 1},
                                                            {first, 12, 5},
                                                            {first, 34, 5}}) {
    AddMember(offer, cid, 1, weight);
  }
  const std::map<uint64_t, std::vector<uint64_t>> want = {{100, {31, 12, 20, 33, 34}},
                                                          {101, {12, 40}}};
  auto cids_of = [](const BundleMembers& members) {
    std::vector<uint64_t> cids;
    for (const auto& row : members.rows) cids.push_back(row->Cid);
    return cids;
  };
  for (const auto& [bundle, cids] : want) {
    SCOPED_TRACE(bundle);
    BundleMembers alone;
    ASSERT_THAT(svc_.GetBundleItemsByCid(ctx_, bundle, "en", alone), IsOk());
    EXPECT_EQ(cids_of(alone), cids);
  }
  // The ids go in descending here; the result is keyed by bundle, so the order of the request does
  // not matter.
  std::map<uint64_t, BundleMembersOrError> together =
      svc_.GetBundleItemsOfCids(ctx_, {101, 100}, "en");
  for (const auto& [bundle, cids] : want) {
    SCOPED_TRACE(bundle);
    // Indexing the map would create an error-free entry for a bundle left out of it, so it is the
    // comparison of members below that catches a missing one.
    ASSERT_THAT(together[bundle].err, IsOk());
    EXPECT_EQ(cids_of(together[bundle].members), cids);
  }
}

// The two windows differ but both contain now, which is enough for the failure. No offer is picked
// over the other.
TEST_F(BundleReadsDbTest, TwoActiveOffersInOneAreaAreAConfigurationFailure) {
  AddMember(AddOffer(100, "en", kNow - 10, kNow + 10, 30), 11, 1, 1);
  AddOffer(100, "en", kNow - 20, kNow + 20, 40);
  BundleMembers members;
  Error err = svc_.GetBundleItemsByCid(ctx_, 100, "en", members);
  ASSERT_THAT(err, HasErrorText("BundleItems: bundle configuration err"));
  // The first offer does have a member, so empty rows show that nothing of either offer is handed
  // out along with the error.
  EXPECT_TRUE(members.rows.empty());
  EXPECT_EQ(members.amount, 0);
  // Another area is not affected.
  ASSERT_THAT(svc_.GetBundleItemsByCid(ctx_, 100, "ar", members), IsOk());
  EXPECT_TRUE(members.rows.empty());
}

TEST_F(BundleReadsDbTest, InBundleTakesTheFirstActiveOfferThatNamesTheCommodity) {
  // This offer has the lowest id but its window closed ten seconds ago, so being first is not
  // enough to be chosen.
  const uint64_t stale = AddOffer(200, "en", kNow - 20, kNow - 10);
  const uint64_t first = AddOffer(201, "en", kNow - 20, kNow + 10);
  const uint64_t second = AddOffer(202, "en", kNow - 20, kNow + 10);
  const uint64_t other_area = AddOffer(203, "ar", kNow - 20, kNow + 10);
  AddMember(stale, 7, 1, 0);
  // The member row of the second offer is added before that of the first. The answer is still
  // bundle 201, so the choice follows the order of the offers and not that of the member rows.
  AddMember(second, 7, 1, 0);
  AddMember(first, 7, 1, 0);
  AddMember(other_area, 8, 1, 0);

  struct Case {
    uint64_t cid;
    std::string area;
    uint64_t want;
  };
  // A result of 0 means no bundle. Commodity 7 has no offer in "ar" and 8 has none in "en", so
  // each is found in one area and not in the other, while 9 is in no offer at all.
  for (const Case& c : std::vector<Case>{
           {7, "en", 201}, {7, "ar", 0}, {8, "ar", 203}, {8, "en", 0}, {9, "en", 0}}) {
    SCOPED_TRACE(std::to_string(c.cid) + " " + c.area);
    auto bundle = svc_.InBundle(ctx_, c.cid, c.area);
    ASSERT_THAT(bundle, IsOk());
    EXPECT_EQ(*bundle, c.want);
  }
}

constexpr int kRedisDb = 8;  // this test's own database

// Puts real commodity rows behind the members and drives the services of BuyingDbTest, so that
// prices, sale state and error texts are seen as a caller gets them.
class BundleDbTest : public testing::BuyingDbTest {
 protected:
  BundleDbTest() : BuyingDbTest(kRedisDb) {}

  // A bundle commodity `cid` offered in "en" at stored price 30 with members
  // 13 (count 2, weight 5), 12 (count 1, weight 9) and 11 (count 3, weight 7).
  void AddBundleOf13And12(int64_t cid, int8_t member_sale = 1) {
    AddCommodity(cid, "bundle");
    const uint64_t offer = AddOffer(cid, "en", 30);
    // Two members are added. Commodity cid + 1 has stored price 13, shown as 3 (13 / 5 = 2.6), and
    // cid + 2 has 12, shown as 2 (2.4); with counts 2 and 1 the worth is 3 x 2 + 2 x 1 = 8.
    // Cutting the fractions off would give 6.
    Commodity a = NewCommodity(cid + 1, "gift");
    a.Price = 13;
    a.SalingOnShop = member_sale;
    Insert(a);
    Commodity b = NewCommodity(cid + 2, "gift");
    b.Price = 12;
    Insert(b);
    AddMember(offer, cid + 1, 2, 5);
    AddMember(offer, cid + 2, 1, 9);
  }
  // The details of bundle `cid`, read as a batch of one.
  Error Details(int64_t cid, bool check, BundleDetails& out) {
    const Viewer viewer = ViewerOf(7, "en", "en", "avatar/me.png");
    BatchReads reads;
    // The check flag and the time are set before ReadBundles, in the order CheckForBundle uses.
    // ReadBundles returns no error here; what it read travels in `reads`, and a failure comes out
    // of GetBundleDetails.
    reads.is_check_bundle = check;
    reads.now = util::time_util::Now();
    formatter_.ReadBundles(ctx_, viewer, {static_cast<uint64_t>(cid)}, reads);
    return formatter_.GetBundleDetails(ctx_, viewer, static_cast<uint64_t>(cid), reads, out);
  }
  static std::vector<int32_t> ItemCids(const std::vector<BundleItemData>& items) {
    std::vector<int32_t> out;
    for (const BundleItemData& d : items) out.push_back(d.item().cid());
    return out;
  }
};

// Being off sale takes a member out of the check's list but not out of the worth, so the price
// comparison shown for a bundle is the same in both modes.
TEST_F(BundleDbTest, PriceAndWorthCountEveryMemberWhileTheCheckListsOnlyThoseOnSale) {
  AddBundleOf13And12(100, /*member_sale=*/0);  // member 101 off sale
  struct Case {
    bool check;
    std::vector<int32_t> listed;
  };
  for (const Case& c : std::vector<Case>{{false, {102, 101}}, {true, {102}}}) {
    SCOPED_TRACE(c.check);
    BundleDetails details;
    ASSERT_THAT(Details(100, c.check, details), IsOk());
    EXPECT_EQ(ItemCids(details.items), c.listed);
    EXPECT_EQ(details.bundle_price_amount, 6);  // 30 / 5
    EXPECT_EQ(details.total_worth, 8);          // 3 x 2 + 2 x 1
    // The first item is commodity 102 in both cases, since its weight 9 beats the 5 of commodity
    // 101.
    EXPECT_EQ(details.items[0].count(), 1);
    EXPECT_EQ(details.items[0].item().weight(), 9);  // the member's weight
  }
}

TEST_F(BundleDbTest, MembersByWeightAndNoOfferMeansNoMembers) {
  AddCommodity(200, "bundle");
  const uint64_t offer = AddOffer(200, "en", 50);
  for (auto [cid, weight] :
       std::vector<std::pair<int64_t, int16_t>>{{201, 5}, {202, 9}, {203, 7}}) {
    AddCommodity(cid, "gift");
    AddMember(offer, cid, 1, weight);
  }
  BundleDetails details;
  ASSERT_THAT(Details(200, false, details), IsOk());
  EXPECT_EQ(ItemCids(details.items), (std::vector<int32_t>{202, 203, 201}));
  // Three members shown at 10 each, one of each.
  EXPECT_EQ(details.total_worth, 30);

  // Only an "ar" offer: no members in "en", and the tab list leaves it out.
  AddCommodity(300, "bundle");
  AddMember(AddOffer(300, "ar", 50), 201, 1, 1);
  // `details` still holds the three items of bundle 200, so the empty result also shows that a
  // call replaces what was there.
  ASSERT_THAT(Details(300, false, details), IsOk());
  EXPECT_TRUE(details.items.empty());
  EXPECT_EQ(details.bundle_price_amount, 0);
  EXPECT_EQ(details.total_worth, 0);
  std::vector<MallCommodity> items;
  ASSERT_THAT(mall_.GetList(ctx_, ViewerOf(7, "en", "en", ""), TabMessage::bundle, items), IsOk());
  EXPECT_EQ(Cids(items), (std::vector<int32_t>{200}));
  EXPECT_EQ(items[0].price().amount(), 10);
  // For a bundle the old amount carries the worth of its members, 30 here, beside the offer price
  // of 50 / 5 = 10.
  EXPECT_EQ(items[0].price().oldamount(), 30);
}

// The commodity asked about, 101, is itself off sale. Its bundle is found all the same, because
// the lookup goes by membership and sale state matters later, when the items are listed.
TEST_F(BundleDbTest, CheckFindsTheBundleOfAMemberAndHidesMembersOffSale) {
  AddBundleOf13And12(100, /*member_sale=*/0);
  std::optional<MallCommodity> bundle;
  ASSERT_THAT(bundle_.CheckForBundle(ctx_, ViewerOf(7, "en", "en", "avatar/me.png"), 101, bundle),
              IsOk());
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->cid(), 100);
  EXPECT_EQ(bundle->name(), "en100");
  EXPECT_EQ(Cids(bundle->bundledata().bundleitems() |
                 std::views::transform([](const BundleItemData& d) { return d.item(); })),
            (std::vector<int32_t>{102}));
  EXPECT_EQ(bundle->price().amount(), 6);
  EXPECT_EQ(bundle->price().oldamount(), 8);

  // Every member off sale: still the bundle, with no items.
  orm::table::testing::MustExec(db_,
                                "UPDATE `zv_commodity` SET `saling_on_shop` = 0 "
                                "WHERE `cid` IN (101, 102)");
  ASSERT_THAT(bundle_.CheckForBundle(ctx_, ViewerOf(7, "en", "en", ""), 102, bundle), IsOk());
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->bundledata().bundleitems_size(), 0);
  EXPECT_EQ(bundle->price().oldamount(), 8);

  // Not a member, or a member in another area: no bundle, no error.
  for (auto [cid, area] : std::vector<std::pair<uint64_t, std::string>>{{999, "en"}, {101, "ar"}}) {
    // `bundle` holds a value from the call before, so this also checks that CheckForBundle empties
    // its output before it looks for an offer.
    ASSERT_THAT(bundle_.CheckForBundle(ctx_, ViewerOf(7, "en", area, ""), cid, bundle), IsOk());
    EXPECT_FALSE(bundle.has_value());
  }
}

// The sound member has the higher weight and is handled first, so one item is already in place
// when the missing one fails. The caller gets a general error text, while the cause is found in
// the log.
TEST_F(BundleDbTest, AMemberWithoutItsCommodityFailsTheDetails) {
  testenv::LogCapture log;
  AddCommodity(100, "bundle");
  const uint64_t offer = AddOffer(100, "en", 30);
  AddCommodity(101, "gift");
  AddMember(offer, 101, 1, 9);
  AddMember(offer, 555, 1, 1);  // no such commodity
  BundleDetails details;
  Error err = Details(100, false, details);
  ASSERT_THAT(err, HasErrorText("GetBundleData: handle bundle items err"));
  EXPECT_TRUE(log.Contains("BundleItems: commodity not found"));
  EXPECT_EQ(ItemCids(details.items), (std::vector<int32_t>{101}));

  // The buying path has its own error text, and it too leaves the item and the worth gathered
  // before the failure.
  BundleBuyDetails buy;
  err = buy_.GetBundleBuyDetails(ctx_, MeViewer(), 100, buy);
  ASSERT_THAT(err, HasErrorText("GetBundleData: bundle items err"));
  EXPECT_EQ(buy.items.size(), 1u);
  EXPECT_EQ(buy.total_worth, 10);
}

// The bundle is its own first member, so expanding it would go on without end but for the nesting
// limit. Each entry point reports its own outer error and logs the shared cause.
TEST_F(BundleDbTest, ABundleThatHoldsItselfFailsEveryCallInsteadOfRecursing) {
  AddCommodity(100, "bundle");
  AddCommodity(101, "gift");
  const uint64_t offer = AddOffer(100, "en", 30);
  AddMember(offer, 100, 1, 9);
  AddMember(offer, 101, 1, 1);
  const std::string kTooDeep = "BundleItems: bundle nesting too deep";
  testenv::LogCapture log;

  std::vector<MallCommodity> items;
  Error err = mall_.GetList(ctx_, ViewerOf(7, "en", "en", ""), TabMessage::bundle, items);
  ASSERT_THAT(err, HasErrorText("GetList: get commodities list err"));
  EXPECT_TRUE(log.Contains(kTooDeep));

  // Cleared before each call, so that the logged cause must come from that call and not from an
  // earlier one.
  log.Clear();
  std::optional<MallCommodity> bundle;
  // Asked for the plain gift 101, the check finds bundle 100 around it and fails while formatting
  // that bundle.
  err = bundle_.CheckForBundle(ctx_, ViewerOf(7, "en", "en", ""), 101, bundle);
  ASSERT_THAT(err, HasErrorText("CheckForBundle: format commodity err"));
  EXPECT_TRUE(log.Contains(kTooDeep));

  log.Clear();
  std::optional<MallBuyInfo> view;
  err = View(100, view);
  ASSERT_THAT(err, HasErrorText("CommodityBuyingData: handle buying extra err"));
  EXPECT_TRUE(log.Contains(kTooDeep));

  // Three bundles nested in one another are fine.
  AddCommodity(400, "bundle");
  AddCommodity(401, "bundle");
  AddCommodity(402, "bundle");
  // 400 holds 401, which holds 402, which holds the gift 101: three expansions, exactly the limit.
  // The gift needs no expansion and so does not count.
  AddMember(AddOffer(400, "en", 30), 401, 1, 1);
  AddMember(AddOffer(401, "en", 30), 402, 1, 1);
  AddMember(AddOffer(402, "en", 30), 101, 1, 1);
  BundleDetails details;
  ASSERT_THAT(Details(400, false, details), IsOk());
  ASSERT_EQ(details.items.size(), 1u);
  // Walks down the chain: the outer item is 401, the one inside it 402, and the innermost 101.
  EXPECT_EQ(details.items[0]
                .item()
                .bundledata()
                .bundleitems(0)
                .item()
                .bundledata()
                .bundleitems(0)
                .item()
                .cid(),
            101);
  ASSERT_THAT(View(400, view), IsOk());
  ASSERT_TRUE(view.has_value());
}

}  // namespace
}  // namespace mallsvc::business::service
