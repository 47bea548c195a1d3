/*
 * Tests binding of query results into records, and the mapping helpers beneath it. Each bind test
 * queues results or errors on a `FakeExecutor`, runs `Bind` or `BindP` on a small query, and
 * checks the records and the error text. The mapping tests call the helpers directly, with field
 * paths that are positions in a descriptor's column tuple. The `Tag` record names its own
 * descriptor, while `Plain` needs it spelled out at the call.
 */
#include "orm/queries/bind.h"

#include <gtest/gtest.h>

#include "orm/quelm/fake_executor.h"
#include "orm/queries/qm/qm.h"
#include "testing/matchers.h"

namespace mallsvc::orm::queries {
namespace {

using quelm::FakeExecutor;
using quelm::MakeRows;
using testenv::IsOk;

// Declared ahead because `Tag` names it, while its own column tuple needs `Tag` to be complete.
struct TagTable;
struct Tag {
  using Descriptor = TagTable;
  uint64_t id = 0;
  std::string name;
  uint8_t app_id = 0;
  // An optional can take NULL; the plain `name` above cannot, which the scan failure test relies
  // on.
  std::optional<std::string> icon_en;
  int64_t join_num = 0;
};
struct TagTable {
  using Record = Tag;
  // The order here fixes the field paths: id 0, name 1, app_id 2, icon_en 3, join_num 4. A third
  // argument of true puts the column in the `ColumnsWithDefault` list. Reordering breaks the path
  // numbers in the mapping tests.
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &Tag::id, true}, Column{"name", &Tag::name},
                      Column{"app_id", &Tag::app_id, true}, Column{"icon_en", &Tag::icon_en},
                      Column{"join_num", &Tag::join_num});
};

// The rows come from what a test pushed on the fake, so the table name does not have to suit the
// record; the `Plain` test uses this query too.
Query TagQuery() {
  Query q;
  SetDialect(&q, &drivers::kMysqlDialect);
  qm::Apply(&q, {qm::From("`zv_commodity_tag`")});
  return q;
}

const Context kBg = Context::Background();

TEST(Bind, OneRecordTakesTheFirstRowOnly) {
  FakeExecutor fake;
  fake.PushRows(MakeRows({"id", "name", "icon_en"},
                         {{"1", "a", std::nullopt}, {"2", "b", "x"}, {"3", "c", "y"}}));
  Tag tag;
  tag.join_num = 9;  // no column feeds it: it keeps its value
  // The first row has NULL here, so the old text must be cleared, unlike `join_num`, which has no
  // column at all.
  tag.icon_en = "old";
  Query q = TagQuery();
  ASSERT_THAT(Bind(q, kBg, fake, &tag), IsOk());
  EXPECT_EQ(tag.id, 1u);
  EXPECT_EQ(tag.name, "a");
  EXPECT_FALSE(tag.icon_en.has_value());
  EXPECT_EQ(tag.join_num, 9);
}

TEST(Bind, NoRowIsTheSentinelForOneRecordAndNoErrorForLists) {
  FakeExecutor fake;
  // One empty result for each of the two binds below.
  fake.PushRows(MakeRows({"id"}, {}));
  fake.PushRows(MakeRows({"id"}, {}));
  Tag tag;
  Query q1 = TagQuery();
  Error err = Bind(q1, kBg, fake, &tag);
  EXPECT_EQ(err, quelm::ErrNoRows());  // identity, unwrapped

  std::vector<std::unique_ptr<Tag>> list;
  Query q2 = TagQuery();
  EXPECT_THAT(Bind(q2, kBg, fake, &list), IsOk());
  EXPECT_TRUE(list.empty());
}

TEST(Bind, ListsAppendAndExtraColumnsAreDropped) {
  FakeExecutor fake;
  // The paths come out as {1, -1, 0}: "sum(x)" has no field, and the other columns are not in
  // field order.
  fake.PushRows(MakeRows({"name", "sum(x)", "id"}, {{"c", "5", "3"}, {"d", "6", "4"}}));
  fake.PushRows(MakeRows({"id"}, {{"7"}}));
  // Two records are already in the list, so the new rows must land at indexes 2 and 3, and the 100
  // must survive.
  std::vector<Tag> tags(2);
  tags[0].id = 100;
  Query q = TagQuery();
  ASSERT_THAT(Bind(q, kBg, fake, &tags), IsOk());
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[0].id, 100u);
  EXPECT_EQ(tags[2].id, 3u);
  EXPECT_EQ(tags[2].name, "c");
  EXPECT_EQ(tags[3].name, "d");

  std::vector<std::shared_ptr<Tag>> shared;
  Query q2 = TagQuery();
  // Uses the form without a context, with shared_ptr elements.
  ASSERT_THAT(Bind(q2, fake, &shared), IsOk());
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]->id, 7u);
}

TEST(Bind, DecimalAggregateTextBindsIntoIntegers) {
  FakeExecutor fake;
  // SUM of an integer column comes back as DECIMAL text.
  fake.PushRows(MakeRows({"join_num", "id"}, {{"12", "1"}, {"-3", "2"}}));
  std::vector<std::unique_ptr<Tag>> rows;
  Query q = TagQuery();
  ASSERT_THAT(Bind(q, kBg, fake, &rows), IsOk());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->join_num, 12);
  EXPECT_EQ(rows[1]->join_num, -3);
}

TEST(Bind, ScanFailuresKeepEarlierRowsAndNameTheColumn) {
  struct Case {
    std::string name;
    quelm::Rows rows;
    std::string want;
    // Records left in the list after the failure: the rows before the failing one, whose own
    // half-filled record is removed.
    size_t kept;
  };
  std::vector<Case> cases;
  cases.push_back({"NULL into a plain field",
                   MakeRows({"id", "name"}, {{"1", "a"}, {"2", std::nullopt}}),
                   "failed to bind pointers to obj: scan error on column index 1, name \"name\": "
                   "converting NULL to string is unsupported",
                   1});
  cases.push_back({"fraction into an integer", MakeRows({"id", "join_num"}, {{"1", "12.5"}}),
                   "failed to bind pointers to obj: scan error on column index 1, name "
                   "\"join_num\": converting []byte(\"12.5\") to int64: invalid syntax",
                   0});
  // 255 is the largest uint8, so the first row is kept and 256 in the second fails.
  cases.push_back({"out of range", MakeRows({"app_id"}, {{"255"}, {"256"}}),
                   "failed to bind pointers to obj: scan error on column index 0, name "
                   "\"app_id\": converting []byte(\"256\") to uint8: value out of range",
                   1});
  // Not const, because each case's rows are moved into the fake.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExecutor fake;
    fake.PushRows(std::move(c.rows));
    std::vector<Tag> tags;
    Query q = TagQuery();
    Error err = Bind(q, kBg, fake, &tags);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(tags.size(), c.kept);
  }
}

TEST(Bind, WrapTextsOfTheCursorAndTheStatement) {
  Error boom = Error::New("boom");
  // Builds a readable one-row result and lets `inject` plant a failure in it, so each case differs
  // only in the step that fails.
  auto with = [&](auto inject) {
    quelm::Rows rows = MakeRows({"id"}, {{"1"}});
    inject(rows);
    return rows;
  };
  struct Case {
    std::string name;
    std::function<void(FakeExecutor&)> setup;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"statement fails", [&](FakeExecutor& f) { f.PushError(boom); },
       "bind failed to execute query: boom"},
      {"columns unreadable",
       [&](FakeExecutor& f) { f.PushRows(with([&](quelm::Rows& r) { r.FailColumns(boom); })); },
       "bind failed to get column names: boom"},
      {"close fails",
       [&](FakeExecutor& f) { f.PushRows(with([&](quelm::Rows& r) { r.FailClose(boom); })); },
       "failed to clean up rows in bind: boom"},
      {"deferred error",
       [&](FakeExecutor& f) { f.PushRows(with([&](quelm::Rows& r) { r.FailAfterRows(boom); })); },
       "error from rows in bind: boom"},
      {"close fails after a scan failure",
       [&](FakeExecutor& f) {
         // "x" does not parse as uint64, so the scan fails first and the close fails after it. The
         // close error ends up in the message, and the scan error stays as the cause.
         quelm::Rows rows = MakeRows({"id"}, {{"x"}});
         rows.FailClose(Error::New("close"));
         f.PushRows(std::move(rows));
       },
       "error on rows.Close after bind error: close: failed to bind pointers to obj: scan error on "
       "column index 0, name \"id\": converting []byte(\"x\") to uint64: invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExecutor fake;
    c.setup(fake);
    std::vector<Tag> tags;
    Query q = TagQuery();
    Error err = Bind(q, kBg, fake, &tags);
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST(Bind, PanickingFormThrowsTheWrappedError) {
  FakeExecutor fake;
  fake.PushRows(MakeRows({"id"}, {}));
  Tag tag;
  Query q = TagQuery();
  // The thrown error is wrapped, so this matches the sentinel through the wrapping instead of
  // comparing the text.
  EXPECT_THAT([&] { BindP(q, kBg, fake, &tag); },
              testenv::PanicsWithError(testenv::IsError(quelm::ErrNoRows())));
}

// A record that does not name its descriptor: the descriptor is given explicitly.
struct Plain {
  int64_t n = 0;
  std::string s;
};
struct PlainTable {
  using Record = Plain;
  static constexpr auto kColumns = std::make_tuple(Column{"n", &Plain::n}, Column{"s", &Plain::s});
};

TEST(Bind, ExplicitDescriptor) {
  FakeExecutor fake;
  // The columns arrive in the reverse of the descriptor's order, giving paths {1, 0}.
  fake.PushRows(MakeRows({"s", "n"}, {{"a", "1"}, {"b", "2"}}));
  std::vector<std::unique_ptr<Plain>> rows;
  Query q = TagQuery();
  ASSERT_THAT(Bind<PlainTable>(q, kBg, fake, &rows), IsOk());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->n, 2);
  EXPECT_EQ(rows[1]->s, "b");
  // Path 1 is `s` and path 0 is `n`, so the values follow the paths and not the fields.
  EXPECT_EQ(ValuesFromMapping<PlainTable>(*rows[0], std::vector<int>{1, 0}),
            (std::vector<Value>{"a", int64_t{1}}));
  EXPECT_EQ(NonZeroDefaultSet<PlainTable>({"s", "n"}, Plain{}), std::vector<std::string>{});
}

TEST(Mapping, PathsByNameWithNestedFallbackAndCache) {
  StructMapping m = MakeStructMapping<TagTable>();
  EXPECT_EQ(m.at("id"), 0);
  EXPECT_EQ(m.at("join_num"), 4);
  std::vector<std::string> cols = {"name", "nope", "id"};
  EXPECT_EQ(BindMapping(m, cols), (std::vector<int>{1, -1, 0}));

  // A column can match the part of a nested name after its dot: "name" finds "inner.name". "ame"
  // also ends that name but does not start after the dot, so it gets -1.
  StructMapping nested = {{"inner.name", 3}, {"name2", 5}};
  std::vector<std::string> c2 = {"name", "ame"};
  EXPECT_EQ(BindMapping(nested, c2), (std::vector<int>{3, -1}));

  auto& cache = MappingCache<TagTable>::Get();
  const std::vector<int>& a = cache.Mapping({"id", "name"});
  const std::vector<int>& b = cache.Mapping({"id", "name"});
  const std::vector<int>& c = cache.Mapping({"name", "id"});
  // Compares addresses: the same list must return the very same cached vector, while another order
  // of the same names is a separate entry.
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(c, (std::vector<int>{1, 0}));
}

TEST(Mapping, ValuesAndPlacesFromPaths) {
  Tag tag;
  tag.id = 5;
  tag.name = "n";
  // Stands for name, id, no field, and icon_en.
  std::vector<int> paths = {1, 0, -1, 3};
  std::vector<Value> values = ValuesFromMapping(tag, paths);
  // Both trailing values are NULL for different reasons: path -1 has no field, and `icon_en` is
  // empty.
  EXPECT_EQ(values, (std::vector<Value>{"n", uint64_t{5}, Value(), Value()}));

  // The column names match no field on purpose; the places are filled by position, and the text at
  // path -1 is dropped.
  quelm::Rows rows = MakeRows({"a", "b", "c", "d"}, {{"zz", "8", "dropped", std::nullopt}});
  ASSERT_TRUE(rows.Next());
  std::vector<quelm::ScanDest> dests = PtrsFromMapping(tag, paths);
  ASSERT_THAT(rows.Scan(dests), IsOk());
  EXPECT_EQ(tag.name, "zz");
  EXPECT_EQ(tag.id, 8u);
  EXPECT_FALSE(tag.icon_en.has_value());
}

TEST(NonZeroDefaultSet, ZeroValuesPerType) {
  Tag tag;
  EXPECT_TRUE(NonZeroDefaultSet({"id", "app_id"}, tag).empty());
  tag.app_id = 5;
  EXPECT_EQ(NonZeroDefaultSet({"id", "app_id"}, tag), (std::vector<std::string>{"app_id"}));
  tag.icon_en = "";  // present and empty counts as set
  tag.id = 1;
  // The result follows the order asked for, not the descriptor's, and leaves out `name`, which is
  // still empty.
  EXPECT_EQ(NonZeroDefaultSet({"icon_en", "name", "id"}, tag),
            (std::vector<std::string>{"icon_en", "id"}));
  // The expected text holds the full type name, so renaming `Tag` or moving it to another
  // namespace changes it.
  EXPECT_THAT([&] { NonZeroDefaultSet({"missing"}, tag); },
              testenv::PanicsWith("could not find field name missing in type "
                                  "mallsvc::orm::queries::(anonymous namespace)::Tag"));
}

// All three lists keep the descriptor's order, and the default flag splits the full list into the
// other two.
TEST(RecordLists, DerivedFromTheDescriptor) {
  EXPECT_EQ(AllColumns<TagTable>(),
            (std::vector<std::string>{"id", "name", "app_id", "icon_en", "join_num"}));
  EXPECT_EQ(ColumnsWithDefault<TagTable>(), (std::vector<std::string>{"id", "app_id"}));
  EXPECT_EQ(ColumnsWithoutDefault<TagTable>(),
            (std::vector<std::string>{"name", "icon_en", "join_num"}));
}

}  // namespace
}  // namespace mallsvc::orm::queries
