/*
 * Exercises the table models of bundle offers and bundle items against a database. The fixture's
 * helpers insert a record and hand it back with its generated id, which the tests then use to link
 * items to offers, to find rows or to fill slices. Expected counts and missing ids rely on each
 * test starting with empty tables.
 */
#include <gtest/gtest.h>

#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "orm/queries/qm/qm.h"
#include "orm/table/db_testing.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using M = Package::M;
namespace qm = orm::queries::qm;

class ZVCommodityBundleDbTest
    : public orm::table::testing::TablesDbTest<
          orm::table::TableList<ZVCommodityBundleTable, ZVCommodityBundleConfigTable>> {
 protected:
  // Leaves `ID` and `Price` at zero; both are default columns, so the insert fills the id into the
  // record that the caller gets.
  std::unique_ptr<ZVCommodityBundle> AddOffer(uint64_t cid, std::string area, uint64_t begin,
                                              uint64_t end) {
    auto offer = std::make_unique<ZVCommodityBundle>();
    offer->Cid = cid;
    offer->Bigarea = std::move(area);
    offer->BeginTime = begin;
    offer->EndTime = end;
    Error err = offer->Insert(ctx_, db_, Columns::Infer());
    // A gtest `ASSERT_` returns void and can't be used in a function with a result, so after a
    // failed insert the test still goes on.
    EXPECT_TRUE(err.ok()) << err.Text();
    return offer;
  }
  // `bundle_id` need not belong to a stored offer; the tests also pass ids that have none.
  std::unique_ptr<ZVCommodityBundleConfig> AddItem(uint64_t bundle_id, uint64_t cid,
                                                   int16_t weight) {
    auto item = std::make_unique<ZVCommodityBundleConfig>();
    item->BundleID = bundle_id;
    item->Cid = cid;
    item->Num = 2;
    item->Weight = weight;
    Error err = item->Insert(ctx_, db_, Columns::Infer());
    EXPECT_TRUE(err.ok()) << err.Text();
    return item;
  }
};

TEST_F(ZVCommodityBundleDbTest, InsertReadsBackDefaultsAndFindsNoRow) {
  auto offer = AddOffer(0, "en", 100, 200);
  EXPECT_GT(offer->ID, 0u);
  EXPECT_EQ(offer->Price, 0);
  auto found = FindZVCommodityBundle(ctx_, db_, offer->ID);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->Bigarea, "en");
  EXPECT_EQ((*found)->EndTime, 200u);
  // Only one offer is stored, so the next id has no row; the item table is still empty, so id 1
  // has none either.
  EXPECT_TRUE(FindZVCommodityBundle(ctx_, db_, offer->ID + 1).error() == ErrNoRows());
  EXPECT_TRUE(FindZVCommodityBundleConfig(ctx_, db_, 1).error() == ErrNoRows());
}

TEST_F(ZVCommodityBundleDbTest, ActiveOfferAndItsItemsByWeight) {
  AddOffer(7, "en", 100, 200);
  auto active = AddOffer(7, "ar", 100, 200);
  AddOffer(7, "ar", 300, 400);
  // With 150, the window 100 to 200 matches, while 300 to 400 fails `BeginTime < 150`; the "en"
  // offer has a fitting window but the wrong area.
  const uint64_t now = 150;
  auto offers =
      ZVCommodityBundles({ZVCommodityBundleWhere.Cid.EQ(7), ZVCommodityBundleWhere.Bigarea.EQ("ar"),
                          ZVCommodityBundleWhere.BeginTime.LT(now),
                          ZVCommodityBundleWhere.EndTime.GT(now)})
          .All(ctx_, db_);
  ASSERT_TRUE(offers.ok()) << offers.error().Text();
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ((*offers)[0]->ID, active->ID);

  AddItem(active->ID, 11, 1);
  AddItem(active->ID, 12, 9);
  // Belongs to another bundle id; without the `BundleID` filter its weight 5 would place it
  // between the items of weight 9 and 1.
  AddItem(active->ID + 50, 13, 5);
  auto items = ZVCommodityBundleConfigs({ZVCommodityBundleConfigWhere.BundleID.EQ(active->ID),
                                         qm::OrderBy("weight desc")})
                   .All(ctx_, db_);
  ASSERT_TRUE(items.ok()) << items.error().Text();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]->Cid, 12u);
  EXPECT_EQ((*items)[1]->Cid, 11u);
  EXPECT_EQ((*items)[1]->Num, 2u);

  // An empty `IN` list matches no row and is no error, even though three offers are stored.
  auto by_ids = ZVCommodityBundles({ZVCommodityBundleWhere.ID.IN({})}).All(ctx_, db_);
  ASSERT_TRUE(by_ids.ok());
  EXPECT_TRUE(by_ids->empty());
}

TEST_F(ZVCommodityBundleDbTest, UpdateAllDeleteAllReloadAll) {
  ZVCommodityBundle::Slice offers;
  offers.push_back(AddOffer(1, "en", 1, 2));
  offers.push_back(AddOffer(2, "en", 1, 2));
  // Stored but kept out of the slice, so an update that reached beyond the slice would count 3
  // rows instead of 2.
  AddOffer(3, "en", 1, 2);

  auto updated = offers.UpdateAll(ctx_, db_, M{{"price", int64_t{250}}, {"bigarea", "id"}});
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_EQ(*updated, 2);
  EXPECT_EQ(offers[0]->Price, 0);  // the records are not changed
  // An unknown column name is reported as an error that names the column and the table.
  EXPECT_EQ(offers.UpdateAll(ctx_, db_, M{{"no_such", 1}}).error().Text(),
            "zorvan: unable to update all in zvCommodityBundle slice: \"no_such\" is not a column "
            "of zv_commodity_bundle");

  // The reload brings the stored values into the slice: price 250 replaces the 0 checked above.
  ASSERT_TRUE(offers.ReloadAll(ctx_, db_).ok());
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0]->Price, 250);
  EXPECT_EQ(offers[1]->Bigarea, "id");

  // A row deleted meanwhile drops out of the reloaded list.
  ASSERT_EQ(offers[1]->Delete(ctx_, db_).value(), 1);
  ASSERT_TRUE(offers.ReloadAll(ctx_, db_).ok());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]->Cid, 1u);

  ZVCommodityBundleConfig::Slice items;
  items.push_back(AddItem(1, 11, 1));
  items.push_back(AddItem(1, 12, 2));
  items.push_back(AddItem(1, 13, 3));
  auto deleted = items.DeleteAll(ctx_, db_);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Text();
  EXPECT_EQ(*deleted, 3);
  EXPECT_TRUE(ZVCommodityBundleConfigs().All(ctx_, db_)->empty());

  ZVCommodityBundle::Slice empty;
  // An empty slice gives 0 rows and no error, even with no columns to set.
  EXPECT_EQ(empty.UpdateAll(ctx_, db_, M{}).value(), 0);
  EXPECT_EQ(empty.DeleteAll(ctx_, db_).value(), 0);
  EXPECT_TRUE(empty.ReloadAll(ctx_, db_).ok());
}

TEST_F(ZVCommodityBundleDbTest, UpsertAndUpdateKinds) {
  ZVCommodityBundleConfig item;
  item.ID = 40;
  item.BundleID = 4;
  item.Num = 1;
  item.Weight = -3;
  // No row 40 exists yet, so this upsert inserts, keeping the preset id instead of a generated
  // one.
  ASSERT_TRUE(item.Upsert(ctx_, db_, Columns::Infer(), Columns::Infer()).ok());
  EXPECT_EQ(item.ID, 40u);
  EXPECT_EQ(item.Cid, 0u);

  item.Num = 5;
  item.Weight = 8;
  // Row 40 now exists, so this upsert updates, and only `num`: it becomes 5, while the stored
  // weight stays -3 although the record holds 8.
  ASSERT_TRUE(item.Upsert(ctx_, db_, Columns::Whitelist({"num"}), Columns::Infer()).ok());
  auto found = FindZVCommodityBundleConfig(ctx_, db_, 40);
  EXPECT_EQ((*found)->Num, 5u);
  EXPECT_EQ((*found)->Weight, -3);

  item.Weight = 8;
  // The blacklist writes the columns other than `num`, so the weight 8 that the whitelist held
  // back now reaches the row.
  EXPECT_EQ(item.Update(ctx_, db_, Columns::Blacklist({"num"})).value(), 1);
  EXPECT_EQ((*FindZVCommodityBundleConfig(ctx_, db_, 40))->Weight, 8);
}

}  // namespace
}  // namespace mallsvc::models::zorvan
