// The user-table model rules on `zv_chatroom_headpic`, against a scripted executor:
// statements, arguments, key handling after an insert, plan caches, errors and
// the debug echo.
#include "common/user/models/zorvan/zv_chatroom_headpic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "orm/quelm/debug.h"
#include "orm/quelm/fake_executor.h"
#include "orm/quelm/fake_executor_testing.h"
#include "testing/matchers.h"

namespace mallsvc::common::user::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::IsError;
using testenv::IsOk;
using Model = ZVChatroomHeadpic::Model;
using Peer = orm::table::TableModelTestPeer<ZVChatroomHeadpicTable>;
using orm::quelm::testing::ExpectCall;
using Args = std::vector<Value>;

// Runs the insert, upsert, update, delete, find and reload paths of the row model against a
// FakeExecutor and compares the exact SQL, bound arguments and error texts. Replies are pushed
// before the call that consumes them, in the order the model will ask: an exec result first, then
// the rows of the read-back. calls() keeps growing through a test, so its indexes count statements
// since the fixture was built. The plan caches belong to the table type and not to a row or an
// executor, so they outlive a test unless they are reset.
const char kInsertIcons[] = "INSERT INTO `zv_chatroom_headpic` (`icon`,`d_icon`) VALUES (?,?)";
const char kInsertWithId[] =
    "INSERT INTO `zv_chatroom_headpic` (`id`,`icon`,`d_icon`) VALUES (?,?,?)";
// The id is selected here because the insert left it out; d_icon is not, since its column lacks
// kDefault and its null was sent explicitly.
const char kReadBackAll[] =
    "SELECT `id`,`uid`,`times`,`timee`,`deleted`,`dateline` FROM `zv_chatroom_headpic` WHERE "
    "`id`=?";
// Used when the caller supplied the key: id was part of the insert, so only the other five
// defaulted columns are fetched.
const char kInsertReadBack[] =
    "SELECT `uid`,`times`,`timee`,`deleted`,`dateline` FROM `zv_chatroom_headpic` WHERE `id`=?";
// The update list and the insert list are built separately: uid is in the UPDATE part although the
// insert columns leave it out.
const char kUpsertWhitelist[] =
    "INSERT INTO `zv_chatroom_headpic` (`id`,`icon`,`d_icon`) VALUES (?,?,?) ON DUPLICATE KEY "
    "UPDATE `uid` = VALUES(`uid`),`icon` = VALUES(`icon`)";
// An update set of Columns::None() turns the upsert into INSERT IGNORE, with no update clause.
const char kUpsertIgnore[] =
    "INSERT IGNORE INTO `zv_chatroom_headpic` (`id`,`icon`,`d_icon`) VALUES (?,?,?)";
// Seven columns are set and the key is bound last, for the WHERE, so the statement takes eight
// arguments.
const char kUpdateInferred[] =
    "UPDATE `zv_chatroom_headpic` SET "
    "`uid`=?,`icon`=?,`d_icon`=?,`times`=?,`timee`=?,`deleted`=?,`dateline`=? WHERE `id`=?";

// Used on cache keys so that the comparisons do not depend on the order in which Keys() lists
// them. The argument is taken by value, which leaves the caller's vector alone.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The row that the read-back of the six defaulted columns gives.
orm::quelm::Rows AllDefaultsRow(const std::string& id) {
  // Cells are given as text and converted on binding: "2" in deleted ends up as int8_t 2 in the
  // row.
  return MakeRows({"id", "uid", "times", "timee", "deleted", "dateline"},
                  {{id, "11", "12", "13", "2", "14"}});
}

// The row that the read-back of the five defaulted columns gives.
orm::quelm::Rows DefaultsRow() {
  return MakeRows({"uid", "times", "timee", "deleted", "dateline"},
                  {{"11", "12", "13", "2", "14"}});
}

class ZVChatroomHeadpicTest : public ::testing::Test {
 protected:
  // Without the reset, plans stored by an earlier test would break the checks on cache keys and on
  // empty caches.
  void SetUp() override { Peer::Reset(); }

  // ID 0, the icons set, every defaulted field absent.
  static ZVChatroomHeadpic NewPic() {
    // Only Icon gets a value. DIcon stays empty and shows up as the nullptr argument in the
    // expected inserts.
    ZVChatroomHeadpic p;
    p.Icon = "a.png";
    return p;
  }

  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

TEST_F(ZVChatroomHeadpicTest, InsertWithoutKeyTakesTheNewIdAndReadsBackTheDefaults) {
  ZVChatroomHeadpic pic = NewPic();
  // The pair is last insert id 9 and one affected row.
  fake_.PushExec(ExecResult(9, 1));
  fake_.PushRows(AllDefaultsRow("9"));
  ASSERT_THAT(pic.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ASSERT_EQ(fake_.calls().size(), 2u);
  // The flag tells an exec (true) from a query (false). With ID 0 the key is left out of the
  // statement, so only the two columns without kDefault are sent.
  ExpectCall(fake_.calls()[0], true, kInsertIcons, Args{"a.png", nullptr});
  // The read-back must look for the new id 9, not the 0 the row held before the insert.
  ExpectCall(fake_.calls()[1], false, kReadBackAll, Args{int64_t{9}});
  EXPECT_EQ(pic.ID, 9);
  EXPECT_EQ(pic.UID, 11);
  EXPECT_EQ(pic.Deleted, int8_t{2});
  EXPECT_EQ(pic.Dateline, 14);
  // The "1" stands for the inferred column set; nothing follows it because no defaulted field was
  // set.
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1"});
}

TEST_F(ZVChatroomHeadpicTest, InsertWithKeyHandlesEachLastInsertId) {
  struct Case {
    const char* name;
    ExecResult result;
    int64_t key_after;
  };
  // Only a positive last insert id overrides a key the caller chose: 5 becomes 21 in the first
  // case and stays 5 for 0 and -3.
  const Case cases[] = {
      {"above zero replaces the key", ExecResult(21, 1), 21},
      {"zero keeps the key", ExecResult(0, 1), 5},
      {"negative keeps the key", ExecResult(-3, 1), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh executor for each case keeps the call indexes at 0 and 1; the plan cache is
    // deliberately left to carry over.
    FakeExecutor fake;
    ZVChatroomHeadpic pic = NewPic();
    pic.ID = 5;
    fake.PushExec(c.result);
    fake.PushRows(DefaultsRow());
    ASSERT_THAT(pic.Insert(ctx_, fake, Columns::Infer()), IsOk());
    ASSERT_EQ(fake.calls().size(), 2u);
    ExpectCall(fake.calls()[0], true, kInsertWithId, Args{int64_t{5}, "a.png", nullptr});
    ExpectCall(fake.calls()[1], false, kInsertReadBack, Args{c.key_after});
    EXPECT_EQ(pic.ID, c.key_after);
    EXPECT_EQ(pic.Timee, 13);
  }
  // All three inserts had the same columns and set defaults, so they share one plan. The ".id"
  // suffix records that the defaulted id was set, which separates it from the plan without a key.
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1.id"});
}

TEST_F(ZVChatroomHeadpicTest, UnreadableLastInsertIdFailsOnlyWhenSomethingIsReadBack) {
  ZVChatroomHeadpic pic = NewPic();
  // The first argument of Failing is the error for the last insert id, the second the one for the
  // affected row count. The exec itself succeeds, so the model fails afterwards and never issues
  // the read-back.
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  Error err = pic.Insert(ctx_, fake_, Columns::Infer());
  EXPECT_TRUE(err == Package::ErrSyncFail());
  EXPECT_EQ(err.Text(), "zorvan: failed to synchronize data after insert");
  EXPECT_EQ(fake_.calls().size(), 1u);
  EXPECT_EQ(Peer::InsertCache().size(), 0u);

  // A key set by the caller does not avoid the failure: defaults still have to be read back, and
  // the model asks for the last insert id before doing so.
  pic.ID = 5;
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  EXPECT_TRUE(pic.Upsert(ctx_, fake_, Columns::None(), Columns::Infer()) == Package::ErrSyncFail());
  EXPECT_EQ(Peer::UpsertCache().size(), 0u);

  // Every defaulted field set: nothing is read back, the id is never asked for.
  ZVChatroomHeadpic full = NewPic();
  full.ID = 7;
  full.UID = 0;  // present 0 is set
  full.Times = full.Timee = full.Dateline = 1;
  // An optional holding 0 counts as set, unlike the plain ID, where 0 means no key. So all eight
  // columns go into the insert.
  full.Deleted = 0;
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  ASSERT_THAT(full.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls().back().query,
            "INSERT INTO `zv_chatroom_headpic` "
            "(`id`,`uid`,`icon`,`d_icon`,`times`,`timee`,`deleted`,`dateline`) VALUES "
            "(?,?,?,?,?,?,?,?)");
  // Argument 1 is uid: the explicit 0 is sent to the database instead of being replaced by the
  // column default.
  EXPECT_EQ(fake_.calls().back().args[1], Value(int64_t{0}));
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  ASSERT_THAT(full.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(full.ID, 7);
}

TEST_F(ZVChatroomHeadpicTest, UpsertStatementsAndReadBack) {
  ZVChatroomHeadpic pic = NewPic();
  pic.ID = 5;
  fake_.PushExec(ExecResult(5, 1));
  fake_.PushRows(DefaultsRow());
  ASSERT_THAT(pic.Upsert(ctx_, fake_, Columns::Whitelist({"uid", "icon"}), Columns::Infer()),
              IsOk());
  // The whitelist shapes only the UPDATE clause; its columns add no arguments, because VALUES()
  // refers back to the insert.
  ExpectCall(fake_.calls()[0], true, kUpsertWhitelist, Args{int64_t{5}, "a.png", nullptr});
  ExpectCall(fake_.calls()[1], false, kInsertReadBack, Args{int64_t{5}});
  EXPECT_EQ(pic.Times, 12);

  // A conflict that changes nothing reports id 0: the key stays and the
  // read-back goes by it.
  pic = NewPic();
  pic.ID = 5;
  fake_.PushExec(ExecResult(0, 0));
  fake_.PushRows(DefaultsRow());
  ASSERT_THAT(pic.Upsert(ctx_, fake_, Columns::None(), Columns::Infer()), IsOk());
  ExpectCall(fake_.calls()[2], true, kUpsertIgnore, Args{int64_t{5}, "a.png", nullptr});
  ExpectCall(fake_.calls()[3], false, kInsertReadBack, Args{int64_t{5}});
  EXPECT_EQ(pic.ID, 5);

  // The key three points apart: update set, insert set, set defaults, set uniques.
  EXPECT_EQ(Sorted(Peer::UpsertCache().Keys()),
            (std::vector<std::string>{"0.1.id.id", "2uidicon.1.id.id"}));
}

TEST_F(ZVChatroomHeadpicTest, UpsertRefusals) {
  ZVChatroomHeadpic pic = NewPic();
  // ID is 0 here, so no unique column holds a value that could conflict, and the upsert is refused
  // before any SQL is sent.
  EXPECT_EQ(pic.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  pic.ID = 5;
  // An empty whitelist is not the same as Columns::None(): it asks for an update but names nothing
  // to update, which is an error and not an INSERT IGNORE.
  EXPECT_EQ(pic.Upsert(ctx_, fake_, Columns::Whitelist({}), Columns::Infer()).Text(),
            "zorvan: unable to upsert zv_chatroom_headpic, could not build update column list");
  EXPECT_EQ(Model::Upsert(ctx_, fake_, nullptr, Columns::Infer(), Columns::Infer()).Text(),
            "zorvan: no zv_chatroom_headpic provided for upsert");
  EXPECT_TRUE(fake_.calls().empty());

  fake_.PushError(Error::New("down"));
  EXPECT_EQ(pic.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()).Text(),
            "zorvan: unable to upsert for zv_chatroom_headpic: down");
  fake_.PushExec(ExecResult(0, 1));
  // The insert succeeds but its read-back finds no row. The error text gains a prefix, while
  // Cause() still yields ErrNoRows() for callers that test for it.
  fake_.PushRows(MakeRows({"uid"}, {}));
  Error missing = pic.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer());
  EXPECT_EQ(missing.Text(), "zorvan: unable to populate default values for zv_chatroom_headpic: " +
                                ErrNoRows().Text());
  EXPECT_THAT(missing.Cause(), IsError(ErrNoRows()));
  EXPECT_EQ(Peer::UpsertCache().size(), 0u);
}

TEST_F(ZVChatroomHeadpicTest, UpdateSetsEveryColumnButTheKey) {
  ZVChatroomHeadpic pic = NewPic();
  pic.ID = 5;
  pic.UID = 3;
  pic.Deleted = 1;
  fake_.PushExec(ExecResult(0, 1));
  auto rows = pic.Update(ctx_, fake_, Columns::Infer());
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 1);
  // An inferred update writes absent optionals as null, so d_icon, times, timee and dateline are
  // overwritten. Updating a partly loaded row this way would clear columns that were never read.
  ExpectCall(fake_.calls()[0], true, kUpdateInferred,
             Args{int64_t{3}, "a.png", nullptr, nullptr, nullptr, int64_t{1}, nullptr, int64_t{5}});

  fake_.PushExec(ExecResult(0, 0));
  // A whitelist may name the key; id is then bound twice, once in SET and once in WHERE. Zero
  // affected rows is a normal result, not an error.
  ASSERT_EQ(pic.Update(ctx_, fake_, Columns::Whitelist({"icon", "id"})).value(), 0);
  ExpectCall(fake_.calls()[1], true,
             "UPDATE `zv_chatroom_headpic` SET `icon`=?,`id`=? WHERE `id`=?",
             Args{"a.png", int64_t{5}, int64_t{5}});
  EXPECT_EQ(Sorted(Peer::UpdateCache().Keys()), (std::vector<std::string>{"1", "2iconid"}));

  EXPECT_EQ(pic.Update(ctx_, fake_, Columns::None()).error().Text(),
            "zorvan: unable to update zv_chatroom_headpic, could not build whitelist");
  fake_.PushError(Error::New("down"));
  EXPECT_EQ(pic.Update(ctx_, fake_, Columns::Blacklist({"uid"})).error().Text(),
            "zorvan: unable to update zv_chatroom_headpic row: down");
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("no count")));
  EXPECT_EQ(pic.Update(ctx_, fake_, Columns::Blacklist({"uid"})).error().Text(),
            "zorvan: failed to get rows affected by update for zv_chatroom_headpic: no count");
  // Two plans for the two updates that succeeded. The blacklist plan is absent because both of its
  // calls failed, and the four recorded calls show that Columns::None() was refused before
  // reaching the executor.
  EXPECT_EQ(Peer::UpdateCache().size(), 2u);
  EXPECT_EQ(fake_.calls().size(), 4u);
}

TEST_F(ZVChatroomHeadpicTest, FindDeleteAndReload) {
  // std::nullopt stands for SQL NULL and must arrive as an empty optional, not as 0.
  fake_.PushRows(MakeRows({"id", "uid", "icon"}, {{"5", std::nullopt, "x.png"}}));
  auto found = FindZVChatroomHeadpic(ctx_, fake_, 5);
  ASSERT_THAT(found, IsOk());
  ExpectCall(fake_.calls()[0], false, "select * from `zv_chatroom_headpic` where `id`=?",
             Args{int64_t{5}});
  EXPECT_FALSE((*found)->UID.has_value());
  EXPECT_EQ((*found)->Icon, "x.png");

  fake_.PushRows(MakeRows({"icon", "deleted"}, {{"y.png", "0"}}));
  auto some = FindZVChatroomHeadpic(ctx_, fake_, 5, {"icon", "deleted"});
  ASSERT_THAT(some, IsOk());
  ExpectCall(fake_.calls()[1], false,
             "select `icon`,`deleted` from `zv_chatroom_headpic` where `id`=?", Args{int64_t{5}});
  EXPECT_EQ((*some)->Deleted, int8_t{0});
  // Columns that were not selected keep their initial value, so a row found without its id has ID
  // 0 and cannot serve as a key for later writes.
  EXPECT_EQ((*some)->ID, 0);

  fake_.PushRows(MakeRows({"id"}, {}));
  EXPECT_THAT(FindZVChatroomHeadpic(ctx_, fake_, 6), IsError(ErrNoRows()));
  fake_.PushError(Error::New("down"));
  EXPECT_EQ(FindZVChatroomHeadpic(ctx_, fake_, 6).error().Text(),
            "zorvan: unable to select from zv_chatroom_headpic: bind failed to execute query: "
            "down");

  ZVChatroomHeadpic pic = NewPic();
  pic.ID = 5;
  fake_.PushExec(ExecResult(0, 1));
  EXPECT_EQ(pic.Delete(ctx_, fake_).value(), 1);
  // Index 4, because the four finds before it were all recorded, including the one answered with
  // an error.
  ExpectCall(fake_.calls()[4], true, "DELETE FROM `zv_chatroom_headpic` WHERE `id`=?",
             Args{int64_t{5}});
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("no count")));
  EXPECT_EQ(pic.Delete(ctx_, fake_).error().Text(),
            "zorvan: failed to get rows affected by delete for zv_chatroom_headpic: no count");
  fake_.PushError(Error::New("down"));
  EXPECT_EQ(pic.Delete(ctx_, fake_).error().Text(),
            "zorvan: unable to delete from zv_chatroom_headpic: down");
  EXPECT_EQ(Model::Delete(ctx_, fake_, nullptr).error().Text(),
            "zorvan: no ZVChatroomHeadpic provided for delete");

  fake_.PushRows(MakeRows({"id", "icon"}, {{"5", "z.png"}}));
  ASSERT_THAT(pic.Reload(ctx_, fake_), IsOk());
  EXPECT_EQ(pic.Icon, "z.png");
  // A reload that finds no row must leave the fields as they were, local edits included.
  pic.Icon = "mine";
  fake_.PushRows(MakeRows({"id"}, {}));
  EXPECT_THAT(pic.Reload(ctx_, fake_), IsError(ErrNoRows()));
  EXPECT_EQ(pic.Icon, "mine");
}

TEST_F(ZVChatroomHeadpicTest, NamesThatAreNotColumnsAreRefused) {
  ZVChatroomHeadpic pic = NewPic();
  pic.ID = 5;
  EXPECT_EQ(FindZVChatroomHeadpic(ctx_, fake_, 5, {"icon", "null"}).error().Text(),
            "zorvan: unable to select from zv_chatroom_headpic: \"null\" is not a column of "
            "zv_chatroom_headpic");
  // Column names are placed in the SQL text between backticks, so this string would read as two
  // columns. Names are checked against the table's columns for every kind of column set used here.
  EXPECT_EQ(pic.Insert(ctx_, fake_, Columns::Whitelist({"icon`,`uid"})).Text(),
            "zorvan: unable to insert into zv_chatroom_headpic: \"icon`,`uid\" is not a column "
            "of zv_chatroom_headpic");
  EXPECT_EQ(pic.Update(ctx_, fake_, Columns::Greylist({"*"})).error().Text(),
            "zorvan: unable to update zv_chatroom_headpic: \"*\" is not a column of "
            "zv_chatroom_headpic");
  EXPECT_EQ(pic.Upsert(ctx_, fake_, Columns::Whitelist({"uid = 1, icon"}), Columns::Infer()).Text(),
            "zorvan: unable to upsert for zv_chatroom_headpic: \"uid = 1, icon\" is not a column "
            "of zv_chatroom_headpic");
  // Each of the four refusals happens before a statement is sent.
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(ZVChatroomHeadpicTest, FailedCallStoresNoPlanAndTheNextBuildsIt) {
  ZVChatroomHeadpic pic = NewPic();
  fake_.PushError(Error::New("down"));
  EXPECT_EQ(pic.Insert(ctx_, fake_, Columns::Infer()).Text(),
            "zorvan: unable to insert into zv_chatroom_headpic: down");
  fake_.PushExec(ExecResult(9, 1));
  fake_.PushRows(MakeRows({"id"}, {}));
  EXPECT_EQ(
      pic.Insert(ctx_, fake_, Columns::Infer()).Text(),
      "zorvan: unable to populate default values for zv_chatroom_headpic: " + ErrNoRows().Text());
  EXPECT_EQ(pic.ID, 9);  // stored before the read-back failed
  EXPECT_EQ(Peer::InsertCache().size(), 0u);
  EXPECT_EQ(Model::Insert(ctx_, fake_, nullptr, Columns::Infer()).Text(),
            "zorvan: no zv_chatroom_headpic provided for insertion");

  ZVChatroomHeadpic again = NewPic();
  fake_.PushExec(ExecResult(10, 1));
  fake_.PushRows(AllDefaultsRow("10"));
  ASSERT_THAT(again.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  // Index 3 follows the failed insert, the second insert and its empty read-back; the null row
  // sent nothing. The plan is stored only now, after a complete success.
  EXPECT_EQ(fake_.calls()[3].query, kInsertIcons);
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1"});
}

TEST_F(ZVChatroomHeadpicTest, DebugEchoGoesToTheContextWriter) {
  std::ostringstream out;
  Context debug = orm::quelm::WithDebugWriter(orm::quelm::WithDebug(ctx_, true), &out);
  ZVChatroomHeadpic pic = NewPic();
  fake_.PushExec(ExecResult(9, 1));
  fake_.PushRows(AllDefaultsRow("9"));
  ASSERT_THAT(pic.Insert(debug, fake_, Columns::Infer()), IsOk());
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(pic.Delete(debug, fake_), IsOk());
  fake_.PushRows(MakeRows({"id"}, {{"9"}}));
  ASSERT_THAT(FindZVChatroomHeadpic(debug, fake_, 9), IsOk());
  // Each statement is echoed on one line and its arguments on the next, in execution order, with
  // null shown as <nil>. The argument format differs by operation: insert and find print brackets,
  // the read-back and delete a bare value.
  EXPECT_EQ(out.str(), std::string(kInsertIcons) + "\n[a.png <nil>]\n" + kReadBackAll +
                           "\n9\nDELETE FROM `zv_chatroom_headpic` WHERE `id`=?\n9\n"
                           "select * from `zv_chatroom_headpic` where `id`=?\n[9]\n");

  // Off unless asked for.
  std::ostringstream quiet;
  // Setting a writer does not turn the echo on; the debug flag is a separate switch.
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(pic.Delete(orm::quelm::WithDebugWriter(ctx_, &quiet), fake_), IsOk());
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace mallsvc::common::user::models::zorvan
