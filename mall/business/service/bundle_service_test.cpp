// The members of bundles as list items on literal rows: no database, no
// Redis.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/view_testing.h"
#include "orm/quelm/fake_executor.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using common::commodity::ZVCommodity;
using testenv::HasErrorText;
using testenv::IsOk;

// Gives the formatter its rows, commodities and tag icons by hand. MallModel is the one link set
// on it, so these tests must stay with methods that work on what they are passed.
class BundleItemsTest : public ::testing::Test {
 protected:
  // The formatter keeps a plain pointer to model_, which is valid for the whole test because both
  // are members of the fixture and model_ is destroyed after formatter_.
  BundleItemsTest() { formatter_.MallModel = &model_; }

  // A commodity of `type` on sale or not, stored price `price`.
  static ZVCommodity Row(int64_t cid, std::string type, int64_t price, bool on_sale = true) {
    ZVCommodity row = testing::OnSale(cid, std::move(type));
    row.Price = price;
    row.SalingOnShop = on_sale ? 1 : 0;
    return row;
  }
  // Calls BundleItemsOf with a batch that holds nothing but the check flag and the icons. Its
  // market state is left as constructed, so the items come out without discount, limited purchase
  // or group purchase.
  Error Items(const testing::Members& m, bool check, std::vector<BundleItemData>& items,
              double& worth, const TagIcons& icons = {}) {
    BatchReads reads;
    reads.is_check_bundle = check;
    reads.tag_icons = icons;
    return formatter_.BundleItemsOf(ctx_, viewer_, m.rows, m.commodities, reads, items, worth);
  }

  Context ctx_ = Context::Background();
  MallModel model_{testing::ImageSettings()};
  CommodityFormatter formatter_;
  Viewer viewer_ = testing::Me();
};

// Covers a list and the bundle check over the same three members, where commodity 2 is off sale.
// The check drops it from the items but keeps its share of the worth.
TEST_F(BundleItemsTest, MembersAreItemsWithTheirWeightAndCountWithoutMarketState) {
  ZVCommodity frame = Row(1, "header", 60);
  // The tag is given as text in the row and is matched with the icon passed under id 5 below.
  frame.TagIds = "5";
  // Weights 3, 2, 1 in member order; 2 of commodity 2.
  testing::Members m = testing::MembersOf({{1, 1}, {2, 2}, {3, 1}},
                                          {frame, Row(2, "gift", 13, false), Row(3, "lottery", 8)});
  struct Case {
    bool check;
    std::vector<int32_t> cids;
    std::vector<int64_t> weights;
    std::vector<int32_t> counts;
  };
  for (const Case& c : std::vector<Case>{{false, {1, 2, 3}, {3, 2, 1}, {1, 2, 1}},
                                         {true, {1, 3}, {3, 1}, {1, 1}}}) {
    SCOPED_TRACE(c.check ? "the bundle check" : "a list");
    std::vector<BundleItemData> items;
    // The odd start value shows that the worth is set afresh: adding to it would give 19 instead
    // of 20.
    double worth = -1;
    ASSERT_THAT(Items(m, c.check, items, worth, {{5, "t5.png"}}), IsOk());
    std::vector<int32_t> cids, counts;
    std::vector<int64_t> weights;
    for (const BundleItemData& data : items) {
      cids.push_back(data.item().cid());
      weights.push_back(data.item().weight());
      counts.push_back(data.count());
      EXPECT_EQ(data.item().price().oldamount(), -1);
      EXPECT_FALSE(data.item().has_limit_purchase_info());
      EXPECT_FALSE(data.item().has_grouppurchaseinfo());
    }
    EXPECT_EQ(cids, c.cids);
    EXPECT_EQ(weights, c.weights);
    EXPECT_EQ(counts, c.counts);
    // The stored prices 60, 13 and 8 are shown as 12, 3 and 2, and commodity 2 counts twice: 12 +
    // 6 + 2 = 20.
    EXPECT_EQ(worth, 12 + 2 * 3 + 2);  // members off sale count in the check too
    ASSERT_FALSE(items.empty());
    const MallCommodity& first = items[0].item();
    EXPECT_EQ(first.name(), "name1");
    EXPECT_EQ(first.price().amount(), 12);
    EXPECT_EQ(first.avatarframedata().avatar(), "https://proxy.example/avatar/me.png!head100");
    ASSERT_EQ(first.tags_size(), 1);
    EXPECT_EQ(first.tags(0).icon(), "t5.png");
    // Commodity 3 is last in both cases, as it has the lowest weight and is on sale.
    EXPECT_EQ(items.back().item().lotterydata().lottery_type(), LotteryType::copper);
  }
}

// Items and worth are filled as the members are gone through, so a failure leaves both as they
// stood at that point. The third member is not reached after one.
TEST_F(BundleItemsTest, AFailingMemberEndsTheItemsWithThoseSoFar) {
  ZVCommodity bubble = Row(2, "bubble", 100);  // NULL extra: the bubble fails
  struct Case {
    std::string name;
    std::vector<ZVCommodity> commodities;
    bool check;
    std::string error;
    size_t items;
    double worth;
  };
  // The worth of a member is added before it is formatted, so the failing bubble still counts its
  // 100 / 5 = 20. Off sale in the check, it is skipped before formatting, and its bad extra data
  // does no harm: the worth runs on to 44. A member without a commodity has no price to add, so
  // the worth stays at 12.
  const std::vector<Case> cases = {
      {"a member that cannot be formatted",
       {Row(1, "gift", 60), bubble, Row(3, "gift", 60)},
       false,
       "BundleItems: format commodity err",
       1,
       12 + 20},
      {"the same member off sale in the check",
       {Row(1, "gift", 60), Row(2, "bubble", 100, false), Row(3, "gift", 60)},
       true,
       "",
       2,
       12 + 20 + 12},
      {"a member without its commodity",
       {Row(1, "gift", 60), Row(3, "gift", 60)},
       false,
       "BundleItems: commodity not found",
       1,
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Members m = testing::MembersOf({{1, 1}, {2, 1}, {3, 1}}, c.commodities);
    testenv::LogCapture log;
    std::vector<BundleItemData> items;
    double worth = 0;
    Error err = Items(m, c.check, items, worth);
    // No error is compared as an empty text, which lets one table hold both the failing and the
    // passing cases.
    EXPECT_EQ(err ? err.Text() : "", c.error);
    EXPECT_EQ(items.size(), c.items);
    EXPECT_EQ(worth, c.worth);
    // The returned text names the step that failed and not the reason, so the reason is looked for
    // in the log.
    if (c.error == "BundleItems: format commodity err") {
      EXPECT_TRUE(log.Contains("AddBubbleExtraData: unmarshal err"));  // the cause
    }
  }
}

// The depth travels in the context: each EnterBundle gives a new context one level deeper, and the
// nested work must use that one for the limit to be felt.
TEST(EnterBundle, ExpansionsNestThreeDeepAndTheFourthReadsNothing) {
  Context ctx = Context::Background();
  for (int depth = 1; depth <= kMaxBundleNesting; ++depth) {
    SCOPED_TRACE(depth);
    Result<Context> inner = EnterBundle(ctx);
    ASSERT_THAT(inner, IsOk());
    // Carries the deeper context into the next round; calling again with the first one would not
    // get any deeper.
    ctx = *inner;
  }
  EXPECT_THAT(EnterBundle(ctx), HasErrorText("BundleItems: bundle nesting too deep"));

  // Offers without a database: the expansion fails before any read.
  BundleOffers offers;
  testing::Members m = testing::MembersOf({{1, 1}}, {});
  // Expand is given a context already at the limit, so it must fail even though the member list
  // itself is short and valid.
  EXPECT_THAT(offers.Expand(ctx, m.rows), HasErrorText("BundleItems: bundle nesting too deep"));
}

// The amounts in the details are already in shown units, so they are written as they are, with no
// division by five. A worth below the price, 260 against 300, is kept too.
TEST(AddBundleData, TheBundlePriceAndWorthReplaceTheItemsPrice) {
  MallCommodity item;
  item.mutable_price()->set_amount(2);
  item.mutable_price()->set_oldamount(3);  // a discount of the bundle commodity
  BundleDetails details;
  details.items.resize(2);
  details.items[0].set_count(4);
  details.bundle_price_amount = 300;
  details.total_worth = 260;
  CommodityFormatter::AddBundleData(details, item);
  EXPECT_EQ(item.price().amount(), 300);
  EXPECT_EQ(item.price().oldamount(), 260);
  ASSERT_EQ(item.bundledata().bundleitems_size(), 2);
  EXPECT_EQ(item.bundledata().bundleitems(0).count(), 4);

  // No members: both amounts as given, no items.
  MallCommodity empty;
  // The fields are the items, the price and the worth, in that order. A worth of 0 is written like
  // any other.
  CommodityFormatter::AddBundleData(BundleDetails{{}, 300, 0}, empty);
  EXPECT_EQ(empty.price().amount(), 300);
  EXPECT_EQ(empty.price().oldamount(), 0);
  EXPECT_EQ(empty.bundledata().bundleitems_size(), 0);
}

// One statement reads the offers of all four bundles and a second the members of those with
// exactly one offer. The number of statements therefore does not grow with the number of bundles.
TEST(BundleOffers, TheMembersOfManyBundlesComeInTwoStatements) {
  // The time is pinned inside the window of the rows below, which runs from 1 to 9999999999.
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1'700'000'000));
  orm::quelm::FakeExecutor db;
  BundleOffers offers;
  offers.DBReadOnlyZorvan = &db;
  // Bundle 10: one offer (id 1); 20: two offers; 30: none; 40: one offer (id 4).
  db.PushRows(orm::quelm::MakeRows({"id", "cid", "bigarea", "price", "begin_time", "end_time"},
                                   {{"1", "10", "en", "100", "1", "9999999999"},
                                    {"2", "20", "en", "5", "1", "9999999999"},
                                    {"3", "20", "en", "5", "1", "9999999999"},
                                    {"4", "40", "en", "15", "1", "9999999999"}}));
  // The members of offers 1 and 4, highest weight first.
  db.PushRows(orm::quelm::MakeRows(
      {"id", "bundle_id", "cid", "num", "weight"},
      {{"11", "4", "7", "1", "9"}, {"12", "1", "5", "2", "8"}, {"13", "1", "6", "1", "3"}}));
  std::map<uint64_t, BundleMembersOrError> got =
      offers.GetBundleItemsOfCids(Context::Background(), {10, 20, 30, 40}, "en");

  ASSERT_EQ(db.calls().size(), 2u);
  // Nothing left pending shows that both prepared answers were used.
  EXPECT_EQ(db.pending(), 0u);
  // Each bundle asked for has an entry, also the one without offers and the one in error, so a
  // caller can tell an empty bundle from a failed one.
  ASSERT_EQ(got.size(), 4u);
  auto member_cids = [&got](uint64_t bundle) {
    std::vector<uint64_t> out;
    for (const auto& row : got[bundle].members.rows) out.push_back(row->Cid);
    return out;
  };
  EXPECT_THAT(got[10].err, IsOk());
  // Offer price 100 / 5 = 20; for bundle 40 below it is 15 / 5 = 3.
  EXPECT_EQ(got[10].members.amount, 20);
  EXPECT_EQ(member_cids(10), (std::vector<uint64_t>{5, 6}));
  // Two offers spoil bundle 20 alone; the others in the same read keep their members.
  ASSERT_THAT(got[20].err, HasErrorText("BundleItems: bundle configuration err"));
  EXPECT_THAT(got[30].err, IsOk());
  EXPECT_TRUE(got[30].members.rows.empty());
  EXPECT_EQ(got[30].members.amount, 0);
  EXPECT_EQ(member_cids(40), (std::vector<uint64_t>{7}));
  EXPECT_EQ(got[40].members.amount, 3);

  // A failed read of the offers is the error of every bundle; no ids read nothing.
  db.PushError(Error::New("connection refused"));
  got = offers.GetBundleItemsOfCids(Context::Background(), {10, 40}, "en");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[10].err.Text(), "BundleItems: get bundle err");
  EXPECT_EQ(got[40].err.Text(), "BundleItems: get bundle err");
  EXPECT_TRUE(offers.GetBundleItemsOfCids(Context::Background(), {}, "en").empty());
  // Two statements from the first call and the failed one make three, so no member read followed
  // the failure and the empty request sent nothing.
  EXPECT_EQ(db.calls().size(), 3u);
}

// The members of the offers a bundle is expected to have go out beside its
// offers; they are taken only when the offers read are exactly those.
TEST(BundleOffers, TheMembersOfLikelyOffersAreTakenOnlyWhenTheOffersAreThose) {
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1'700'000'000));
  const std::vector<std::string> offer_columns = {"id",    "cid",        "bigarea",
                                                  "price", "begin_time", "end_time"};
  const std::vector<std::string> member_columns = {"id", "bundle_id", "cid", "num", "weight"};
  struct Case {
    std::string name;
    std::vector<uint64_t> likely;
    std::vector<std::vector<std::optional<std::string>>> offers;  // bundle 10's offers read
    std::vector<std::string> members_read;  // the ids of each member statement's offers
    std::string err;                        // bundle 10's error, or none
    std::vector<uint64_t> member_cids;
  };
  // With the guess right, one member statement is enough. With offer 2 found instead of 1, the
  // early members are dropped and a second statement reads the right ones. Two offers remain an
  // error even if the guess is among them, and a bundle without an offer gets no members although
  // some were read for the guess.
  const Case cases[] = {
      {"the likely offer", {1}, {{"1", "10", "en", "100", "1", "9999999999"}}, {"1"}, "", {5}},
      {"another offer: its members are read after", {1},
       {{"2", "10", "en", "100", "1", "9999999999"}}, {"1", "2"}, "", {6}},
      {"two offers: the configuration's error", {1},
       {{"1", "10", "en", "100", "1", "9999999999"}, {"2", "10", "en", "100", "1", "9999999999"}},
       {"1"}, "BundleItems: bundle configuration err", {}},
      {"no offer", {1}, {}, {"1"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new executor for each case, so the calls counted below start from zero.
    orm::quelm::FakeExecutor db;
    BundleOffers offers;
    offers.DBReadOnlyZorvan = &db;
    // The offers' answer is queued ahead of the members', so the offers' statement has to reach
    // the executor first even though the likely members are read beside it.
    db.PushRows(orm::quelm::MakeRows(offer_columns, c.offers));
    // Each member statement gives the member of its offer: cid 5 of offer 1,
    // 6 of offer 2.
    for (const std::string& offer : c.members_read) {
      db.PushRows(orm::quelm::MakeRows(member_columns,
                                       {{"1" + offer, offer, offer == "1" ? "5" : "6", "1", "1"}}));
    }
    std::map<uint64_t, BundleMembersOrError> got =
        offers.GetBundleItemsOfCids(Context::Background(), {10}, "en", c.likely);
    // One statement for the offers and one for each member read expected, so a needless second
    // member read would fail here.
    ASSERT_EQ(db.calls().size(), 1 + c.members_read.size());
    EXPECT_EQ(db.pending(), 0u);
    // Call 0 is the offers' statement and the member statements come after it. Each takes a single
    // argument, the offer id, which tells whether it was the guess or the later read.
    for (size_t i = 0; i < c.members_read.size(); ++i) {
      ASSERT_EQ(db.calls()[1 + i].args.size(), 1u);
      EXPECT_EQ(db.calls()[1 + i].args[0].DebugString(), c.members_read[i]);
    }
    if (c.err.empty()) {
      EXPECT_THAT(got[10].err, IsOk());
    } else {
      EXPECT_THAT(got[10].err, HasErrorText(c.err));
    }
    std::vector<uint64_t> member_cids;
    for (const auto& row : got[10].members.rows) member_cids.push_back(row->Cid);
    EXPECT_EQ(member_cids, c.member_cids);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
