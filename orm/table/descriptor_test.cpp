/*
 * Checks the compile-time views of a table descriptor against a small four-column table and a
 * two-column view of it. Lookups and defaults are checked by static_assert, so a wrong result
 * stops the build. The gtest cases cover the quoted names and a column visit by index.
 */
#include "orm/table/descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orm/table/test_package.h"

namespace mallsvc::orm::table {
namespace {

using Pkg = testing::TestPackage;

// Declared first because the record names its descriptor, while the descriptor's member pointers
// need the complete record.
struct ThingTable;

struct Thing {
  using Descriptor = ThingTable;
  uint64_t ID = 0;
  std::string Name;
  uint8_t AppID = 0;
  std::optional<std::string> Note;
};

struct ThingTable {
  using Record = Thing;
  using Package = Pkg;
  static constexpr std::string_view kTable = "thing";
  static constexpr std::string_view kRecord = "Thing";
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &Thing::ID, kDefault}, Column{"name", &Thing::Name},
                      Column{"app_id", &Thing::AppID, kDefault}, Column{"note", &Thing::Note});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
  static constexpr Ops kOps{.slice = true};
  static constexpr UpdateForm kUpdateForm = UpdateForm::kCreatedAt;
};

static_assert(TableDescriptor<ThingTable>);
static_assert(kNumColumns<ThingTable> == 4);
static_assert(kKeyIndex<ThingTable> == 0);
static_assert(ColumnIndex<ThingTable>("app_id") == 2);
static_assert(ColumnIndex<ThingTable>("nope") == -1);
static_assert(UniqueOf<ThingTable>()[0] == "id");
static_assert(std::is_same_v<ColumnType<ThingTable, 3>, std::optional<std::string>>);
static_assert(IndexOfMember<ThingTable>(&Thing::AppID) == 2);
static_assert(NameOf<ThingTable>(&Thing::Note) == "note");
inline constexpr ColumnNames<ThingTable> kThingColumns{};
static_assert(kThingColumns[&Thing::AppID] == "app_id" && kThingColumns[&Thing::ID] == "id");
static_assert(OpsOf<ThingTable>().slice && !OpsOf<ThingTable>().one);
// `ThingTable` sets no `kKeyForm`, so this is the fallback; `kUpdateForm` below is set and wins
// over the package's.
static_assert(KeyFormOf<ThingTable>() == KeyForm::kGenerated);
static_assert(UpdateFormOf<ThingTable>() == UpdateForm::kCreatedAt);

// A narrow view of the table: its first two columns, the same column objects.
struct ThingHeadTable : ThingTable {
  // Hides the inherited list; the key still resolves because "id" is among the two columns kept.
  static constexpr auto kColumns = FirstColumns<2>(ThingTable::kColumns);
};
static_assert(kNumColumns<ThingHeadTable> == 2);
static_assert(std::get<1>(ThingHeadTable::kColumns).name == "name" &&
              std::get<1>(ThingHeadTable::kColumns).member == &Thing::Name);
static_assert(std::get<0>(ThingHeadTable::kColumns).has_default);

TEST(Descriptor, QualifiedNamesQuoteTableAndColumn) {
  constexpr auto names = QualifiedNames<ThingTable>::kNames;
  EXPECT_EQ(names[0], "`thing`.`id`");
  // Depends on the lengths of the names before it: 12 + 14 + 16 puts this one at offset 42 of the
  // shared buffer.
  EXPECT_EQ(names[3], "`thing`.`note`");
}

TEST(Descriptor, VisitColumnReachesOneColumnByIndex) {
  Thing t;
  VisitColumn<ThingTable>(1, [&]<size_t I>(const auto& col) {
    // The lambda is instantiated for every column though only column 1 runs, so the assignment
    // must be compiled out for the integer members.
    if constexpr (std::is_same_v<ColumnType<ThingTable, I>, std::string>) t.*col.member = "visited";
  });
  EXPECT_EQ(t.Name, "visited");
  EXPECT_EQ(t.ID, 0u);
}

}  // namespace
}  // namespace mallsvc::orm::table
