// The package's tables on the test server, one row per behaviour of a table
// of its own: generated and caller-set keys, nullable columns with and without
// a default, a second unique column, the update form, the list operations.
// Each row starts with every table of the package empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "mall/models/zorvan/tables.h"
#include "orm/queries/qm/qm.h"
#include "orm/table/db_testing.h"
#include "orm/table/json.h"
#include "testing/matchers.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ContextExecutor;
using orm::quelm::ErrNoRows;
using orm::table::testing::MustExec;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using ::testing::StartsWith;
using M = Package::M;
namespace qm = orm::queries::qm;

// A commodity with every column without default set (nullable ones NULL).
ZVCommodity NewCommodity(std::string name) {
  // `Cid` and the defaulted columns stay zero, so an inferred insert omits them and the database
  // fills them in.
  ZVCommodity c;
  c.Name = std::move(name);
  c.NameZHTW = "zh";
  c.NameEn = "en";
  c.SubType = "sub";
  c.Description = "desc";
  c.Image = "img.png";
  c.TagIds = "1:2";
  return c;
}

// `ID` and `AppID` stay zero to take the generated key and the default. Of the nullable icons only
// `IconEn` is set, which leaves the others NULL.
ZVCommodityTag NewTag(std::string name) {
  ZVCommodityTag t;
  t.Name = std::move(name);
  t.Icon = "i.png";
  t.Remark = "remark";
  t.CreatedAt = 1700000000;
  t.UpdatedAt = 1700000001;
  t.IconEn = "en.png";
  return t;
}

// Inserts `t` with inferred columns and returns its id.
uint64_t InsertTag(const Context& ctx, ContextExecutor& db, ZVCommodityTag t) {
  // Works on its own copy, so the caller's record does not receive the id. The check is an EXPECT
  // because a failing ASSERT cannot return from a function that has a result.
  Error err = t.Insert(ctx, db, Columns::Infer());
  EXPECT_THAT(err, IsOk());
  return t.ID;
}

// `Price` is left at zero, so it comes from the column's default. The record is returned by
// pointer so that it can be pushed straight into a `Slice`; callers that only need the row ignore
// it.
std::unique_ptr<ZVCommodityBundle> AddOffer(const Context& ctx, ContextExecutor& db, uint64_t cid,
                                            std::string area, uint64_t begin, uint64_t end) {
  auto offer = std::make_unique<ZVCommodityBundle>();
  offer->Cid = cid;
  offer->Bigarea = std::move(area);
  offer->BeginTime = begin;
  offer->EndTime = end;
  Error err = offer->Insert(ctx, db, Columns::Infer());
  EXPECT_THAT(err, IsOk());
  return offer;
}

// `Num` is fixed at 2, a value the weight-order row checks later. Nothing requires `bundle_id` to
// name an existing bundle.
std::unique_ptr<ZVCommodityBundleConfig> AddItem(const Context& ctx, ContextExecutor& db,
                                                 uint64_t bundle_id, uint64_t cid, int16_t weight) {
  auto item = std::make_unique<ZVCommodityBundleConfig>();
  item->BundleID = bundle_id;
  item->Cid = cid;
  item->Num = 2;
  item->Weight = weight;
  Error err = item->Insert(ctx, db, Columns::Infer());
  EXPECT_THAT(err, IsOk());
  return item;
}

// One row: a behaviour of one table, checked against the empty tables.
struct Row {
  // Also becomes the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;  // the table's record, "_", the behaviour
  // A plain function pointer: the lambdas below capture nothing and get the context and connection
  // as arguments.
  void (*check)(const Context& ctx, ContextExecutor& db);
};

// A failed ASSERT leaves only the lambda it is in, so it ends that row and the others still run.
const Row kRows[] = {
    // --- zv_commodity: generated cid, nullable columns with and without a default ---
    {"Commodity_InsertReadsBackEveryDefault",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodity c = NewCommodity("frame");
       c.Price = 500;
       c.SalingOnShop = 1;
       ASSERT_THAT(c.Insert(ctx, db, Columns::Infer()), IsOk());
       // `Price` was non-zero and so was sent. The remaining checks see values that the insert
       // read back into the record, without a second query by the test.
       EXPECT_GT(c.Cid, 0);
       EXPECT_EQ(c.Price, 500);
       EXPECT_EQ(c.MoneyType, "gold");
       EXPECT_EQ(c.CommodityLevel, "C");
       EXPECT_EQ(c.SpecialType, int64_t{0});  // a nullable column with a default

       auto found = FindZVCommodity(ctx, db, c.Cid);
       ASSERT_THAT(found, IsOk());
       // Comparing JSON checks each column of the record after its insert against a fresh read of
       // the row.
       EXPECT_EQ(orm::table::ToJson(**found), orm::table::ToJson(c));
       // These nullable columns have no default, so leaving them unset stores NULL.
       EXPECT_FALSE((*found)->Type.has_value());
       EXPECT_FALSE((*found)->Extra.has_value());
       EXPECT_FALSE((*found)->Excludes.has_value());
     }},
    {"Commodity_NullableColumnsSetAndCleared",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodity c = NewCommodity("bubble");
       c.Type = "bubble";
       c.Extra = R"({"bubble_front_color":"#fff"})";
       c.SpecialType = std::nullopt;
       // An empty optional counts as zero, so inferred columns would omit `special_type` and the
       // database would store its default 0. The greylist adds the column to the inferred set, and
       // NULL is really sent.
       ASSERT_THAT(c.Insert(ctx, db, Columns::Greylist({"special_type"})), IsOk());
       auto found = FindZVCommodity(ctx, db, c.Cid);
       ASSERT_THAT(found, IsOk());
       EXPECT_EQ((*found)->Type, "bubble");
       EXPECT_EQ((*found)->Extra, c.Extra);
       EXPECT_FALSE((*found)->SpecialType.has_value());

       c.Type.reset();
       // A whitelisted column is sent whatever its value, so the cleared `Type` is written as
       // NULL. The row held "bubble" before, hence one affected row.
       ASSERT_EQ(c.Update(ctx, db, Columns::Whitelist({"type"})).value(), 1);
       EXPECT_FALSE((*FindZVCommodity(ctx, db, c.Cid))->Type.has_value());
     }},
    {"Commodity_ReadsByCidsAndColumns",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodity a = NewCommodity("a"), b = NewCommodity("b");
       ASSERT_THAT(a.Insert(ctx, db, Columns::Infer()), IsOk());
       ASSERT_THAT(b.Insert(ctx, db, Columns::Infer()), IsOk());
       // Neither the order nor the repetition in the IN list shows in the result: {b, a, b} gives
       // two rows, with `a` first.
       auto rows = ZVCommodities({ZVCommodityWhere[&ZVCommodity::Cid].IN({b.Cid, a.Cid, b.Cid})})
                       .All(ctx, db);
       ASSERT_THAT(rows, IsOk());
       ASSERT_EQ(rows->size(), 2u);
       EXPECT_EQ((*rows)[0]->Name, "a");

       // Only the named columns are selected. The rest of the record stays at its zero values,
       // including the key, so such a record cannot be used to update or delete its row.
       auto some = FindZVCommodity(ctx, db, a.Cid, {"name", "price"});
       ASSERT_THAT(some, IsOk());
       EXPECT_EQ((*some)->Name, "a");
       EXPECT_EQ((*some)->Cid, 0);
       EXPECT_EQ((*some)->Image, "");

       // The table held no rows at the start and `b` got the latest generated key, so ten above it
       // is free.
       EXPECT_THAT(FindZVCommodity(ctx, db, b.Cid + 10), IsError(ErrNoRows()));
       EXPECT_TRUE(
           ZVCommodities({ZVCommodityWhere[&ZVCommodity::Cid].IN({})}).All(ctx, db)->empty());
     }},
    {"Commodity_UpsertByCallerCidAndDelete",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodity c = NewCommodity("first");
       // A caller-set key makes an upsert possible: it is the unique value that a second record
       // can conflict on.
       c.Cid = 900;
       ASSERT_THAT(c.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       EXPECT_EQ(c.Cid, 900);
       EXPECT_EQ(c.MoneyType, "gold");

       ZVCommodity again = NewCommodity("second");
       // The same key again, so this upsert takes the update path and overwrites the row of
       // "first".
       again.Cid = 900;
       again.MoneyType = "money";
       ASSERT_THAT(again.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       EXPECT_EQ(again.Cid, 900);
       auto found = FindZVCommodity(ctx, db, 900);
       EXPECT_EQ((*found)->Name, "second");
       EXPECT_EQ((*found)->MoneyType, "money");
       // On the update path a zero default column goes back to its default.
       EXPECT_EQ((*found)->CommodityLevel, "C");

       // The record itself outlives its row; only the later reload notices that the row is gone.
       EXPECT_EQ(again.Delete(ctx, db).value(), 1);
       EXPECT_THAT(again.Reload(ctx, db), IsError(ErrNoRows()));
     }},

    // --- zv_commodity_chip: `cid` is a second unique column ---
    {"Chip_AllZeroRecordInsertsDefaultsAndReadsEveryColumnBack",
     [](const Context& ctx, ContextExecutor& db) {
       // Moves the counter so that the generated id is known in advance and cannot be mistaken for
       // a first id of 1.
       MustExec(db, "ALTER TABLE `zv_commodity_chip` AUTO_INCREMENT = 30");
       ZVCommodityChip chip;
       // An insert accepts a record with no field set, unlike an upsert. It takes `cid` 0, which
       // is free only because the table is empty.
       ASSERT_THAT(chip.Insert(ctx, db, Columns::Infer()), IsOk());
       EXPECT_EQ(chip.ID, 30u);
       EXPECT_EQ(chip.Cid, 0u);

       auto all = ZVCommodityChips().All(ctx, db);
       ASSERT_THAT(all, IsOk());
       ASSERT_EQ(all->size(), 1u);
       EXPECT_EQ((*all)[0]->ID, 30u);
     }},
    {"Chip_UpsertConflictsOnCidWithoutId",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityChip chip;
       chip.Cid = 12;
       chip.Category = 2;
       chip.Level = 1;
       // `ID` is zero, so `cid` 12 is the unique value that identifies the row. The generated id
       // still reaches the record.
       ASSERT_THAT(chip.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       const uint64_t id = chip.ID;
       EXPECT_GT(id, 0u);

       // Same cid, no id: the row of that cid is updated and read back by cid.
       ZVCommodityChip again;
       again.Cid = 12;
       again.Category = 3;
       again.Level = 4;
       ASSERT_THAT(again.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       // The second record never had an id, so this value must have come from the row that it
       // updated.
       EXPECT_EQ(again.ID, id);
       auto found = FindZVCommodityChip(ctx, db, id);
       ASSERT_THAT(found, IsOk());
       EXPECT_EQ((*found)->Category, 3);
       EXPECT_EQ((*found)->Level, 4);
       EXPECT_EQ(ZVCommodityChips().All(ctx, db)->size(), 1u);

       // A conflict that changes nothing reports no insert id: the key stays.
       ASSERT_THAT(again.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       EXPECT_EQ(again.ID, id);

       // A key of no row, conflicting on cid: the record takes the id of the
       // row that was changed, and its columns are read back from that row.
       ZVCommodityChip other;
       other.ID = id + 50;
       other.Cid = 12;
       other.Level = 9;
       // Only `level` is in the update list, so the row keeps its category. The record's own
       // category was zero, a value that is read back and not sent.
       ASSERT_THAT(other.Upsert(ctx, db, Columns::Whitelist({"level"}), Columns::Infer()), IsOk());
       EXPECT_EQ(other.ID, id);
       EXPECT_EQ(other.Category, 3);  // read back from that row
       EXPECT_EQ((*FindZVCommodityChip(ctx, db, id))->Level, 9);

       // Both unique columns are zero, so neither can identify a row and the call is refused.
       ZVCommodityChip zero;
       EXPECT_EQ(zero.Upsert(ctx, db, Columns::Infer(), Columns::Infer()).Text(),
                 "cannot upsert with a table that cannot conflict on a unique column");
     }},

    // --- zv_commodity_combination: a defaulted count, rows in their time window ---
    {"Combination_DefaultReadBackAndRowsInTheirWindow",
     [](const Context& ctx, ContextExecutor& db) {
       // Three windows around the moment 150 used below: one contains it, one starts later and one
       // is already over.
       for (auto [begin, end, area] :
            {std::tuple<uint64_t, uint64_t, const char*>{100, 200, "en,ar"},
             {300, 400, "en"},
             {50, 90, "ar"}}) {
         ZVCommodityCombination c;
         c.Cid = 5;
         c.BeginTime = begin;
         c.EndTime = end;
         c.Bigarea = area;
         ASSERT_THAT(c.Insert(ctx, db, Columns::Infer()), IsOk());
         EXPECT_EQ(c.Num, 1u);  // the column's default, read back
       }
       const uint64_t now = 150;
       // Both comparisons are strict, so a row that begins or ends exactly at `now` would not be
       // returned.
       auto rows = ZVCommodityCombinations(
                       {ZVCommodityCombinationWhere[&ZVCommodityCombination::BeginTime].LT(now),
                        ZVCommodityCombinationWhere[&ZVCommodityCombination::EndTime].GT(now)})
                       .All(ctx, db);
       ASSERT_THAT(rows, IsOk());
       ASSERT_EQ(rows->size(), 1u);
       EXPECT_EQ((*rows)[0]->Bigarea, "en,ar");

       EXPECT_THAT(FindZVCommodityCombination(ctx, db, 999), IsError(ErrNoRows()));

       // Refers to a record owned by `rows`, which must stay alive while `row` is used.
       auto& row = *(*rows)[0];
       row.Num = 6;
       // The count is 1 because `num` really changes, from the default 1 to 6.
       EXPECT_EQ(row.Update(ctx, db, Columns::Whitelist({"num"})).value(), 1);
       EXPECT_EQ(row.Delete(ctx, db).value(), 1);
       EXPECT_THAT(row.Reload(ctx, db), IsError(ErrNoRows()));
     }},

    // --- zv_commodity_bundle and its members: list operations ---
    {"Bundle_InsertReadsBackDefaultsAndFindsNoRow",
     [](const Context& ctx, ContextExecutor& db) {
       // Commodity 0 is accepted; the insert does not need a non-zero `cid`.
       auto offer = AddOffer(ctx, db, 0, "en", 100, 200);
       EXPECT_GT(offer->ID, 0u);
       EXPECT_EQ(offer->Price, 0);
       auto found = FindZVCommodityBundle(ctx, db, offer->ID);
       ASSERT_THAT(found, IsOk());
       EXPECT_EQ((*found)->Bigarea, "en");
       EXPECT_EQ((*found)->EndTime, 200u);
       EXPECT_THAT(FindZVCommodityBundle(ctx, db, offer->ID + 1), IsError(ErrNoRows()));
       // This row adds no bundle item, so even id 1 finds nothing.
       EXPECT_THAT(FindZVCommodityBundleConfig(ctx, db, 1), IsError(ErrNoRows()));
     }},
    {"Bundle_ActiveOfferAndItsItemsByWeight",
     [](const Context& ctx, ContextExecutor& db) {
       // Of the three offers the first has the wrong area and the last has not begun at 150, so
       // each condition has a row to reject.
       AddOffer(ctx, db, 7, "en", 100, 200);
       auto active = AddOffer(ctx, db, 7, "ar", 100, 200);
       AddOffer(ctx, db, 7, "ar", 300, 400);
       const uint64_t now = 150;
       auto offers =
           ZVCommodityBundles({ZVCommodityBundleWhere[&ZVCommodityBundle::Cid].EQ(7),
                               ZVCommodityBundleWhere[&ZVCommodityBundle::Bigarea].EQ("ar"),
                               ZVCommodityBundleWhere[&ZVCommodityBundle::BeginTime].LT(now),
                               ZVCommodityBundleWhere[&ZVCommodityBundle::EndTime].GT(now)})
               .All(ctx, db);
       ASSERT_THAT(offers, IsOk());
       ASSERT_EQ(offers->size(), 1u);
       EXPECT_EQ((*offers)[0]->ID, active->ID);

       // The lighter item goes in first, so insertion order cannot pass for weight order. The
       // third item belongs to another bundle and must not be returned.
       AddItem(ctx, db, active->ID, 11, 1);
       AddItem(ctx, db, active->ID, 12, 9);
       AddItem(ctx, db, active->ID + 50, 13, 5);
       auto items =
           ZVCommodityBundleConfigs(
               {ZVCommodityBundleConfigWhere[&ZVCommodityBundleConfig::BundleID].EQ(active->ID),
                qm::OrderBy("weight desc")})
               .All(ctx, db);
       ASSERT_THAT(items, IsOk());
       ASSERT_EQ(items->size(), 2u);
       EXPECT_EQ((*items)[0]->Cid, 12u);
       EXPECT_EQ((*items)[1]->Cid, 11u);
       EXPECT_EQ((*items)[1]->Num, 2u);

       auto by_ids =
           ZVCommodityBundles({ZVCommodityBundleWhere[&ZVCommodityBundle::ID].IN({})}).All(ctx, db);
       ASSERT_THAT(by_ids, IsOk());
       EXPECT_TRUE(by_ids->empty());
     }},
    {"Bundle_UpdateAllDeleteAllReloadAll",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityBundle::Slice offers;
       offers.push_back(AddOffer(ctx, db, 1, "en", 1, 2));
       offers.push_back(AddOffer(ctx, db, 2, "en", 1, 2));
       // This third row is not in the list. It would raise the affected count to 3 if the update
       // were not limited to the listed keys.
       AddOffer(ctx, db, 3, "en", 1, 2);

       // Values are given by column name and apply to each listed row alike. Names are checked
       // against the model, and an unknown one makes the call fail with the table and column in
       // its text.
       auto updated = offers.UpdateAll(ctx, db, M{{"price", int64_t{250}}, {"bigarea", "id"}});
       ASSERT_THAT(updated, IsOk());
       EXPECT_EQ(*updated, 2);
       EXPECT_EQ(offers[0]->Price, 0);  // the records are not changed
       EXPECT_EQ(offers.UpdateAll(ctx, db, M{{"no_such", 1}}).error().Text(),
                 "zorvan: unable to update all in zvCommodityBundle slice: \"no_such\" is not a "
                 "column of zv_commodity_bundle");

       // Brings the new values into the records, which `UpdateAll` had left as they were.
       ASSERT_THAT(offers.ReloadAll(ctx, db), IsOk());
       ASSERT_EQ(offers.size(), 2u);
       EXPECT_EQ(offers[0]->Price, 250);
       EXPECT_EQ(offers[1]->Bigarea, "id");

       // A row deleted meanwhile drops out of the reloaded list.
       ASSERT_EQ(offers[1]->Delete(ctx, db).value(), 1);
       ASSERT_THAT(offers.ReloadAll(ctx, db), IsOk());
       ASSERT_EQ(offers.size(), 1u);
       EXPECT_EQ(offers[0]->Cid, 1u);

       ZVCommodityBundleConfig::Slice items;
       items.push_back(AddItem(ctx, db, 1, 11, 1));
       items.push_back(AddItem(ctx, db, 1, 12, 2));
       items.push_back(AddItem(ctx, db, 1, 13, 3));
       // Removes the rows of the listed records; the table held nothing else, so it is empty
       // afterwards.
       auto deleted = items.DeleteAll(ctx, db);
       ASSERT_THAT(deleted, IsOk());
       EXPECT_EQ(*deleted, 3);
       EXPECT_TRUE(ZVCommodityBundleConfigs().All(ctx, db)->empty());

       ZVCommodityBundle::Slice empty;
       // With no records there is nothing to do, so even an empty column map is accepted and the
       // count is 0.
       EXPECT_EQ(empty.UpdateAll(ctx, db, M{}).value(), 0);
       EXPECT_EQ(empty.DeleteAll(ctx, db).value(), 0);
       EXPECT_THAT(empty.ReloadAll(ctx, db), IsOk());
     }},
    {"BundleConfig_UpsertByCallerIdAndUpdateKinds",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityBundleConfig item;
       // The key is chosen by the caller and must survive the upsert unchanged.
       item.ID = 40;
       item.BundleID = 4;
       item.Num = 1;
       item.Weight = -3;
       ASSERT_THAT(item.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       EXPECT_EQ(item.ID, 40u);
       EXPECT_EQ(item.Cid, 0u);

       // Both fields change in the record but only `num` is whitelisted for the conflict, so the
       // row gets 5 and keeps its weight of -3.
       item.Num = 5;
       item.Weight = 8;
       ASSERT_THAT(item.Upsert(ctx, db, Columns::Whitelist({"num"}), Columns::Infer()), IsOk());
       auto found = FindZVCommodityBundleConfig(ctx, db, 40);
       EXPECT_EQ((*found)->Num, 5u);
       EXPECT_EQ((*found)->Weight, -3);

       item.Weight = 8;
       // A blacklist sends the other non-key columns, so the weight left behind by the upsert is
       // now written.
       EXPECT_EQ(item.Update(ctx, db, Columns::Blacklist({"num"})).value(), 1);
       EXPECT_EQ((*FindZVCommodityBundleConfig(ctx, db, 40))->Weight, 8);
     }},

    // --- zv_commodity_tag: nullable icons, the plain update form, upsert on the key ---
    {"Tag_InsertTakesTheIdAndReadsBackDefaults",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityTag tag = NewTag("hot");
       ASSERT_THAT(tag.Insert(ctx, db, Columns::Infer()), IsOk());
       EXPECT_GT(tag.ID, 0u);
       EXPECT_EQ(tag.AppID, 1);  // the column's default

       auto found = FindZVCommodityTag(ctx, db, tag.ID);
       ASSERT_THAT(found, IsOk());
       EXPECT_EQ((*found)->Name, "hot");
       EXPECT_EQ((*found)->CreatedAt, 1700000000);
       EXPECT_EQ((*found)->IconEn, "en.png");
       // The helper sets only the English icon; the unset ones are stored as NULL.
       EXPECT_FALSE((*found)->IconZHTW.has_value());

       // A set default is sent; only the key is then known from the insert.
       ZVCommodityTag other = NewTag("other");
       other.AppID = 7;
       ASSERT_THAT(other.Insert(ctx, db, Columns::Infer()), IsOk());
       // The ids are consecutive because the two inserts directly follow each other on this table.
       EXPECT_EQ(other.ID, tag.ID + 1);
       EXPECT_EQ((*FindZVCommodityTag(ctx, db, other.ID))->AppID, 7);
     }},
    {"Tag_NullableColumnsReadNullAndValuesIncludingEmpty",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityTag tag = NewTag("n");
       // Together these three lines cover the states of a nullable text column: NULL, empty and
       // filled.
       tag.IconEn.reset();
       tag.IconTH = "";  // present and empty is not NULL
       tag.IconPT = "pt.png";
       ASSERT_THAT(tag.Insert(ctx, db, Columns::Infer()), IsOk());
       auto found = FindZVCommodityTag(ctx, db, tag.ID);
       ASSERT_THAT(found, IsOk());
       EXPECT_FALSE((*found)->IconEn.has_value());
       EXPECT_EQ((*found)->IconTH, "");
       EXPECT_EQ((*found)->IconPT, "pt.png");
       // NULL is written as null and the empty string as "", so the difference survives in the
       // JSON text.
       EXPECT_EQ(orm::table::ToJson(**found),
                 "{\"id\":" + std::to_string(tag.ID) +
                     R"(,"name":"n","icon":"i.png","remark":"remark","created_at":1700000000,)"
                     R"("updated_at":1700000001,"app_id":1,"icon_zh_tw":null,"icon_en":null,)"
                     R"("icon_id":null,"icon_th":"","icon_pt":"pt.png"})");

       ZVCommodityTag decoded;
       // Checks the reading side too: null must come back as an absent value and "" as a present
       // one.
       ASSERT_THAT(orm::table::FromJson(orm::table::ToJson(**found), &decoded), IsOk());
       EXPECT_EQ(orm::table::ToJson(decoded), orm::table::ToJson(**found));
     }},
    {"Tag_FindWithColumnsAndWithoutRow",
     [](const Context& ctx, ContextExecutor& db) {
       uint64_t id = InsertTag(ctx, db, NewTag("hot"));
       auto some = FindZVCommodityTag(ctx, db, id, {"name", "icon"});
       ASSERT_THAT(some, IsOk());
       EXPECT_EQ((*some)->Name, "hot");
       EXPECT_EQ((*some)->Icon, "i.png");
       // The key was used to find the row but was not among the requested columns, so it is not
       // filled in.
       EXPECT_EQ((*some)->ID, 0u);
       EXPECT_EQ((*some)->Remark, "");

       auto none = FindZVCommodityTag(ctx, db, id + 100);
       EXPECT_THAT(none, IsError(ErrNoRows()));

       // Only the start is compared, since the rest is the database's own message. The prefix is
       // the package's `kPrefix`.
       EXPECT_THAT(FindZVCommodityTag(ctx, db, id, {"no_such_column"}),
                   HasErrorText(StartsWith("zorvan: unable to select from zv_commodity_tag: ")));
     }},
    {"Tag_AllByIdsInTheDatabaseOrder",
     [](const Context& ctx, ContextExecutor& db) {
       uint64_t a = InsertTag(ctx, db, NewTag("a"));
       uint64_t b = InsertTag(ctx, db, NewTag("b"));
       InsertTag(ctx, db, NewTag("c"));
       // The list starts with `b` and repeats it, yet each row comes back once and in key order;
       // the third tag must not appear.
       auto tags =
           ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({b, a, b})}).All(ctx, db);
       ASSERT_THAT(tags, IsOk());
       ASSERT_EQ(tags->size(), 2u);
       EXPECT_EQ((*tags)[0]->Name, "a");
       EXPECT_EQ((*tags)[1]->Name, "b");

       auto none = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({})}).All(ctx, db);
       ASSERT_THAT(none, IsOk());
       EXPECT_TRUE(none->empty());
     }},
    {"Tag_UpdateWithEachColumnSetKind",
     [](const Context& ctx, ContextExecutor& db) {
       uint64_t id = InsertTag(ctx, db, NewTag("before"));
       // Moves the record out of the temporary result, so `tag` owns it for the rest of the row.
       auto tag = std::move(FindZVCommodityTag(ctx, db, id).value());

       // The cases run on one row and build on each other, so their order matters. The whitelist
       // case leaves the creation time at 1700000000 although the record holds 1, and the
       // blacklist case expects the name "g" that the greylist case stored.
       struct Case {
         const char* name;
         Columns columns;
         std::string new_name;
         int64_t new_created;
         std::string want_name;
         int64_t want_created;
       } cases[] = {
           {"whitelist sets only its columns", Columns::Whitelist({"name"}), "w", 1, "w",
            1700000000},
           {"infer sets every non-key column", Columns::Infer(), "i", 2, "i", 2},
           {"greylist adds the key", Columns::Greylist({"id"}), "g", 3, "g", 3},
           {"blacklist leaves its columns", Columns::Blacklist({"name"}), "b", 4, "g", 4},
       };
       for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         tag->Name = c.new_name;
         tag->CreatedAt = c.new_created;
         auto rows = tag->Update(ctx, db, c.columns);
         ASSERT_THAT(rows, IsOk());
         EXPECT_EQ(*rows, 1);
         // Reads the row afresh, because the record holds the new values whether or not they were
         // sent.
         auto found = FindZVCommodityTag(ctx, db, id);
         ASSERT_THAT(found, IsOk());
         EXPECT_EQ((*found)->Name, c.want_name);
         EXPECT_EQ((*found)->CreatedAt, c.want_created);
       }

       // An empty column set would leave the statement without a SET list, so it is an error and
       // not an update of zero rows.
       EXPECT_EQ(tag->Update(ctx, db, Columns::None()).error().Text(),
                 "zorvan: unable to update zv_commodity_tag, could not build whitelist");
       // Nothing to change: MySQL counts no affected row.
       tag->Name = "g";
       EXPECT_EQ(tag->Update(ctx, db, Columns::Whitelist({"name"})).value(), 0);
     }},
    {"Tag_UpsertInsertsThenUpdatesOnConflict",
     [](const Context& ctx, ContextExecutor& db) {
       ZVCommodityTag tag = NewTag("first");
       // `id` is what this upsert can conflict on, so the key has to be set before the call.
       tag.ID = 50;
       ASSERT_THAT(tag.Upsert(ctx, db, Columns::Infer(), Columns::Infer()), IsOk());
       EXPECT_EQ(tag.ID, 50u);
       EXPECT_EQ(tag.AppID, 1);  // read back
       EXPECT_EQ((*FindZVCommodityTag(ctx, db, 50))->Name, "first");

       ZVCommodityTag again = NewTag("second");
       again.ID = 50;
       again.IconEn.reset();
       // The update list also carries an absent value: `icon_en` was "en.png" and becomes NULL.
       // The insert list is separate and still covers the whole record, since the row might not
       // exist.
       ASSERT_THAT(again.Upsert(ctx, db, Columns::Whitelist({"name", "icon_en"}), Columns::Infer()),
                   IsOk());
       EXPECT_EQ(again.ID, 50u);
       auto found = FindZVCommodityTag(ctx, db, 50);
       EXPECT_EQ((*found)->Name, "second");
       EXPECT_FALSE((*found)->IconEn.has_value());
       EXPECT_EQ((*found)->Remark, "remark");

       // INSERT IGNORE on a conflict changes nothing and still reads back.
       ZVCommodityTag ignored = NewTag("ignored");
       ignored.ID = 50;
       // An empty update set is allowed here, unlike in `Update`: it selects the INSERT IGNORE
       // form.
       ASSERT_THAT(ignored.Upsert(ctx, db, Columns::None(), Columns::Infer()), IsOk());
       EXPECT_EQ(ignored.ID, 50u);
       EXPECT_EQ((*FindZVCommodityTag(ctx, db, 50))->Name, "second");

       // `NewTag` leaves the id at zero, so this record has no unique value and is refused.
       EXPECT_EQ(NewTag("x").Upsert(ctx, db, Columns::Infer(), Columns::Infer()).Text(),
                 "cannot upsert with a table that cannot conflict on a unique column");
     }},
    {"Tag_DeleteAndReload",
     [](const Context& ctx, ContextExecutor& db) {
       uint64_t id = InsertTag(ctx, db, NewTag("gone"));
       auto tag = std::move(FindZVCommodityTag(ctx, db, id).value());
       // Changes the row behind the record's back, so the new remark can only come from the
       // reload.
       MustExec(db, "UPDATE `zv_commodity_tag` SET `remark` = 'changed' WHERE `id` = ?", {id});
       ASSERT_THAT(tag->Reload(ctx, db), IsOk());
       EXPECT_EQ(tag->Remark, "changed");

       EXPECT_EQ(tag->Delete(ctx, db).value(), 1);
       // Deleting a row that is already gone is no error; it counts zero rows.
       EXPECT_EQ(tag->Delete(ctx, db).value(), 0);
       EXPECT_THAT(tag->Reload(ctx, db), IsError(ErrNoRows()));
       // A failed reload leaves the record as it was.
       EXPECT_EQ(tag->Remark, "changed");
     }},
};

// Joins the database fixture, which provides `ctx_` and `db_` for the package's tables, with one
// `Row` as the parameter.
class ZorvanTablesDbTest : public orm::table::testing::TablesDbTest<Tables>,
                           public ::testing::WithParamInterface<Row> {};

// The lambda's fatal assertions return to this body, which must do nothing after the call that
// relies on their success.
TEST_P(ZorvanTablesDbTest, Behaves) { GetParam().check(ctx_, db_); }

// Makes one test for each row and names it after the row instead of its index, so a single
// behaviour can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, ZorvanTablesDbTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mallsvc::models::zorvan
