// The template's optional operations and variants, on tables of a test
// package (the mall tables are tested beside their files).
#include "orm/table/table_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orm/quelm/fake_executor.h"
#include "orm/quelm/fake_executor_testing.h"
#include "orm/queries/qm/qm.h"
#include "orm/table/test_package.h"
#include "testing/matchers.h"

namespace mallsvc::orm::table {
namespace {

using quelm::Columns;
using quelm::ErrNoRows;
using quelm::ExecResult;
using quelm::FakeExecutor;
using quelm::MakeRows;
using quelm::Value;
using quelm::testing::ExpectCall;
using testenv::IsError;
using testenv::IsOk;
using Args = std::vector<Value>;

// Generated key, every optional operation.
struct ItemTable;
struct Item : Row<Item, ItemTable> {
  uint64_t ID = 0;
  std::string Name;
  int64_t CreatedAt = 0;
  int16_t Score = 0;
};
struct ItemTable {
  using Record = Item;
  using Package = testing::TestPackage;
  static constexpr std::string_view kTable = "item";
  static constexpr std::string_view kRecord = "Item";
  static constexpr auto kColumns = std::make_tuple(
      Column{"id", &Item::ID, kDefault}, Column{"name", &Item::Name},
      Column{"created_at", &Item::CreatedAt}, Column{"score", &Item::Score, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
  static constexpr Ops kOps{.one = true, .count = true, .slice = true};
};
using ItemModel = TableModel<ItemTable>;

// Caller key and the created-at update form.
struct AccountTable;
struct Account : Row<Account, AccountTable> {
  uint64_t UID = 0;
  int64_t CreatedAt = 0;
  std::string Nick;
  uint8_t Level = 0;
};
struct AccountTable {
  using Record = Account;
  using Package = testing::TestPackage;
  static constexpr std::string_view kTable = "account";
  static constexpr std::string_view kRecord = "Account";
  static constexpr auto kColumns =
      std::make_tuple(Column{"uid", &Account::UID}, Column{"created_at", &Account::CreatedAt},
                      Column{"nick", &Account::Nick}, Column{"level", &Account::Level, kDefault});
  static constexpr std::string_view kKey = "uid";
  static constexpr std::array<std::string_view, 1> kUnique{"uid"};
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
  static constexpr UpdateForm kUpdateForm = UpdateForm::kCreatedAt;
};
using AccountModel = TableModel<AccountTable>;

// Created-at form with no other non-key column.
struct StampTable;
struct Stamp : Row<Stamp, StampTable> {
  uint64_t ID = 0;
  int64_t CreatedAt = 0;
};
struct StampTable {
  using Record = Stamp;
  using Package = testing::TestPackage;
  static constexpr std::string_view kTable = "stamp";
  static constexpr std::string_view kRecord = "Stamp";
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &Stamp::ID, kDefault}, Column{"created_at", &Stamp::CreatedAt});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
  static constexpr UpdateForm kUpdateForm = UpdateForm::kCreatedAt;
};

RecordSlice<ItemTable> Items(std::vector<uint64_t> ids) {
  RecordSlice<ItemTable> list;
  for (uint64_t id : ids) {
    auto item = std::make_unique<Item>();
    item->ID = id;
    item->Name = "n" + std::to_string(id);
    list.push_back(std::move(item));
  }
  return list;
}

class TableModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TableModelTestPeer<ItemTable>::Reset();
    TableModelTestPeer<AccountTable>::Reset();
  }
  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

TEST_F(TableModelTest, OneLimitsToOneRow) {
  fake_.PushRows(MakeRows({"id", "name"}, {{"4", "a"}}));
  auto q = ItemModel::NewQuery({queries::qm::Where("`item`.`name` = ?", "a")});
  auto item = q.One(ctx_, fake_);
  ASSERT_THAT(item, IsOk());
  EXPECT_EQ((*item)->ID, 4u);
  ExpectCall(fake_.calls()[0], false, "SELECT * FROM `item` WHERE (`item`.`name` = ?) LIMIT 1;",
             Args{"a"});

  fake_.PushRows(MakeRows({"id"}, {}));
  auto none = ItemModel::NewQuery().One(ctx_, fake_);
  EXPECT_THAT(none, IsError(ErrNoRows()));

  fake_.PushError(Error::New("x"));
  EXPECT_EQ(ItemModel::NewQuery().One(ctx_, fake_).error().Text(),
            "test: failed to execute a one query for item: bind failed to execute query: x");
}

TEST_F(TableModelTest, CountReplacesSelectedColumns) {
  fake_.PushRows(MakeRows({"COUNT(*)"}, {{"3"}}));
  auto q = ItemModel::NewQuery({queries::qm::Select("name"), queries::qm::Where("score > ?", 1)});
  auto n = q.Count(ctx_, fake_);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 3);
  ExpectCall(fake_.calls()[0], false, "SELECT COUNT(*) FROM `item` WHERE (score > ?);",
             Args{int64_t{1}});

  fake_.PushError(Error::New("x"));
  EXPECT_EQ(ItemModel::NewQuery().Count(ctx_, fake_).error().Text(),
            "test: failed to count item rows: x");
}

TEST_F(TableModelTest, UpdateAllSetsColumnsOnEveryKey) {
  RecordSlice<ItemTable> empty;
  EXPECT_EQ(empty.UpdateAll(ctx_, fake_, M{}).value(), 0);

  RecordSlice<ItemTable> two = Items({3, 9});
  EXPECT_EQ(two.UpdateAll(ctx_, fake_, M{}).error().Text(),
            "test: update all requires at least one column argument");
  EXPECT_EQ(two.UpdateAll(ctx_, fake_, M{{"name", "x"}, {"name`=1 -- ", "y"}}).error().Text(),
            "test: unable to update all in item slice: \"name`=1 -- \" is not a column of item");
  EXPECT_TRUE(fake_.calls().empty());

  fake_.PushExec(ExecResult(0, 2));
  auto rows = two.UpdateAll(ctx_, fake_, M{{"score", int64_t{5}}, {"name", "x"}});
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 2);
  ExpectCall(fake_.calls()[0], true,
             "UPDATE `item` SET `name`=?,`score`=? WHERE (`id`=?) OR (`id`=?)",
             Args{"x", int64_t{5}, uint64_t{3}, uint64_t{9}});
  EXPECT_EQ(two[0]->Name, "n3");

  fake_.PushError(Error::New("x"));
  EXPECT_EQ(two.UpdateAll(ctx_, fake_, M{{"name", "x"}}).error().Text(),
            "test: unable to update all in item slice: x");
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("y")));
  EXPECT_EQ(two.UpdateAll(ctx_, fake_, M{{"name", "x"}}).error().Text(),
            "test: unable to retrieve rows affected all in update all item: y");
}

TEST_F(TableModelTest, DeleteAllRunsHooksPerRecord) {
  RecordSlice<ItemTable> empty;
  EXPECT_EQ(empty.DeleteAll(ctx_, fake_).value(), 0);
  EXPECT_TRUE(fake_.calls().empty());

  std::vector<uint64_t> before;
  TableModelTestPeer<ItemTable>::Hooks(HookPoint::kBeforeDelete)
      .push_back([&](const Context&, quelm::ContextExecutor&, Item* item) {
        before.push_back(item->ID);
        return Error();
      });
  RecordSlice<ItemTable> three = Items({1, 2, 3});
  fake_.PushExec(ExecResult(0, 2));
  auto rows = three.DeleteAll(ctx_, fake_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 2);
  EXPECT_EQ(before, (std::vector<uint64_t>{1, 2, 3}));
  ExpectCall(fake_.calls()[0], true, "DELETE FROM `item` WHERE (`id`=?) OR (`id`=?) OR (`id`=?)",
             Args{uint64_t{1}, uint64_t{2}, uint64_t{3}});

  fake_.PushError(Error::New("x"));
  EXPECT_EQ(three.DeleteAll(ctx_, fake_).error().Text(),
            "test: unable to delete all from item slice: x");
  fake_.PushExec(ExecResult::Failing(Error(), Error::New("y")));
  EXPECT_EQ(three.DeleteAll(ctx_, fake_).error().Text(),
            "test: failed to get rows affected by deleteall for item: y");

  TableModelTestPeer<ItemTable>::Hooks(HookPoint::kAfterDelete)
      .push_back(
          [](const Context&, quelm::ContextExecutor&, Item*) { return Error::New("after"); });
  fake_.PushExec(ExecResult(0, 3));
  EXPECT_EQ(three.DeleteAll(ctx_, fake_).error().Text(), "after");
}

TEST_F(TableModelTest, ReloadAllReplacesTheList) {
  RecordSlice<ItemTable> empty;
  EXPECT_THAT(empty.ReloadAll(ctx_, fake_), IsOk());
  EXPECT_TRUE(fake_.calls().empty());

  RecordSlice<ItemTable> list = Items({3, 9, 3});
  fake_.PushRows(MakeRows({"id", "name"}, {{"3", "fresh"}}));
  ASSERT_THAT(list.ReloadAll(ctx_, fake_), IsOk());
  ExpectCall(fake_.calls()[0], false,
             "SELECT `item`.* FROM `item` WHERE (`id`=?) OR (`id`=?) OR (`id`=?)",
             Args{uint64_t{3}, uint64_t{9}, uint64_t{3}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Name, "fresh");

  fake_.PushError(Error::New("x"));
  EXPECT_EQ(list.ReloadAll(ctx_, fake_).Text(),
            "test: unable to reload all in ItemSlice: bind failed to execute query: x");
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(TableModelTest, CallerKeyReadsBackByTheKeyItHolds) {
  Account acc;
  acc.UID = 42;
  acc.Nick = "n";
  // An unreadable last insert id is never asked for.
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  fake_.PushRows(MakeRows({"level"}, {{"3"}}));
  ASSERT_THAT(acc.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  ExpectCall(fake_.calls()[0], true,
             "INSERT INTO `account` (`uid`,`created_at`,`nick`) VALUES (?,?,?)",
             Args{uint64_t{42}, int64_t{0}, "n"});
  ExpectCall(fake_.calls()[1], false, "SELECT `level` FROM `account` WHERE `uid`=?",
             Args{uint64_t{42}});
  EXPECT_EQ(acc.UID, 42u);
  EXPECT_EQ(acc.Level, 3);

  acc.Level = 0;
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  fake_.PushRows(MakeRows({"level"}, {{"4"}}));
  ASSERT_THAT(acc.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  ExpectCall(fake_.calls()[3], false, "SELECT `level` FROM `account` WHERE `uid`=?",
             Args{uint64_t{42}});
  EXPECT_EQ(acc.Level, 4);
}

TEST_F(TableModelTest, CreatedAtFormKeepsCreatedAtOutOfInferredUpdates) {
  Account acc;
  acc.UID = 42;
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(acc.Update(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[0].query, "UPDATE `account` SET `nick`=?,`level`=? WHERE `uid`=?");

  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(acc.Update(ctx_, fake_, Columns::Greylist({"created_at"})), IsOk());
  EXPECT_EQ(fake_.calls()[1].query, "UPDATE `account` SET `nick`=?,`level`=? WHERE `uid`=?");

  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(acc.Update(ctx_, fake_, Columns::Whitelist({"created_at"})), IsOk());
  EXPECT_EQ(fake_.calls()[2].query, "UPDATE `account` SET `created_at`=? WHERE `uid`=?");

  Stamp stamp;
  stamp.ID = 1;
  EXPECT_EQ(stamp.Update(ctx_, fake_, Columns::Infer()).error().Text(),
            "test: unable to update stamp, could not build whitelist");
  EXPECT_EQ(fake_.calls().size(), 3u);
}

TEST_F(TableModelTest, NamesThatAreNotColumnsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<Error(Item*)> call;
    std::string want;
  };
  const std::string bad = "name`=1 -- ";
  const Case cases[] = {
      {"find",
       [&](Item*) {
         return ItemModel::Find(ctx_, fake_, 1, {"name", bad}).error();
       },
       "test: unable to select from item: \"name`=1 -- \" is not a column of item"},
      {"find star", [&](Item*) { return ItemModel::Find(ctx_, fake_, 1, {"*"}).error(); },
       "test: unable to select from item: \"*\" is not a column of item"},
      {"insert whitelist",
       [&](Item* o) { return o->Insert(ctx_, fake_, Columns::Whitelist({"null"})); },
       "test: unable to insert into item: \"null\" is not a column of item"},
      {"insert blacklist",
       [&](Item* o) { return o->Insert(ctx_, fake_, Columns::Blacklist({"?"})); },
       "test: unable to insert into item: \"?\" is not a column of item"},
      {"update greylist",
       [&](Item* o) { return o->Update(ctx_, fake_, Columns::Greylist({bad})).error(); },
       "test: unable to update item: \"name`=1 -- \" is not a column of item"},
      {"upsert update set",
       [&](Item* o) {
         return o->Upsert(ctx_, fake_, Columns::Whitelist({"name", bad}), Columns::Infer());
       },
       "test: unable to upsert for item: \"name`=1 -- \" is not a column of item"},
      {"upsert insert set",
       [&](Item* o) {
         return o->Upsert(ctx_, fake_, Columns::None(), Columns::Greylist({"name", "id.x"}));
       },
       "test: unable to upsert for item: \"id.x\" is not a column of item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item;
    item.ID = 3;
    EXPECT_EQ(c.call(&item).Text(), c.want);
  }
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_EQ(TableModelTestPeer<ItemTable>::InsertCache().size(), 0u);
  EXPECT_EQ(TableModelTestPeer<ItemTable>::UpdateCache().size(), 0u);
  EXPECT_EQ(TableModelTestPeer<ItemTable>::UpsertCache().size(), 0u);

  // Real names, the key included, pass.
  fake_.PushRows(MakeRows({"id", "name"}, {{"3", "a"}}));
  ASSERT_THAT(ItemModel::Find(ctx_, fake_, 3, {"id", "name"}), IsOk());
  EXPECT_EQ(fake_.calls()[0].query, "select `id`,`name` from `item` where `id`=?");
}

TEST_F(TableModelTest, PlanCachesAreIndependentPerTable) {
  Account acc;
  acc.UID = 1;
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(acc.Update(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(TableModelTestPeer<AccountTable>::UpdateCache().size(), 1u);
  EXPECT_EQ(TableModelTestPeer<ItemTable>::UpdateCache().size(), 0u);
}

}  // namespace
}  // namespace mallsvc::orm::table
