#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/bundle_service.h"
#include "orm/table/db_testing.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using util::time_util::FakeClock;
using util::time_util::Time;

constexpr int64_t kNow = 1735524000;

class BundleReadsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    return ++offers_;
  }
  void AddMember(uint64_t offer, uint64_t cid, uint64_t num, int16_t weight) {
    MustExec(db_,
             "INSERT INTO `zv_commodity_bundle_config` (`bundle_id`, `cid`, `num`, `weight`) "
             "VALUES (?, ?, ?, ?)",
             {offer, cid, num, int64_t{weight}});
  }

  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
  BundleService svc_;
  uint64_t offers_ = 0;
};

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
  uint64_t cid = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t offer = AddOffer(++cid, c.area, c.begin, c.end, 30);
    AddMember(offer, 7, 1, 0);

    BundleMembers members;
    ASSERT_FALSE(svc_.GetBundleItemsByCid(ctx_, cid, "en", members));
    EXPECT_EQ(members.rows.size(), c.active ? 1u : 0u);
    EXPECT_EQ(members.amount, c.active ? 6 : 0);

    auto active = svc_.GetActiveBundle(ctx_, {offer}, "en");
    ASSERT_TRUE(active.ok()) << active.error().Text();
    EXPECT_EQ(active->size(), c.active ? 1u : 0u);
  }
  auto none = svc_.GetActiveBundle(ctx_, {}, "en");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(BundleReadsDbTest, MembersComeByWeightAndTheOfferPriceIsShownDividedByFive) {
  const uint64_t offer = AddOffer(100, "en", kNow - 10, kNow + 10, 32);
  AddOffer(100, "ar", kNow - 10, kNow + 10, 99);
  AddMember(offer, 11, 1, 5);
  AddMember(offer, 12, 2, 9);
  AddMember(offer, 13, 3, 7);
  AddMember(offer + 1, 14, 1, 100);  // the other area's member

  BundleMembers members;
  ASSERT_FALSE(svc_.GetBundleItemsByCid(ctx_, 100, "en", members));
  std::vector<uint64_t> cids;
  for (const auto& row : members.rows) cids.push_back(row->Cid);
  EXPECT_EQ(cids, (std::vector<uint64_t>{12, 13, 11}));
  EXPECT_EQ(members.rows[0]->Num, 2u);
  EXPECT_EQ(members.amount, 6);  // 32 / 5 = 6.4
}

TEST_F(BundleReadsDbTest, TwoActiveOffersInOneAreaAreAConfigurationFailure) {
  AddMember(AddOffer(100, "en", kNow - 10, kNow + 10, 30), 11, 1, 1);
  AddOffer(100, "en", kNow - 20, kNow + 20, 40);
  BundleMembers members;
  Error err = svc_.GetBundleItemsByCid(ctx_, 100, "en", members);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "BundleItems: bundle configuration err");
  EXPECT_TRUE(members.rows.empty());
  EXPECT_EQ(members.amount, 0);
  // Another area is not affected.
  ASSERT_FALSE(svc_.GetBundleItemsByCid(ctx_, 100, "ar", members));
  EXPECT_TRUE(members.rows.empty());
}

TEST_F(BundleReadsDbTest, InBundleTakesTheFirstActiveOfferThatNamesTheCommodity) {
  const uint64_t stale = AddOffer(200, "en", kNow - 20, kNow - 10);
  const uint64_t first = AddOffer(201, "en", kNow - 20, kNow + 10);
  const uint64_t second = AddOffer(202, "en", kNow - 20, kNow + 10);
  const uint64_t other_area = AddOffer(203, "ar", kNow - 20, kNow + 10);
  AddMember(stale, 7, 1, 0);
  AddMember(second, 7, 1, 0);
  AddMember(first, 7, 1, 0);
  AddMember(other_area, 8, 1, 0);

  struct Case {
    uint64_t cid;
    std::string area;
    uint64_t want;
  };
  for (const Case& c : std::vector<Case>{
           {7, "en", 201}, {7, "ar", 0}, {8, "ar", 203}, {8, "en", 0}, {9, "en", 0}}) {
    SCOPED_TRACE(std::to_string(c.cid) + " " + c.area);
    auto bundle = svc_.InBundle(ctx_, c.cid, c.area);
    ASSERT_TRUE(bundle.ok()) << bundle.error().Text();
    EXPECT_EQ(*bundle, c.want);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
