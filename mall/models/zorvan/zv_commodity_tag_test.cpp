/*
 * Checks the model of the `zv_commodity_tag` table without a database: the SQL text, the bound
 * arguments, the error texts and the state left in the record. Each test queues answers on a fake
 * executor, calls the model, then reads the recorded calls by index, so both the order of the
 * pushes and the order of the calls matter. Statement plans are cached in state shared by the
 * whole model, which the fixture resets before each test. The cache keys are compared as well,
 * since a key has to separate calls that need different SQL.
 */
#include "mall/models/zorvan/zv_commodity_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "mall/models/zorvan/init.h"
#include "orm/quelm/debug.h"
#include "orm/quelm/fake_executor.h"
#include "orm/queries/builder.h"
#include "testing/matchers.h"

namespace mallsvc::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using ::testing::StartsWith;
using Peer = orm::table::TableModelTestPeer<ZVCommodityTagTable>;
using Args = std::vector<Value>;

// The ten columns without a default, in table order. `id` and `app_id` are left out because an
// inferred insert names a column with a default only if its member is non-zero, and NewTag()
// leaves both at 0.
const char kInsertInferred[] =
    "INSERT INTO `zv_commodity_tag` "
    "(`name`,`icon`,`remark`,`created_at`,`updated_at`,`icon_zh_tw`,`icon_en`,`icon_id`,"
    "`icon_th`,`icon_pt`) VALUES (?,?,?,?,?,?,?,?,?,?)";

// Checks one recorded call.
void ExpectCall(const FakeExecutor::Call& call, bool exec, const std::string& query,
                const Args& args) {
  // `exec` is true for a statement that gives a result (INSERT, UPDATE, DELETE) and false for one
  // that gives rows. The query is compared as a whole, so spaces, case and a closing semicolon
  // count.
  EXPECT_EQ(call.exec, exec);
  EXPECT_EQ(call.query, query);
  EXPECT_EQ(call.args, args);
}

// Used where several plans are cached, so that the comparison doesn't depend on the order in which
// the cache gives its keys. The argument is taken by value and the caller's vector stays as it
// was.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The plan caches belong to the model and outlive a test. Without the reset, a plan stored by one
// test would show up in the keys and sizes that the next one expects.
class ZVCommodityTagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    Peer::Reset();
  }

  // A tag with every column without default set; id and app_id 0.
  static ZVCommodityTag NewTag() {
    // IconEn is the one nullable member given a value, so that a statement built from this record
    // carries both a set nullable column and null ones.
    ZVCommodityTag t;
    t.Name = "new";
    t.Icon = "i.png";
    t.Remark = "r";
    t.CreatedAt = 100;
    t.UpdatedAt = 200;
    t.IconEn = "en.png";
    return t;
  }
  // The arguments of kInsertInferred for NewTag().
  static Args NewTagArgs() {
    // The order is that of the column list in kInsertInferred: the four nulls stand for
    // icon_zh_tw, icon_id, icon_th and icon_pt. A change to NewTag() or to the column order has to
    // be made here too.
    return Args{"new",   "i.png",  "r",     int64_t{100}, int64_t{200},
                nullptr, "en.png", nullptr, nullptr,      nullptr};
  }

  // The fake hands out pushed answers in the order of the pushes and keeps recording through the
  // whole test, so calls()[2] is the third statement of the test, not of the latest operation.
  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

TEST_F(ZVCommodityTagTest, StartUpPreparesKeyMappingAndEmptyCaches) {
  // Positions count from 0 in table order: `id` is 0 and `icon_pt`, the last of twelve columns, is
  // 11. The two columns with a default and the ten without one add up to the same twelve.
  EXPECT_EQ(ZVCommodityTag::Model::PrimaryKeyMapping(), std::vector<int>{0});
  EXPECT_EQ(ZVCommodityTag::Model::Mapping().at("icon_pt"), 11);
  EXPECT_EQ(Peer::InsertCache().size(), 0u);
  EXPECT_EQ(Peer::UpdateCache().size(), 0u);
  EXPECT_EQ(Peer::UpsertCache().size(), 0u);
  EXPECT_EQ(ZVCommodityTag::Model::ColumnsWithDefault(),
            (std::vector<std::string>{"id", "app_id"}));
  EXPECT_EQ(ZVCommodityTag::Model::ColumnsWithoutDefault().size(), 10u);
  EXPECT_EQ(ZVCommodityTag::Model::UniqueColumns(), std::vector<std::string>{"id"});
}

TEST_F(ZVCommodityTagTest, WhereHelpersHoldQualifiedNames) {
  EXPECT_EQ(ZVCommodityTagWhere[&ZVCommodityTag::ID].field, "`zv_commodity_tag`.`id`");
  EXPECT_EQ(ZVCommodityTagWhere[&ZVCommodityTag::AppID].field, "`zv_commodity_tag`.`app_id`");
  EXPECT_EQ(ZVCommodityTagWhere[&ZVCommodityTag::IconPT].field, "`zv_commodity_tag`.`icon_pt`");

  auto q = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].EQ(7),
                            ZVCommodityTagWhere[&ZVCommodityTag::Name].GT("a")});
  // Each condition gets its own parentheses and they are joined by AND in the order given. The
  // literal 7 is bound as uint64_t, the type of the ID member, and not as int.
  const auto& raw = orm::queries::BuildQuery(&q.query());
  EXPECT_EQ(raw.sql,
            "SELECT * FROM `zv_commodity_tag` WHERE (`zv_commodity_tag`.`id` = ?) AND "
            "(`zv_commodity_tag`.`name` > ?);");
  EXPECT_EQ(raw.args, (Args{uint64_t{7}, "a"}));
}

TEST_F(ZVCommodityTagTest, AllWithInSendsOnePlaceholderPerIdAndBindsRows) {
  // Cells are given as text and converted on binding, so "9" becomes the number 9; std::nullopt
  // stands for NULL. The rows come as 9, 4 although the ids are asked as 4, 9: the slice keeps the
  // order of the result.
  fake_.PushRows(MakeRows({"id", "name", "icon", "remark", "app_id", "icon_en", "icon_th"},
                          {{"9", "hot", "h.png", "", "1", std::nullopt, "th.png"},
                           {"4", "new", "n.png", "x", "2", "en.png", std::nullopt}}));
  auto tags =
      ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({4, 9})}).All(ctx_, fake_);
  ASSERT_THAT(tags, IsOk());
  ASSERT_EQ(fake_.calls().size(), 1u);
  ExpectCall(fake_.calls()[0], false,
             "SELECT * FROM `zv_commodity_tag` WHERE (`zv_commodity_tag`.`id` IN (?,?));",
             Args{uint64_t{4}, uint64_t{9}});
  ASSERT_EQ(tags->size(), 2u);
  const ZVCommodityTag& first = *(*tags)[0];
  EXPECT_EQ(first.ID, 9u);
  EXPECT_EQ(first.Name, "hot");
  EXPECT_EQ(first.Remark, "");
  EXPECT_EQ(first.AppID, 1);
  EXPECT_FALSE(first.IconEn.has_value());
  EXPECT_EQ(first.IconTH, "th.png");
  EXPECT_EQ((*tags)[1]->IconEn, "en.png");
}

TEST_F(ZVCommodityTagTest, InKeepsDuplicatesAndEmptyListMatchesNothing) {
  // Three ids with one repeated give three arguments; nothing is sorted or dropped. BuildQuery
  // only builds the text, so no call is recorded here and the query below is still calls()[0].
  auto q = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({3, 3, 9})});
  EXPECT_EQ(orm::queries::BuildQuery(&q.query()).args,
            (Args{uint64_t{3}, uint64_t{3}, uint64_t{9}}));

  // An empty list becomes the condition 1=0, because MySQL doesn't accept `IN ()`. The statement
  // is still sent, and with no rows pushed the result is an empty slice, not an error.
  auto tags = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({})}).All(ctx_, fake_);
  ASSERT_THAT(tags, IsOk());
  EXPECT_TRUE(tags->empty());
  ExpectCall(fake_.calls()[0], false, "SELECT * FROM `zv_commodity_tag` WHERE (1=0);", Args{});
}

TEST_F(ZVCommodityTagTest, AllFailureIsWrapped) {
  fake_.PushError(Error::New("boom"));
  // The text grows by one prefix per layer: the executor's "boom", then the bind step, then the
  // model. Code that searches logs for these texts depends on all three parts.
  EXPECT_THAT(ZVCommodityTags().All(ctx_, fake_),
              HasErrorText("zorvan: failed to assign all query results to ZVCommodityTag slice: "
                           "bind failed to execute query: boom"));
}

TEST_F(ZVCommodityTagTest, FindSelectsAllOrTheNamedColumns) {
  // Find writes its SQL in lower case and without a closing semicolon, unlike the queries built by
  // ZVCommodityTags().
  fake_.PushRows(MakeRows({"id", "name"}, {{"7", "hot"}}));
  auto all = FindZVCommodityTag(ctx_, fake_, 7);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ((*all)->Name, "hot");
  ExpectCall(fake_.calls()[0], false, "select * from `zv_commodity_tag` where `id`=?",
             Args{uint64_t{7}});

  fake_.PushRows(MakeRows({"name", "icon"}, {{"hot", "h.png"}}));
  auto some = FindZVCommodityTag(ctx_, fake_, 7, {"name", "icon"});
  ASSERT_THAT(some, IsOk());
  ExpectCall(fake_.calls()[1], false, "select `name`,`icon` from `zv_commodity_tag` where `id`=?",
             Args{uint64_t{7}});
  EXPECT_EQ((*some)->Icon, "h.png");
  // Columns that weren't asked for stay at their zero value, so a record found this way looks the
  // same as one with a real 0 or empty text in them.
  EXPECT_EQ((*some)->ID, 0u);
  EXPECT_EQ((*some)->Remark, "");
}

TEST_F(ZVCommodityTagTest, FindGivesNoRowsItselfAndWrapsOtherFailures) {
  fake_.PushRows(MakeRows({"id"}, {}));
  // A missing row gives ErrNoRows without the model's prefix, so a caller can tell "not there"
  // from a failed query. Other errors get the prefix, as the next case shows.
  EXPECT_THAT(FindZVCommodityTag(ctx_, fake_, 8), IsError(ErrNoRows()));

  fake_.PushError(Error::New("gone away"));
  auto failed = FindZVCommodityTag(ctx_, fake_, 8);
  EXPECT_EQ(failed.error().Text(),
            "zorvan: unable to select from zv_commodity_tag: bind failed to execute query: gone "
            "away");
}

TEST_F(ZVCommodityTagTest, ReloadReplacesEveryFieldOrLeavesTheRecord) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // The row has only three columns. Reload replaces the whole record by the fetched one instead of
  // merging, which is why Icon goes from "i.png" to empty.
  fake_.PushRows(MakeRows({"id", "name", "icon_en"}, {{"5", "fresh", std::nullopt}}));
  ASSERT_THAT(tag.Reload(ctx_, fake_), IsOk());
  EXPECT_EQ(tag.Name, "fresh");
  EXPECT_EQ(tag.Icon, "");  // not in the row: zero, as in the fetched record
  EXPECT_FALSE(tag.IconEn.has_value());

  // A local change shows whether a failed reload touches the record: with no row found, "mine"
  // must still be there. The lookup uses the ID that the record holds, here 5.
  tag.Name = "mine";
  fake_.PushRows(MakeRows({"id"}, {}));
  Error err = tag.Reload(ctx_, fake_);
  EXPECT_THAT(err, IsError(ErrNoRows()));
  EXPECT_EQ(tag.Name, "mine");
  ExpectCall(fake_.calls()[1], false, "select * from `zv_commodity_tag` where `id`=?",
             Args{uint64_t{5}});
}

TEST_F(ZVCommodityTagTest, InsertInferredTakesIdAndReadsBackDefaults) {
  ZVCommodityTag tag = NewTag();
  // ExecResult takes the last insert id and the affected rows. The 11 becomes the ID first, and
  // the second statement then uses it to fetch the default columns that the insert left out.
  fake_.PushExec(ExecResult(11, 1));
  fake_.PushRows(MakeRows({"id", "app_id"}, {{"11", "1"}}));
  ASSERT_THAT(tag.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  ExpectCall(fake_.calls()[0], true, kInsertInferred, NewTagArgs());
  ExpectCall(fake_.calls()[1], false, "SELECT `id`,`app_id` FROM `zv_commodity_tag` WHERE `id`=?",
             Args{uint64_t{11}});
  EXPECT_EQ(tag.ID, 11u);
  EXPECT_EQ(tag.AppID, 1);
  // The digit in a key is the kind of column selector, 1 for Infer(). Non-zero members with a
  // default would follow after a dot; here there are none.
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1"});

  // The second insert with the same key uses the stored plan.
  ZVCommodityTag again = NewTag();
  // The same key must give the same statement again but bind the values of the new record. The
  // cache size stays 1, and this insert is calls()[2] because the first one made two calls.
  fake_.PushExec(ExecResult(12, 1));
  fake_.PushRows(MakeRows({"id", "app_id"}, {{"12", "1"}}));
  ASSERT_THAT(again.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ExpectCall(fake_.calls()[2], true, kInsertInferred, NewTagArgs());
  EXPECT_EQ(Peer::InsertCache().size(), 1u);
}

TEST_F(ZVCommodityTagTest, InsertWithNonZeroDefaultSkipsReadBackOfKeyAlone) {
  ZVCommodityTag tag = NewTag();
  // A non-zero AppID puts `app_id` into the insert at its table position, argument index 5. Only
  // `id` is then missing, and as the last insert id supplies it, no SELECT follows.
  tag.AppID = 3;
  fake_.PushExec(ExecResult(12, 1));
  ASSERT_THAT(tag.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 1u);
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_commodity_tag` "
            "(`name`,`icon`,`remark`,`created_at`,`updated_at`,`app_id`,`icon_zh_tw`,`icon_en`,"
            "`icon_id`,`icon_th`,`icon_pt`) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  EXPECT_EQ(fake_.calls()[0].args[5], Value(uint8_t{3}));
  EXPECT_EQ(tag.ID, 12u);
  // The key has to name `app_id`: with plain "1" this call would share a plan with an insert that
  // leaves the column out.
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1.app_id"});
}

TEST_F(ZVCommodityTagTest, InsertWithLastInsertIdZeroKeepsCallerKey) {
  ZVCommodityTag tag = NewTag();
  // With the key set by the caller, `id` is part of the insert and only `app_id` has to be read
  // back. A last insert id of 0 must not overwrite the 5, or the SELECT would look for row 0.
  tag.ID = 5;
  fake_.PushExec(ExecResult(0, 1));
  fake_.PushRows(MakeRows({"app_id"}, {{"1"}}));
  ASSERT_THAT(tag.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(tag.ID, 5u);
  ExpectCall(fake_.calls()[1], false, "SELECT `app_id` FROM `zv_commodity_tag` WHERE `id`=?",
             Args{uint64_t{5}});
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1.id"});
}

TEST_F(ZVCommodityTagTest, InsertColumnSelectors) {
  // A whitelist is used exactly as given, even in another order than the table's; a blacklist
  // takes columns off the inferred list; a greylist adds columns to it even if their member is 0.
  // The key is the selector's digit followed by the names without a separator: 2, icon and name
  // give "2iconname".
  struct Case {
    const char* name;
    Columns columns;
    std::string query;
    std::string key;
  } cases[] = {
      {"whitelist keeps its order", Columns::Whitelist({"icon", "name"}),
       "INSERT INTO `zv_commodity_tag` (`icon`,`name`) VALUES (?,?)", "2iconname"},
      {"blacklist", Columns::Blacklist({"remark"}),
       "INSERT INTO `zv_commodity_tag` (`name`,`icon`,`created_at`,`updated_at`,`icon_zh_tw`,"
       "`icon_en`,`icon_id`,`icon_th`,`icon_pt`) VALUES (?,?,?,?,?,?,?,?,?)",
       "4remark"},
      {"greylist", Columns::Greylist({"app_id"}),
       "INSERT INTO `zv_commodity_tag` (`name`,`icon`,`remark`,`created_at`,`updated_at`,"
       "`app_id`,`icon_zh_tw`,`icon_en`,`icon_id`,`icon_th`,`icon_pt`) VALUES "
       "(?,?,?,?,?,?,?,?,?,?,?)",
       "3app_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with empty caches and its own executor, so exactly one key is expected and
    // calls()[0] is the insert of this case. Answers left over from one case can't reach the next.
    Peer::Reset();
    FakeExecutor fake;
    ZVCommodityTag tag = NewTag();
    fake.PushExec(ExecResult(20, 1));
    fake.PushRows(MakeRows({"id", "app_id"}, {{"20", "1"}}));
    ASSERT_THAT(tag.Insert(ctx_, fake, c.columns), IsOk());
    EXPECT_EQ(fake.calls()[0].query, c.query);
    EXPECT_EQ(tag.ID, 20u);
    EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{c.key});
  }
}

TEST_F(ZVCommodityTagTest, InsertWithNoColumnsReadsNothingBack) {
  // None() inserts a row made only of column defaults. The record isn't synchronized at all: the
  // result carries id 21, yet ID stays 0, so the caller can't find the new row through this
  // record.
  ZVCommodityTag tag = NewTag();
  fake_.PushExec(ExecResult(21, 1));
  ASSERT_THAT(tag.Insert(ctx_, fake_, Columns::None()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 1u);
  ExpectCall(fake_.calls()[0], true, "INSERT INTO `zv_commodity_tag` () VALUES ()", Args{});
  EXPECT_EQ(tag.ID, 0u);
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"0"});
}

TEST_F(ZVCommodityTagTest, InsertFailures) {
  // The static form is called because only there can the record be null; the member form always
  // has one.
  EXPECT_EQ(ZVCommodityTag::Model::Insert(ctx_, fake_, nullptr, Columns::Infer()).Text(),
            "zorvan: no zv_commodity_tag provided for insertion");

  ZVCommodityTag tag = NewTag();
  fake_.PushError(Error::New("duplicate"));
  EXPECT_EQ(tag.Insert(ctx_, fake_, Columns::Infer()).Text(),
            "zorvan: unable to insert into zv_commodity_tag: duplicate");

  // The first argument of Failing is the error for the last insert id, the second the one for the
  // affected rows. The statement itself went through, but without an id the record can't be
  // matched to its row. The returned error is ErrSyncFail, and "no id" doesn't appear in its text.
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  Error sync = tag.Insert(ctx_, fake_, Columns::Infer());
  EXPECT_TRUE(sync == Package::ErrSyncFail());
  EXPECT_EQ(sync.Text(), "zorvan: failed to synchronize data after insert");

  // The insert succeeds but the read-back finds no row. The error gets a prefix here and still
  // compares as ErrNoRows, so callers should use the comparison and not the text.
  fake_.PushExec(ExecResult(30, 1));
  fake_.PushRows(MakeRows({"id", "app_id"}, {}));
  Error read_back = tag.Insert(ctx_, fake_, Columns::Infer());
  EXPECT_THAT(read_back, HasErrorText("zorvan: unable to populate default values for "
                                      "zv_commodity_tag: sql: no rows in result set"));
  EXPECT_THAT(read_back, IsError(ErrNoRows()));

  // No failed call stored a plan.
  EXPECT_EQ(Peer::InsertCache().size(), 0u);
}

TEST_F(ZVCommodityTagTest, UpdateWhitelistAndInferred) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // For an update the second number counts: it is returned as the affected rows. The key value
  // comes last in the arguments because WHERE follows SET.
  fake_.PushExec(ExecResult(0, 1));
  auto rows = tag.Update(ctx_, fake_, Columns::Whitelist({"name"}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 1);
  ExpectCall(fake_.calls()[0], true, "UPDATE `zv_commodity_tag` SET `name`=? WHERE `id`=?",
             Args{"new", uint64_t{5}});

  // Unlike an insert, an inferred update writes `app_id` even when it is 0, so a zero in the
  // record overwrites the stored value. Eleven columns plus the key make twelve arguments. Zero
  // affected rows is a success.
  fake_.PushExec(ExecResult(0, 0));
  ASSERT_THAT(tag.Update(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[1].query,
            "UPDATE `zv_commodity_tag` SET "
            "`name`=?,`icon`=?,`remark`=?,`created_at`=?,`updated_at`=?,`app_id`=?,"
            "`icon_zh_tw`=?,`icon_en`=?,`icon_id`=?,`icon_th`=?,`icon_pt`=? WHERE `id`=?");
  EXPECT_EQ(fake_.calls()[1].args.size(), 12u);
  EXPECT_EQ(fake_.calls()[1].args.back(), Value(uint64_t{5}));

  // The greylist brings back `id`, which is otherwise kept out of SET. It then stands in the
  // statement twice, once as a new value and once in WHERE.
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(tag.Update(ctx_, fake_, Columns::Greylist({"id"})), IsOk());
  EXPECT_EQ(fake_.calls()[2].query,
            "UPDATE `zv_commodity_tag` SET "
            "`id`=?,`name`=?,`icon`=?,`remark`=?,`created_at`=?,`updated_at`=?,`app_id`=?,"
            "`icon_zh_tw`=?,`icon_en`=?,`icon_id`=?,`icon_th`=?,`icon_pt`=? WHERE `id`=?");

  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(tag.Update(ctx_, fake_, Columns::Blacklist({"name"})), IsOk());
  EXPECT_EQ(fake_.calls()[3].query,
            "UPDATE `zv_commodity_tag` SET "
            "`icon`=?,`remark`=?,`created_at`=?,`updated_at`=?,`app_id`=?,"
            "`icon_zh_tw`=?,`icon_en`=?,`icon_id`=?,`icon_th`=?,`icon_pt`=? WHERE `id`=?");
  // One plan per selector: 1 for Infer(), 2 for a whitelist, 3 for a greylist and 4 for a
  // blacklist, each followed by its column names.
  EXPECT_EQ(Sorted(Peer::UpdateCache().Keys()),
            (std::vector<std::string>{"1", "2name", "3id", "4name"}));
}

TEST_F(ZVCommodityTagTest, UpdateFailures) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // An update without columns has nothing to put after SET, so it is refused before the executor
  // is reached and no call is recorded.
  auto none = tag.Update(ctx_, fake_, Columns::None());
  EXPECT_EQ(none.error().Text(),
            "zorvan: unable to update zv_commodity_tag, could not build whitelist");
  EXPECT_TRUE(fake_.calls().empty());

  fake_.PushError(Error::New("lock wait"));
  EXPECT_EQ(tag.Update(ctx_, fake_, Columns::Whitelist({"name"})).error().Text(),
            "zorvan: unable to update zv_commodity_tag row: lock wait");
  // Here the statement ran and only the count is missing. The caller gets an error although the
  // row may have changed, and the plan isn't stored either.
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("no count")));
  EXPECT_EQ(tag.Update(ctx_, fake_, Columns::Whitelist({"name"})).error().Text(),
            "zorvan: failed to get rows affected by update for zv_commodity_tag: no count");
  EXPECT_EQ(Peer::UpdateCache().size(), 0u);

  // The next successful call stores the plan.
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(tag.Update(ctx_, fake_, Columns::Whitelist({"name"})), IsOk());
  EXPECT_EQ(Peer::UpdateCache().Keys(), std::vector<std::string>{"2name"});
}

TEST_F(ZVCommodityTagTest, UpsertOnDuplicateKeyReadsBackByUniqueColumns) {
  // A non-zero ID is required, since it is the table's one unique column and so the only one that
  // can conflict. AppID stays 0, so `app_id` is left out of the insert list but is still named in
  // the update list, and its value is fetched afterwards.
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  fake_.PushExec(ExecResult(5, 1));
  fake_.PushRows(MakeRows({"app_id"}, {{"1"}}));
  ASSERT_THAT(tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT INTO `zv_commodity_tag` "
            "(`id`,`name`,`icon`,`remark`,`created_at`,`updated_at`,`icon_zh_tw`,`icon_en`,"
            "`icon_id`,`icon_th`,`icon_pt`) VALUES (?,?,?,?,?,?,?,?,?,?,?) ON DUPLICATE KEY "
            "UPDATE `name` = VALUES(`name`),`icon` = VALUES(`icon`),`remark` = "
            "VALUES(`remark`),`created_at` = VALUES(`created_at`),`updated_at` = "
            "VALUES(`updated_at`),`app_id` = VALUES(`app_id`),`icon_zh_tw` = "
            "VALUES(`icon_zh_tw`),`icon_en` = VALUES(`icon_en`),`icon_id` = "
            "VALUES(`icon_id`),`icon_th` = VALUES(`icon_th`),`icon_pt` = VALUES(`icon_pt`)");
  EXPECT_EQ(fake_.calls()[0].args.front(), Value(uint64_t{5}));
  ExpectCall(fake_.calls()[1], false, "SELECT `app_id` FROM `zv_commodity_tag` WHERE `id`=?",
             Args{uint64_t{5}});
  // The key starts with the update selector and goes on with the insert selector, both 1 here,
  // because either of them changes the statement.
  EXPECT_EQ(Peer::UpsertCache().Keys(), std::vector<std::string>{"1.1.id.id"});
}

TEST_F(ZVCommodityTagTest, UpsertConflictWithLastInsertIdZeroKeepsTheKey) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // MySQL reports 2 affected rows when the upsert changed an existing row. With a last insert id
  // of 0 the record's own key is used for the read-back, which brings in the stored AppID 4.
  fake_.PushExec(ExecResult(0, 2));
  fake_.PushRows(MakeRows({"app_id"}, {{"4"}}));
  ASSERT_THAT(tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(tag.ID, 5u);
  EXPECT_EQ(tag.AppID, 4);
  EXPECT_EQ(fake_.calls()[1].args, Args{uint64_t{5}});
}

TEST_F(ZVCommodityTagTest, UpsertTakesTheIdOfTheRowWritten) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // A non-zero last insert id wins over the key in the record: ID goes from 5 to 7, and the
  // read-back must use 7 to fetch the values of the row that was written.
  fake_.PushExec(ExecResult(7, 2));
  fake_.PushRows(MakeRows({"app_id"}, {{"4"}}));
  ASSERT_THAT(tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(tag.ID, 7u);
  EXPECT_EQ(fake_.calls()[1].args, Args{uint64_t{7}});
}

TEST_F(ZVCommodityTagTest, UpsertIgnoreFormAndRefusals) {
  // ID is 0 here, so no unique column has a value and the upsert is refused before anything is
  // sent.
  ZVCommodityTag tag = NewTag();
  EXPECT_EQ(tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_EQ(ZVCommodityTag::Model::Upsert(ctx_, fake_, nullptr, Columns::Infer(), Columns::Infer())
                .Text(),
            "zorvan: no zv_commodity_tag provided for upsert");

  // An empty whitelist isn't the same as None(): it asks for an update but names no column, which
  // is an error, while None() below asks for INSERT IGNORE.
  tag.ID = 6;
  EXPECT_EQ(tag.Upsert(ctx_, fake_, Columns::Whitelist({}), Columns::Infer()).Text(),
            "zorvan: unable to upsert zv_commodity_tag, could not build update column list");
  EXPECT_TRUE(fake_.calls().empty());

  // No row was written, yet the call succeeds and still reads `app_id` back by the record's key.
  // The key "0.2idname.id.id" begins with 0 for the None() update selector, then 2 and the two
  // whitelisted names.
  fake_.PushExec(ExecResult(0, 0));
  fake_.PushRows(MakeRows({"app_id"}, {{"1"}}));
  ASSERT_THAT(tag.Upsert(ctx_, fake_, Columns::None(), Columns::Whitelist({"id", "name"})), IsOk());
  EXPECT_EQ(fake_.calls()[0].query,
            "INSERT IGNORE INTO `zv_commodity_tag` (`id`,`name`) VALUES (?,?)");
  EXPECT_EQ(fake_.calls()[0].args, (Args{uint64_t{6}, "new"}));
  EXPECT_EQ(Peer::UpsertCache().Keys(), std::vector<std::string>{"0.2idname.id.id"});

  tag.AppID = 0;  // read back above; 0 again so that the upsert reads it back
  fake_.PushError(Error::New("deadlock"));
  EXPECT_EQ(tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "zorvan: unable to upsert for zv_commodity_tag: deadlock");
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  Error sync = tag.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer());
  EXPECT_TRUE(sync == Package::ErrSyncFail()) << sync.Text();
}

TEST_F(ZVCommodityTagTest, DeleteByKey) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 5;
  // Deleting a row that isn't there is no error; the caller has to look at the returned count of
  // 0.
  fake_.PushExec(ExecResult(0, 0));
  auto rows = tag.Delete(ctx_, fake_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 0);
  ExpectCall(fake_.calls()[0], true, "DELETE FROM `zv_commodity_tag` WHERE `id`=?",
             Args{uint64_t{5}});

  EXPECT_EQ(ZVCommodityTag::Model::Delete(ctx_, fake_, nullptr).error().Text(),
            "zorvan: no ZVCommodityTag provided for delete");
  fake_.PushError(Error::New("fk"));
  EXPECT_EQ(tag.Delete(ctx_, fake_).error().Text(),
            "zorvan: unable to delete from zv_commodity_tag: fk");
  // The DELETE has been sent by the time the count fails, so this error doesn't mean that the row
  // is still there.
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("no count")));
  EXPECT_EQ(tag.Delete(ctx_, fake_).error().Text(),
            "zorvan: failed to get rows affected by delete for zv_commodity_tag: no count");
}

TEST_F(ZVCommodityTagTest, DebugEchoWritesStatementsAndArguments) {
  std::ostringstream out;
  // The switch and the writer both travel in the context, so the echo is chosen per call and the
  // model keeps no debug state.
  Context ctx = orm::quelm::WithDebugWriter(orm::quelm::WithDebug(ctx_, true), &out);
  ZVCommodityTag tag = NewTag();
  fake_.PushExec(ExecResult(11, 1));
  fake_.PushRows(MakeRows({"id", "app_id"}, {{"11", "1"}}));
  ASSERT_THAT(tag.Insert(ctx, fake_, Columns::Infer()), IsOk());
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(tag.Delete(ctx, fake_), IsOk());
  // Each statement is followed by a line with its arguments: several are put in brackets, a single
  // one stands alone, and an unset nullable member is written as <nil>.
  EXPECT_EQ(out.str(), std::string(kInsertInferred) +
                           "\n[new i.png r 100 200 <nil> en.png <nil> <nil> <nil>]\n"
                           "SELECT `id`,`app_id` FROM `zv_commodity_tag` WHERE `id`=?\n11\n"
                           "DELETE FROM `zv_commodity_tag` WHERE `id`=?\n11\n");

  // A writer alone isn't enough: with the switch off nothing reaches it.
  std::ostringstream silent;
  Context off = orm::quelm::WithDebugWriter(orm::quelm::WithDebug(ctx_, false), &silent);
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(tag.Delete(off, fake_), IsOk());
  EXPECT_EQ(silent.str(), "");
}

TEST_F(ZVCommodityTagTest, HooksRunInOrderUnlessSkipped) {
  // Three hooks are registered: the first records its run, the second refuses, and the third would
  // record "never" if the chain went on after an error. The hooks run before any SQL, so a refusal
  // leaves no recorded call, and its text comes back without a prefix.
  std::vector<std::string> ran;
  Peer::Hooks(orm::table::HookPoint::kBeforeInsert)
      .push_back([&](const Context&, orm::quelm::ContextExecutor&, ZVCommodityTag* t) {
        ran.push_back("before " + t->Name);
        return Error();
      });
  Peer::Hooks(orm::table::HookPoint::kBeforeInsert)
      .push_back([&](const Context&, orm::quelm::ContextExecutor&, ZVCommodityTag*) {
        return Error::New("refused");
      });
  Peer::Hooks(orm::table::HookPoint::kBeforeInsert)
      .push_back([&](const Context&, orm::quelm::ContextExecutor&, ZVCommodityTag*) {
        ran.push_back("never");
        return Error();
      });
  ZVCommodityTag tag = NewTag();
  EXPECT_EQ(tag.Insert(ctx_, fake_, Columns::Infer()).Text(), "refused");
  EXPECT_EQ(ran, std::vector<std::string>{"before new"});
  EXPECT_TRUE(fake_.calls().empty());

  // With hooks skipped the same record goes in. The size of `ran` stays 1, the entry left by the
  // first attempt, so not even the recording hook ran.
  fake_.PushExec(ExecResult(11, 1));
  fake_.PushRows(MakeRows({"id", "app_id"}, {{"11", "1"}}));
  EXPECT_THAT(tag.Insert(orm::quelm::WithSkipHooks(ctx_, true), fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(ZVCommodityTagTest, JsonFormWritesNullableMembersAsNull) {
  ZVCommodityTag tag = NewTag();
  tag.ID = 7;
  tag.AppID = 1;
  EXPECT_EQ(orm::table::ToJson(tag),
            R"({"id":7,"name":"new","icon":"i.png","remark":"r","created_at":100,)"
            R"("updated_at":200,"app_id":1,"icon_zh_tw":null,"icon_en":"en.png","icon_id":null,)"
            R"("icon_th":null,"icon_pt":null})");

  // The two ways to JSON are compared as parsed values, and the way back is checked with a
  // nullable member that is set.
  EXPECT_EQ(boost::json::value_from(tag), boost::json::parse(orm::table::ToJson(tag)));
  EXPECT_EQ(boost::json::value_to<ZVCommodityTag>(boost::json::value_from(tag)).IconEn, "en.png");

  // Reading changes only the members whose keys are present: Remark keeps its text, an explicit
  // null clears a nullable member, and the unknown key is passed over.
  ZVCommodityTag read;
  read.Remark = "kept";
  ASSERT_THAT(orm::table::FromJson(
                  R"({"id":8,"name":"x","icon_en":null,"icon_th":"th","unknown":[1]})", &read),
              IsOk());
  EXPECT_EQ(read.ID, 8u);
  EXPECT_EQ(read.Name, "x");
  EXPECT_EQ(read.Remark, "kept");
  EXPECT_FALSE(read.IconEn.has_value());
  EXPECT_EQ(read.IconTH, "th");

  // AppID is bound as uint8_t, so 300 is over its limit of 255 and is refused, not cut down to 44.
  // The error names the key.
  EXPECT_THAT(orm::table::FromJson(R"({"app_id":300})", &read),
              HasErrorText(StartsWith("json: cannot read app_id: ")));
  EXPECT_THAT(orm::table::FromJson("[1]", &read),
              HasErrorText("json: cannot read a record from a non-object value"));
  EXPECT_THAT(orm::table::FromJson("{", &read), HasErrorText("json: incomplete JSON"));
}

// Operations the tag table does not offer do not exist.
template <typename Q>
concept HasOne = requires(Q q, const Context& ctx, orm::quelm::ContextExecutor& e) {
  // The concept only asks whether this call would compile; nothing is run.
  q.One(ctx, e);
};
template <typename Q>
concept HasCount = requires(Q q, const Context& ctx, orm::quelm::ContextExecutor& e) {
  q.Count(ctx, e);
};
template <typename S>
concept HasDeleteAll = requires(const S s, const Context& ctx, orm::quelm::ContextExecutor& e) {
  s.DeleteAll(ctx, e);
};
// Checked while compiling: adding One, Count or DeleteAll to these types stops the build here
// until the assertion is changed on purpose.
static_assert(!HasOne<ZVCommodityTag::Query>);
static_assert(!HasCount<ZVCommodityTag::Query>);
static_assert(!HasDeleteAll<ZVCommodityTag::Slice>);

}  // namespace
}  // namespace mallsvc::models::zorvan
