/*
 * Runs ChipService against a test database with a fake clock, so the edges of a combination's
 * window can be hit to the second. Each test starts from emptied tables, inserts chips,
 * commodities and combinations through the helpers, then checks the prices, pictures or error
 * texts. Tests that care about how often the database is asked put a recording executor in a copy
 * of the service and count its statements. Insertion order matters in many of them, since the
 * first stored chip of a kind gives the picture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/chip_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_db_testing.h"
#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "orm/quelm/memo_executor.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using orm::quelm::Columns;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::IsOk;
using util::time_util::FakeClock;
using util::time_util::Time;

// The second at which the fake clock starts; the windows below are written as offsets from it.
constexpr int64_t kNow = 1700000000;

// Holds the clock, database, model and service that the tests share in shape but not in state:
// gtest builds a new fixture for each test, and SetUp empties the tables.
class ChipServiceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows outlive a test in the database, so they are cleared before each one. TRUNCATE also
    // restarts the auto-increment ids, and stored order then follows insertion order.
    for (const char* table : {"zv_commodity", "zv_commodity_chip", "zv_commodity_combination"}) {
      MustExec(db_, std::string("TRUNCATE TABLE `") + table + "`");
    }
    // Sets by hand the links that the object graph would otherwise set; the service needs both its
    // executor and the model.
    model_.DBReadOnlyZorvan = &db_;
    chips_.DBReadOnlyZorvan = &db_;
    chips_.MallModel = &model_;
  }

  // A chip: its commodity `cid` with `image`, of `category` and `level`.
  void AddChip(int64_t cid, uint8_t category, uint8_t level, const std::string& image) {
    models::zorvan::ZVCommodity c;
    c.Cid = cid;
    c.Name = "chip";
    c.NameZHTW = "chip";
    c.NameEn = "chip";
    c.SubType = "";
    c.Description = "";
    c.Image = image;
    c.TagIds = "";
    Error err = c.Insert(ctx_, db_, Columns::Infer());
    // A fatal assertion in a helper ends the helper, not the test that called it, so a failed
    // insert is reported and the test runs on. Here it also skips the chip row.
    ASSERT_THAT(err, IsOk());
    AddChipRow(cid, category, level);
  }
  // Called alone, this stores a chip whose commodity does not exist, the case that makes the
  // picture reading fail.
  void AddChipRow(int64_t cid, uint8_t category, uint8_t level) {
    models::zorvan::ZVCommodityChip chip;
    chip.Cid = static_cast<uint64_t>(cid);
    chip.Category = category;
    chip.Level = level;
    Error err = chip.Insert(ctx_, db_, Columns::Infer());
    ASSERT_THAT(err, IsOk());
  }
  // `areas` is stored as given, a comma-separated list in which a space counts as part of an
  // element.
  void AddCombination(uint64_t cid, uint8_t category, uint8_t level, uint64_t num, int64_t begin,
                      int64_t end, const std::string& areas) {
    models::zorvan::ZVCommodityCombination c;
    c.Cid = cid;
    c.ChipCategory = category;
    c.ChipLevel = level;
    c.Num = num;
    c.BeginTime = static_cast<uint64_t>(begin);
    c.EndTime = static_cast<uint64_t>(end);
    c.Bigarea = areas;
    Error err = c.Insert(ctx_, db_, Columns::Infer());
    ASSERT_THAT(err, IsOk());
  }

  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
  static ImageSettings Images() { return {.image_domain = "https://img.example/"}; }
  MallModel model_{Images()};
  ChipService chips_;
};

TEST_F(ChipServiceDbTest, ActiveCombinationsStrictlyInsideTheirWindowAndArea) {
  // The narrowest window that can hold kNow: with strict bounds it is active for this one second.
  AddCombination(101, 1, 1, 5, kNow - 1, kNow + 1, "en,ar");
  AddCombination(102, 1, 1, 5, kNow, kNow + 100, "en,ar");  // begins now
  AddCombination(103, 1, 1, 5, kNow - 100, kNow, "en,ar");  // ends now
  AddCombination(104, 1, 1, 5, kNow - 100, kNow + 100, "ar");
  AddCombination(105, 1, 1, 5, kNow - 100, kNow + 100, "en, ar");  // " ar" is no element
  AddCombination(101, 1, 2, 7, kNow - 50, kNow + 50, "tr,ar");     // second row of 101

  struct Case {
    std::string area;
    std::vector<int64_t> cids;
  };
  // For "ar", row 105 drops out because its element is " ar", and 101 counts twice. The empty area
  // equals no element of these lists, and "en,ar" matches nothing because an argument with a comma
  // cannot equal a single element.
  for (const Case& c : std::vector<Case>{{"ar", {101, 104, 101}},
                                         {"en", {101, 105}},
                                         {"tr", {101}},
                                         {"es", {}},
                                         {"", {}},
                                         {"en,ar", {}}}) {
    SCOPED_TRACE(c.area);
    auto active = chips_.GetActiveChipItems(ctx_, c.area);
    ASSERT_THAT(active, IsOk());
    EXPECT_EQ(active->cids, c.cids);
    // `cids` keeps repeats but `items` does not: "ar" gives three ids and two items.
    std::set<int64_t> distinct(c.cids.begin(), c.cids.end());
    EXPECT_EQ(active->items.size(), distinct.size());
  }
  // Of two active rows of one commodity the map keeps the last.
  auto ar = chips_.GetActiveChipItems(ctx_, "ar");
  EXPECT_EQ(ar->items.at(101).ChipLevel, 2);
  EXPECT_EQ(ar->items.at(101).Num, 7u);

  // One second later the row that began now is active too.
  clock_.Advance(std::chrono::seconds(1));
  // At kNow + 1 the first row of 101 has reached its end and drops out, 102 has begun one second
  // ago, and 105 is still inside its window.
  EXPECT_EQ(chips_.GetActiveChipItems(ctx_, "en")->cids, (std::vector<int64_t>{102, 105}));
}

TEST_F(ChipServiceDbTest, ChipPricesAreCountsOfChipsWithThePicture) {
  AddChip(900, 1, 2, "chips/blue.png");
  // Inserted after 900, so its chip row has the higher id and loses the pair (1, 2).
  AddChip(901, 1, 2, "chips/other_blue.png");  // same kind, read later: ignored
  AddChip(902, 3, 1, "http://cdn.example/red.png");
  AddCombination(50, 1, 2, 30, kNow - 10, kNow + 10, "en");
  AddCombination(51, 3, 1, 4, kNow - 10, kNow + 10, "id,en");

  ChipImages images;
  ASSERT_THAT(chips_.GetAllChipImages(ctx_, images), IsOk());
  EXPECT_EQ(images,
            (ChipImages{{1, {{2, "chips/blue.png"}}}, {3, {{1, "http://cdn.example/red.png"}}}}));

  std::map<int64_t, MallItemPrice> prices;
  Error err = chips_.BatchGetChipData(ctx_, "en", prices);
  ASSERT_THAT(err, IsOk());
  ASSERT_EQ(prices.size(), 2u);
  const MallItemPrice& p = prices.at(50);
  EXPECT_EQ(p.type(), PriceType::chipCurrency);
  EXPECT_EQ(p.amount(), 30);
  EXPECT_EQ(p.oldamount(), -1);
  // The relative path gets the image domain, while the picture of 51 below is already a full
  // address and stays as it is.
  EXPECT_EQ(p.moneyicon(), "https://img.example/chips/blue.png");
  ASSERT_TRUE(p.has_chipdata());
  EXPECT_EQ(p.chipdata().category(), 1);
  EXPECT_EQ(p.chipdata().level(), 2);
  EXPECT_EQ(prices.at(51).moneyicon(), "http://cdn.example/red.png");
  EXPECT_EQ(prices.at(51).amount(), 4);

  // Another area: no combination, no price and no error.
  prices.clear();
  ASSERT_THAT(chips_.BatchGetChipData(ctx_, "tr", prices), IsOk());
  EXPECT_TRUE(prices.empty());
}

// The pictures come from one statement of the chips and their commodities,
// the first stored chip of a kind winning whatever the commodities' ids; a
// chip without its commodity has them read as two statements, with their
// error.
TEST_F(ChipServiceDbTest, ThePicturesAreReadInOneStatement) {
  // The commodity ids run against the stored order: 905 is stored before 903, so a read ordered by
  // commodity id would pick the wrong picture.
  AddChip(905, 5, 5, "chips/first.png");
  AddChip(903, 5, 5, "chips/second.png");  // a lower id, stored later
  AddChip(904, 6, 1, "chips/six.png");
  testing::RecordingExecutor recording(db_);
  // The copy gets the recording executor, while `chips_` and the inserts keep using the plain one
  // and are not counted.
  ChipService chips = chips_;
  chips.DBReadOnlyZorvan = &recording;
  ChipImages images;
  ASSERT_THAT(chips.GetAllChipImages(ctx_, images), IsOk());
  EXPECT_EQ(images, (ChipImages{{5, {{5, "chips/first.png"}}}, {6, {{1, "chips/six.png"}}}}));
  EXPECT_EQ(recording.statements.size(), 1u);

  AddChipRow(777, 7, 7);  // no commodity 777
  recording.statements.clear();
  images.clear();
  EXPECT_THAT(chips.GetAllChipImages(ctx_, images),
              HasErrorText("GetAllChipImages: chip cid not found err"));
  // Three statements: the joined one that meets the NULL image, then the chips and the commodities
  // of the fallback.
  EXPECT_EQ(recording.statements.size(), 3u);
  EXPECT_EQ(images, (ChipImages{{5, {{5, "chips/first.png"}}}, {6, {{1, "chips/six.png"}}}}));
}

// A call builds an area's prices once a second; a write of the call, another
// second or a failure builds them anew.
TEST_F(ChipServiceDbTest, ACallBuildsThePricesOnceASecond) {
  AddChip(900, 1, 2, "chips/blue.png");
  AddCombination(50, 1, 2, 30, kNow - 10, kNow + 10, "en");
  testing::RecordingExecutor recording(db_);
  ChipService chips = chips_;
  chips.DBReadOnlyZorvan = &recording;
  // The prices are kept with the call scope, so every asking in this test has to go through `call`
  // for the counts to hold.
  const Context call = util::WithCallScope(ctx_);
  auto prices_of = [&](std::string_view area) {
    std::map<int64_t, MallItemPrice> prices;
    prices[7].set_amount(1);  // what the map held is kept beside them
    EXPECT_THAT(chips.BatchGetChipData(call, area, prices), IsOk());
    EXPECT_EQ(prices.at(7).amount(), 1);
    // -1 stands for no price of commodity 50.
    return prices.count(50) == 1 ? prices.at(50).amount() : -1;
  };

  EXPECT_EQ(prices_of("en"), 30);
  // One statement for the combinations and one for the pictures; the second asking adds none.
  EXPECT_EQ(recording.statements.size(), 2u);
  EXPECT_EQ(prices_of("en"), 30);
  EXPECT_EQ(recording.statements.size(), 2u);
  EXPECT_EQ(prices_of("id"), -1);  // another area
  // The area is part of the key, so "id" is built separately. It costs two statements although
  // nothing is active there, because the pictures are read regardless.
  EXPECT_EQ(recording.statements.size(), 4u);

  MustExec(db_, "UPDATE `zv_commodity_combination` SET `num` = 31");
  // The clock has not moved, so without this the kept price of 30 would be given again.
  util::CallMemoOf(call)->Forget(orm::quelm::kStatementSpace);  // as a write of the call
  EXPECT_EQ(prices_of("en"), 31);
  EXPECT_EQ(recording.statements.size(), 6u);

  MustExec(db_, "UPDATE `zv_commodity_combination` SET `num` = 32");
  // A new second makes a new key, so this time the update is seen without forgetting anything.
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(prices_of("en"), 32);
  EXPECT_EQ(recording.statements.size(), 8u);

  // A failure is not kept: each asking reads and fails again, with the
  // prices built before it.
  AddCombination(60, 1, 3, 5, kNow - 10, kNow + 10, "en");  // level 3 has no chip
  // Moves on to a second with no kept prices; in the same second the kept ones would hide the new
  // combination.
  clock_.Advance(std::chrono::seconds(1));
  // Eight statements were sent so far, and each failing attempt adds the same two: 10, then 12.
  for (size_t sent : {10u, 12u}) {
    std::map<int64_t, MallItemPrice> prices;
    EXPECT_THAT(chips.BatchGetChipData(call, "en", prices),
                HasErrorText("BatchGetChipData: chip commodity image err"));
    // Prices are built in order of commodity id, so 50 is done before 60 fails.
    EXPECT_EQ(prices.size(), 1u);
    EXPECT_EQ(prices.at(50).amount(), 32);
    EXPECT_EQ(recording.statements.size(), sent);
  }
}

TEST_F(ChipServiceDbTest, NoActiveCombinationGivesNoPrices) {
  AddChip(900, 1, 2, "chips/blue.png");
  // Begins one second after the clock's time, so it is not active yet.
  AddCombination(50, 1, 2, 30, kNow + 1, kNow + 10, "en");
  std::map<int64_t, MallItemPrice> prices;
  ASSERT_THAT(chips_.BatchGetChipData(ctx_, "en", prices), IsOk());
  EXPECT_TRUE(prices.empty());

  // No chips at all either.
  MustExec(db_, "TRUNCATE TABLE `zv_commodity_chip`");
  // An empty chip table is no error by itself: the joined statement gives no rows, and there is no
  // combination that needs a picture.
  ASSERT_THAT(chips_.BatchGetChipData(ctx_, "en", prices), IsOk());
  EXPECT_TRUE(prices.empty());
}

TEST_F(ChipServiceDbTest, CombinationWithoutAChipPictureFailsThePrices) {
  AddChip(900, 1, 2, "chips/blue.png");
  // Category 1 is known, so the lookup gets as far as the level and fails there.
  AddCombination(50, 1, 3, 30, kNow - 10, kNow + 10, "en");  // level 3 has no chip
  std::map<int64_t, MallItemPrice> prices;
  Error err = chips_.BatchGetChipData(ctx_, "en", prices);
  ASSERT_THAT(err, HasErrorText("BatchGetChipData: chip commodity image err"));
}

TEST_F(ChipServiceDbTest, ChipWithoutItsCommodityFails) {
  AddChip(900, 1, 2, "chips/blue.png");
  AddChipRow(777, 2, 2);  // no commodity 777
  // Stored after the chip that fails, so its picture must be missing from the result.
  AddChip(901, 3, 3, "chips/late.png");
  ChipImages images;
  Error err = chips_.GetAllChipImages(ctx_, images);
  ASSERT_THAT(err, HasErrorText("GetAllChipImages: chip cid not found err"));
  EXPECT_EQ(images, (ChipImages{{1, {{2, "chips/blue.png"}}}}));  // gathered before it

  // This combination's own chip has a picture, yet the prices fail: the area's prices need the
  // pictures of all chips, and one chip without its commodity fails that reading.
  AddCombination(50, 1, 2, 30, kNow - 10, kNow + 10, "en");
  std::map<int64_t, MallItemPrice> prices;
  EXPECT_EQ(chips_.BatchGetChipData(ctx_, "en", prices).Text(), "GetChipData: get chip images err");
}

TEST_F(ChipServiceDbTest, DatabaseFailures) {
  ChipService broken = chips_;
  broken.DBReadOnlyZorvan = &TestDb("no_such_database");
  EXPECT_THAT(broken.GetActiveChipItems(ctx_, "en"),
              HasErrorText("GetActiveChipItems: get chip items err"));
  ChipImages images;
  // The joined statement fails first without being reported; the text is that of the fallback's
  // chip read.
  EXPECT_EQ(broken.GetAllChipImages(ctx_, images).Text(), "GetChipImage: get chips err");
  std::map<int64_t, MallItemPrice> prices;
  // The combinations are read before the pictures, so theirs is the failure reported.
  EXPECT_EQ(broken.BatchGetChipData(ctx_, "en", prices).Text(), "GetChipData: get chip data err");
}

}  // namespace
}  // namespace mallsvc::business::service
