// The configuration-database models against MariaDB: the schema, the strict
// windows, the big-area matches and the one offer per commodity.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mall/models/config/tables.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::models::config {
namespace {

using orm::quelm::Columns;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed instant, passed to the queries as an argument, so the window edges do not depend on the
// clock.
constexpr int64_t kNow = 1700000000;

TEST(ConfigSchema, DescriptorsMatchTheLiveTables) {
  orm::table::testing::ExpectSchemaMatches<Tables>();
}

// Adds helpers that insert rows through the models themselves, so each test also relies on
// `Insert` working. The context and the database handle come from the base class.
class ConfigDbTest : public orm::table::testing::TablesDbTest<Tables> {
 protected:
  // The default status 1 is the one that the running query asks for. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void AddActivity(const std::string& name, const std::string& area, int64_t begin, int64_t end,
                   int8_t status = 1) {
    RQFActivityDiscount a;
    a.Name = name;
    a.BigArea = area;
    a.BeginTime = begin;
    a.EndTime = end;
    a.Status = status;
    Error err = a.Insert(ctx_, db_, Columns::Infer());
    ASSERT_THAT(err, IsOk());
    // `Insert` has filled in the generated id. Names must differ within a test, or the later row
    // replaces the earlier id.
    ids_[name] = a.ID;
  }

  void AddOffer(uint64_t cid, const std::string& areas, uint64_t begin, uint64_t end,
                uint8_t deleted = 0) {
    RQFGroupPurchaseCommodity o;
    o.Cid = cid;
    o.BigArea = areas;
    o.BeginTime = begin;
    o.EndTime = end;
    o.Deleted = deleted;
    // Derived from the commodity, e.g. "x7" for cid 7, so a reader can tell that both values come
    // from the same row.
    o.Extra = "x" + std::to_string(cid);
    Error err = o.Insert(ctx_, db_, Columns::Infer());
    ASSERT_THAT(err, IsOk());
  }

  template <typename Slice>
  static std::vector<std::string> Names(const Slice& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->Name);
    // The queries set no order, so the names are sorted to make the comparison stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<uint64_t> OfferedCids(const std::string& area) {
    auto rows =
        RQFGroupPurchaseCommodities(RunningGroupPurchaseCommodities(area, kNow)).All(ctx_, db_);
    // The ASSERT macros need a void function, so the failure is recorded here and the early return
    // keeps the failed result from being dereferenced.
    EXPECT_THAT(rows, IsOk());
    std::vector<uint64_t> out;
    if (!rows.ok()) return out;
    for (const auto& r : *rows) out.push_back(r->Cid);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::map<std::string, uint64_t> ids_;
};

TEST_F(ConfigDbTest, ActivitiesRunStrictlyInsideTheirWindow) {
  // The narrowest window that still counts: one second on either side of now.
  AddActivity("running", "en", kNow - 1, kNow + 1);
  AddActivity("begins now", "en", kNow, kNow + 10);
  AddActivity("ends now", "en", kNow - 10, kNow);
  AddActivity("status 0", "en", kNow - 10, kNow + 10, 0);
  AddActivity("status 2", "en", kNow - 10, kNow + 10, 2);
  // Activities compare the whole area text, so "en,ar" is found under neither "en" nor "ar".
  // Offers, in contrast, treat the text as a list.
  AddActivity("two areas", "en,ar", kNow - 10, kNow + 10);
  AddActivity("arabic", "ar", kNow - 10, kNow + 10);

  auto rows = RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(Names(*rows), std::vector<std::string>{"running"});
  auto n = RQFActivityDiscounts(RunningActivityDiscounts("ar", kNow)).Count(ctx_, db_);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 1);
  n = RQFActivityDiscounts(RunningActivityDiscounts("ko", kNow)).Count(ctx_, db_);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 0);

  // Among given ids: only the running ones of the area.
  auto among =
      RQFActivityDiscounts(RunningActivityDiscountsAmong(
                               {ids_["running"], ids_["ends now"], ids_["arabic"]}, "en", kNow))
          .All(ctx_, db_);
  // "ends now" drops out because its end is not later than now, and "arabic" because of its area.
  ASSERT_THAT(among, IsOk());
  EXPECT_EQ(Names(*among), std::vector<std::string>{"running"});
  // An empty id list must match nothing rather than lift the id condition.
  auto none = RQFActivityDiscounts(RunningActivityDiscountsAmong({}, "en", kNow)).All(ctx_, db_);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(ConfigDbTest, AnInsertedActivityReadsItsStatusDefaultBack) {
  RQFActivityDiscount a;
  a.Name = "new";
  a.BigArea = "en";
  a.BeginTime = kNow - 10;
  a.EndTime = kNow + 10;
  // `Status` is still 0, which for a column with a default counts as unset: it is left out of the
  // INSERT, and the value the database chose is read back into the record.
  ASSERT_THAT(a.Insert(ctx_, db_, Columns::Infer()), IsOk());
  EXPECT_GT(a.ID, 0u);
  EXPECT_EQ(a.Status, 2);  // the schema's default: not in force
  auto found = FindRQFActivityDiscount(ctx_, db_, a.ID, {"status"});
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ((*found)->Status, 2);
  EXPECT_EQ((*found)->Name, "");  // not selected
  auto n = RQFActivityDiscounts(RunningActivityDiscounts("en", kNow)).Count(ctx_, db_);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 0);
}

TEST_F(ConfigDbTest, OffersRunStrictlyInsideTheirWindowInEachListedArea) {
  AddOffer(1, "en,ar", kNow - 1, kNow + 1);
  AddOffer(2, "en, ar", kNow - 1, kNow + 1);  // " ar" is not "ar"
  AddOffer(3, "", kNow - 1, kNow + 1);
  AddOffer(4, "en", kNow, kNow + 10);  // begins now
  AddOffer(5, "en", kNow - 10, kNow);  // ends now
  AddOffer(6, "en", kNow - 10, kNow + 10, 1);
  AddOffer(7, "ar", kNow - 10, kNow + 10);

  // Offer 2 is found for "en" but not for "ar", because its second member begins with a space.
  EXPECT_EQ(OfferedCids("en"), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(OfferedCids("ar"), (std::vector<uint64_t>{1, 7}));
  // Offer 3 has an empty list, and FIND_IN_SET gives 0 for an empty list even when the code sought
  // is empty too.
  EXPECT_EQ(OfferedCids(""), std::vector<uint64_t>{});
  EXPECT_EQ(OfferedCids("ko"), std::vector<uint64_t>{});

  auto rows =
      RQFGroupPurchaseCommodities(RunningGroupPurchaseCommodities("ar", kNow)).All(ctx_, db_);
  ASSERT_THAT(rows, IsOk());
  for (const auto& r : *rows) {
    EXPECT_EQ(r->Extra, "x" + std::to_string(r->Cid));
    EXPECT_EQ(r->ID, 0u);  // only cid and extra are selected
    EXPECT_EQ(r->BigArea, "");
    EXPECT_EQ(r->BeginTime, 0u);
  }
}

// `cid` is unique by itself, so a different area does not make room for a second offer.
TEST_F(ConfigDbTest, ASecondOfferForACommodityIsRefused) {
  AddOffer(12, "en", kNow - 1, kNow + 1);
  RQFGroupPurchaseCommodity again;
  again.Cid = 12;
  again.BigArea = "ar";
  // Inserted directly, because `AddOffer` asserts success.
  Error err = again.Insert(ctx_, db_, Columns::Infer());
  EXPECT_THAT(err, HasErrorText(AllOf(
                       StartsWith("config: unable to insert into rqf_group_purchase_commodity: "),
                       HasSubstr("Duplicate entry"))));
  // The wrapped database error stays reachable beneath the package's own prefix.
  EXPECT_THAT(err.Cause(), HasErrorText(HasSubstr("Duplicate entry")));
}

}  // namespace
}  // namespace mallsvc::models::config
