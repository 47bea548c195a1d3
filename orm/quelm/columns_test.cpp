/*
 * Checks column selection for inserts and updates against one twelve-column table, then the list
 * helpers on short lists. The tables of cases pair a selector with the exact lists expected, so
 * order and repeats count as well as membership. SCOPED_TRACE adds the case's name or kind to a
 * failure message.
 */
#include "orm/quelm/columns.h"

#include <gtest/gtest.h>

#include "testing/matchers.h"
#include "util/error.h"

namespace mallsvc::orm::quelm {
namespace {

using testenv::PanicsWith;
using List = std::vector<std::string>;

const List kAll = {"id",     "name",       "icon",    "remark",  "created_at", "updated_at",
                   "app_id", "icon_zh_tw", "icon_en", "icon_id", "icon_th",    "icon_pt"};
// Together with kWithoutDefault this splits kAll with no overlap: 2 and 10 names make the 12.
const List kWithDefault = {"id", "app_id"};
const List kWithoutDefault = {"name",       "icon",    "remark",  "created_at", "updated_at",
                              "icon_zh_tw", "icon_en", "icon_id", "icon_th",    "icon_pt"};
const List kPkeys = {"id"};

// Each case checks the sent list and the read-back list together; a default column leaves the
// second as soon as it enters the first. Greylisting id with app_id set therefore sends all twelve
// columns and reads back none.
TEST(InsertColumnSet, KindsOnTheTagTable) {
  struct Case {
    std::string name;
    Columns cols;
    List non_zero;
    List insert;
    List ret;
  };
  List eleven = kWithoutDefault;
  // Index 5 lies between updated_at and icon_zh_tw, the place app_id has in kAll, although
  // inference appends it last.
  eleven.insert(eleven.begin() + 5, "app_id");
  List nine = kWithoutDefault;
  // Index 2 is remark, the blacklisted column.
  nine.erase(nine.begin() + 2);
  const std::vector<Case> cases = {
      {"infer, no non-zero default", Columns::Infer(), {}, kWithoutDefault, {"id", "app_id"}},
      {"infer, app_id set", Columns::Infer(), {"app_id"}, eleven, {"id"}},
      {"whitelist keeps its order",
       Columns::Whitelist({"icon", "name"}),
       {},
       {"icon", "name"},
       {"id", "app_id"}},
      {"greylist of id with app_id set", Columns::Greylist({"id"}), {"app_id"}, kAll, {}},
      {"blacklist of remark", Columns::Blacklist({"remark"}), {}, nine, {"id", "app_id"}},
      {"none", Columns::None(), {"app_id"}, {}, {}},
      {"greylist naming a non-column leaves an empty place",
       Columns::Greylist({"nope"}),
       {},
       [&] {
         // Eleven names are asked for, ten inferred and "nope", but kAll can fill only ten places,
         // so the eleventh stays empty.
         List l = kWithoutDefault;
         l.push_back("");
         return l;
       }(),
       {"id", "app_id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [insert, ret] = InsertColumnSet(c.cols, kAll, kWithDefault, kWithoutDefault, c.non_zero);
    EXPECT_EQ(insert, c.insert);
    EXPECT_EQ(ret, c.ret);
  }
}

TEST(UpdateColumnSet, KindsOnTheTagTable) {
  // Skips id, the only key, leaving the eleven columns that inference updates.
  List eleven(kAll.begin() + 1, kAll.end());
  List ten = eleven;
  // Removes name, which comes first once id is gone.
  ten.erase(ten.begin());
  struct Case {
    std::string name;
    Columns cols;
    List want;
  };
  const std::vector<Case> cases = {
      {"infer", Columns::Infer(), eleven},
      {"greylist of id", Columns::Greylist({"id"}), kAll},
      {"greylist of a non-key column does not double it", Columns::Greylist({"name"}), eleven},
      {"blacklist of name", Columns::Blacklist({"name"}), ten},
      {"whitelist keeps its order and the key",
       Columns::Whitelist({"valid", "id"}),
       {"valid", "id"}},
      {"none", Columns::None(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateColumnSet(c.cols, kAll, kPkeys), c.want);
  }
}

TEST(ColumnSets, UnknownKindPanics) {
  // The nearest values on either side of the valid range 0..4.
  for (int kind : {-1, 5}) {
    SCOPED_TRACE(kind);
    Columns c{kind, {}};
    EXPECT_FALSE(c.IsNone() || c.IsInfer() || c.IsWhitelist() || c.IsGreylist() || c.IsBlacklist());
    EXPECT_THAT([&] { (void)InsertColumnSet(c, kAll, kWithDefault, kWithoutDefault, {}); },
                PanicsWith("not a real column list kind"));
    EXPECT_THAT([&] { (void)UpdateColumnSet(c, kAll, kPkeys); },
                PanicsWith("not a real column list kind"));
  }
}

TEST(ColumnSets, ListOperations) {
  // Only names found in the second list go, so both copies of "a" stay.
  EXPECT_EQ(SetComplement({"a", "b", "a", "c"}, {"b"}), (List{"a", "a", "c"}));
  EXPECT_EQ(SetMerge({"a", "b", "a"}, {"c", "a"}), (List{"a", "b", "c"}));
  EXPECT_EQ(SortByKeys({"a", "b", "c", "d"}, {"d", "b"}), (List{"b", "d"}));
  // The list asks for three places, but the first argument offers "b" once and lacks "x", so two
  // places stay empty.
  EXPECT_EQ(SortByKeys({"a", "b"}, {"b", "x", "b"}), (List{"b", "", ""}));
}

}  // namespace
}  // namespace mallsvc::orm::quelm
