// The package template: pieces made from the word, the package switches, the
// table list and the descriptor checks.
#include "orm/table/package.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orm/quelm/fake_executor.h"
#include "orm/queries/builder.h"
#include "orm/table/test_package.h"
#include "testing/matchers.h"

namespace mallsvc::orm::table {
namespace {

using quelm::Columns;
using quelm::ExecResult;
using quelm::FakeExecutor;
using quelm::MakeRows;
using quelm::Value;
using testenv::IsOk;
using Args = std::vector<Value>;

// A second package with the test package's word, and a wallet-like package
// without `NewQuery` whose tables update in the created-at form.
struct TwinPackage final : ModelPackage<TwinPackage, "test"> {};
// PurseTable takes the created-at form from this switch and LedgerTable overrides it, so one
// package exercises both update forms.
struct WalletPackage final
    : ModelPackage<WalletPackage, "quava",
                   PackageOptions{.new_query = false, .update_form = UpdateForm::kCreatedAt}> {};

// No query type at all.
struct PurseTable;
// Row and descriptor name each other, so the descriptor is declared first and defined later: its
// column list takes pointers to the row's members, which needs the row type complete.
struct Purse : Row<Purse, PurseTable> {
  uint64_t UID = 0;
  int64_t CreatedAt = 0;
  int64_t Balance = 0;
};
struct PurseTable : Table<Purse, WalletPackage> {
  static constexpr std::string_view kTable = "purse";
  static constexpr std::string_view kRecord = "Purse";
  // Only balance carries kDefault. An inferred insert of a purse with a zero balance therefore
  // leaves that column to the database and reads it back, while uid and created_at are sent
  // whatever their value.
  static constexpr auto kColumns =
      std::make_tuple(Column{"uid", &T::UID}, Column{"created_at", &T::CreatedAt},
                      Column{"balance", &T::Balance, kDefault});
  static constexpr std::string_view kKey = "uid";
  // The caller supplies uid, so an insert sends it and the read-back can select by it without an
  // id from the database.
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

// The same package, the plain update form for this table.
struct LedgerTable;
struct Ledger : Row<Ledger, LedgerTable> {
  uint64_t ID = 0;
  int64_t CreatedAt = 0;
};
struct LedgerTable : Table<Ledger, WalletPackage> {
  static constexpr std::string_view kTable = "ledger";
  static constexpr std::string_view kRecord = "Ledger";
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &T::ID, kDefault}, Column{"created_at", &T::CreatedAt});
  static constexpr std::string_view kKey = "id";
  // A form named by the table wins over the package's, which would otherwise be kCreatedAt here.
  static constexpr UpdateForm kUpdateForm = UpdateForm::kPlain;
};

// A query type with `One` only, and a second unique column.
struct LineTable;
struct Line : Row<Line, LineTable> {
  uint64_t ID = 0;
  uint64_t OrderID = 0;
  uint8_t Valid = 0;
};
struct LineTable : Table<Line, testing::TestPackage> {
  static constexpr std::string_view kTable = "line";
  static constexpr std::string_view kRecord = "Line";
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &T::ID, kDefault}, Column{"order_id", &T::OrderID},
                      Column{"valid", &T::Valid, kDefault});
  static constexpr std::string_view kKey = "id";
  // The key has to come first in this list. The second entry gives an upsert with a zero ID
  // another column to find its row by.
  static constexpr std::array<std::string_view, 2> kUnique{"id", "order_id"};
  // Switches off All on the query type and keeps One; the concepts below check both halves.
  static constexpr Ops kOps{.all = false, .one = true};
};
inline constexpr WhereSet<LineTable> LineWhere{};
inline constexpr QueryConstructor<LineTable> Lines{};
inline constexpr Finder<LineTable> FindLine{};

using TestTables = TableList<LineTable>;
using WalletTables = TableList<PurseTable, LedgerTable>;

// The call is only checked for validity and never run. A query type without the method makes the
// concept false instead of breaking the build, which lets a static_assert state that the method is
// absent.
template <typename Q>
concept HasAll = requires(Q q, const Context& ctx, quelm::ContextExecutor& e) {
  q.All(ctx, e);
};
template <typename Q>
concept HasOne = requires(Q q, const Context& ctx, quelm::ContextExecutor& e) {
  q.One(ctx, e);
};

static_assert(TestTables::kSize == 1 && WalletTables::kSize == 2);
static_assert(std::is_same_v<WalletTables::Package, WalletPackage>);
static_assert(!OpsOf<PurseTable>().query, "a package without NewQuery gives no query type");
// The three cases of choosing a form: taken from the package, overridden by the table, and named
// by neither the table nor an override.
static_assert(UpdateFormOf<PurseTable>() == UpdateForm::kCreatedAt);
static_assert(UpdateFormOf<LedgerTable>() == UpdateForm::kPlain);
static_assert(UpdateFormOf<LineTable>() == UpdateForm::kPlain);
static_assert(HasOne<Line::Query> && !HasAll<Line::Query>);
// The helper takes its value type from the member pointer, so a uint64_t column and a uint8_t
// column give different helper types.
static_assert(std::is_same_v<decltype(LineWhere[&Line::ID]), WhereHelper<uint64_t>>);
static_assert(std::is_same_v<decltype(LineWhere[&Line::Valid]), WhereHelper<uint8_t>>);
static_assert(LineWhere[&Line::Valid].field == "`line`.`valid`");

// The descriptor checks, on descriptors that fail them.
struct RepeatedNameTable : LineTable {
  // Hides the inherited list and leaves the rest of the descriptor intact. The two columns point
  // at different members, so only the repeated name can fail.
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &T::ID, kDefault}, Column{"id", &T::OrderID});
};
struct RepeatedMemberTable : LineTable {
  // The reverse case: the names differ, but both columns point at ID.
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &T::ID, kDefault}, Column{"order_id", &T::ID});
};
struct UnknownUniqueTable : LineTable {
  // Starts with the key as required, but the second entry names no column.
  static constexpr std::array<std::string_view, 2> kUnique{"id", "nope"};
};
struct KeyNotFirstTable : LineTable {
  // Both entries are real columns; only their order is wrong.
  static constexpr std::array<std::string_view, 2> kUnique{"order_id", "id"};
};
struct RepeatedUniqueTable : LineTable {
  // The key is first and exists, so the repetition alone must be rejected.
  static constexpr std::array<std::string_view, 2> kUnique{"id", "id"};
};
static_assert(ColumnNamesAreDistinct<LineTable>() && !ColumnNamesAreDistinct<RepeatedNameTable>());
static_assert(ColumnMembersAreDistinct<LineTable>() &&
              !ColumnMembersAreDistinct<RepeatedMemberTable>());
// PurseTable declares no kUnique, and the check has to accept that too.
static_assert(UniqueColumnsAreValid<LineTable>() && UniqueColumnsAreValid<PurseTable>());
static_assert(!UniqueColumnsAreValid<UnknownUniqueTable>());
static_assert(!UniqueColumnsAreValid<KeyNotFirstTable>());
static_assert(!UniqueColumnsAreValid<RepeatedUniqueTable>());

TEST(ModelPackage, PiecesFromTheWord) {
  EXPECT_EQ(testing::TestPackage::kPrefix, "test: ");
  EXPECT_EQ(WalletPackage::kPrefix, "quava: ");
  EXPECT_EQ(WalletPackage::kWord, "quava");
  EXPECT_EQ(WalletPackage::ErrSyncFail().Text(), "quava: failed to synchronize data after insert");
  // One value per package, even for two packages with one word.
  EXPECT_TRUE(TwinPackage::ErrSyncFail() == TwinPackage::ErrSyncFail());
  // The texts match but the errors differ, so comparison does not go by text. A caller has to
  // compare with the error of the package that ran the insert.
  EXPECT_EQ(TwinPackage::ErrSyncFail().Text(), testing::TestPackage::ErrSyncFail().Text());
  EXPECT_FALSE(TwinPackage::ErrSyncFail() == testing::TestPackage::ErrSyncFail());

  // The digit is the kind of the column set, followed by its columns. The empty second list adds
  // nothing, not even a dot.
  EXPECT_EQ(testing::TestPackage::makeCacheKey(Columns::Whitelist({"valid"}), {}), "2valid");
  // With no columns to update, the statement becomes INSERT IGNORE. The table name arrives already
  // quoted and must not be quoted twice.
  EXPECT_EQ(
      testing::TestPackage::buildUpsertQueryMySQL(testing::TestPackage::dialect, "`t`", {}, {"id"}),
      "INSERT IGNORE INTO `t` (`id`) VALUES (?)");

  queries::Query q = testing::TestPackage::NewQuery(
      {queries::qm::Select("id"), queries::qm::From("`line`"), queries::qm::Limit(2)});
  EXPECT_EQ(queries::BuildQuery(&q).sql, "SELECT `id` FROM `line` LIMIT 2;");
}

class PackageTablesTest : public ::testing::Test {
 protected:
  // The plan caches belong to the table models, not to the fixture, and outlive a test. Without
  // the reset, a plan stored by one test could be reused in the next and make the result depend on
  // test order. The fake executor needs no reset, as each test gets a new fixture object.
  void SetUp() override {
    TableModelTestPeer<LineTable>::Reset();
    TableModelTestPeer<PurseTable>::Reset();
    TableModelTestPeer<LedgerTable>::Reset();
  }
  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

TEST_F(PackageTablesTest, ListInitAndVisitInOrder) {
  WalletTables::Init();
  std::vector<std::string> seen;
  // The descriptor is passed as a template argument, not as a value, hence the explicit template
  // parameter list on the lambda.
  WalletTables::ForEach([&]<typename D>() { seen.emplace_back(D::kTable); });
  EXPECT_EQ(seen, (std::vector<std::string>{"purse", "ledger"}));
  // The mapping holds column positions: uid is the first column, so its index is 0. Init sets this
  // up but plans no insert, so the insert cache is still empty.
  EXPECT_EQ(Purse::Model::PrimaryKeyMapping(), std::vector<int>{0});
  EXPECT_EQ(TableModelTestPeer<PurseTable>::InsertCache().size(), 0u);
}

TEST_F(PackageTablesTest, TableWithoutQueryTypeWritesAndFinds) {
  Purse purse;
  purse.UID = 9;
  purse.CreatedAt = 5;
  // Answers are queued before the call that consumes them, in the order in which the model sends
  // its statements.
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(purse.Update(ctx_, fake_, Columns::Infer()), IsOk());
  // The package's created-at form: an inferred update leaves created_at out.
  EXPECT_EQ(fake_.calls()[0].query, "UPDATE `purse` SET `balance`=? WHERE `uid`=?");

  Ledger ledger;
  ledger.ID = 3;
  fake_.PushExec(ExecResult(0, 1));
  ASSERT_THAT(ledger.Update(ctx_, fake_, Columns::Infer()), IsOk());
  // Same package, but the plain form keeps created_at in the SET list. The key appears only in the
  // WHERE clause.
  EXPECT_EQ(fake_.calls()[1].query, "UPDATE `ledger` SET `created_at`=? WHERE `id`=?");

  // One insert needs two answers: the result of the INSERT, then the row for reading back balance,
  // which was zero and so left out of the statement.
  fake_.PushExec(ExecResult(0, 1));
  fake_.PushRows(MakeRows({"balance"}, {{"0"}}));
  ASSERT_THAT(purse.Insert(ctx_, fake_, Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[2].query, "INSERT INTO `purse` (`uid`,`created_at`) VALUES (?,?)");
  EXPECT_EQ(fake_.calls()[3].query, "SELECT `balance` FROM `purse` WHERE `uid`=?");

  // The result carries an error in place of the new id. With ID at 0 the model depends on that id
  // to complete the record, so the insert reports the package's sync error rather than the
  // original one.
  fake_.PushExec(ExecResult::Failing(Error::New("no id"), Error()));
  ledger.ID = 0;
  Error sync = ledger.Insert(ctx_, fake_, Columns::Infer());
  EXPECT_TRUE(sync == WalletPackage::ErrSyncFail()) << sync.Text();
}

TEST_F(PackageTablesTest, OneOnlyQueryTypeAndSecondUniqueColumn) {
  fake_.PushRows(MakeRows({"id", "order_id", "valid"}, {{"4", "8", "1"}}));
  auto line = Lines({LineWhere[&Line::Valid].EQ(1)}).One(ctx_, fake_);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ((*line)->OrderID, 8u);
  // One adds the LIMIT 1 itself; the caller gave only the condition.
  EXPECT_EQ(fake_.calls()[0].query, "SELECT * FROM `line` WHERE (`line`.`valid` = ?) LIMIT 1;");

  // The finder wraps the executor's error, putting the package prefix and the table name in front
  // and keeping the original text at the end.
  fake_.PushError(Error::New("gone"));
  EXPECT_EQ(FindLine(ctx_, fake_, 4).error().Text(),
            "test: unable to select from line: bind failed to execute query: gone");

  // Upsert conflicts on the second unique column when the key is 0.
  Line by_order;
  by_order.OrderID = 8;
  fake_.PushExec(ExecResult(0, 1));
  // ID and Valid are zero and have defaults, so the INSERT omits them and the second answer
  // supplies them.
  fake_.PushRows(MakeRows({"id", "valid"}, {{"4", "1"}}));
  ASSERT_THAT(by_order.Upsert(ctx_, fake_, Columns::Infer(), Columns::Infer()), IsOk());
  EXPECT_EQ(fake_.calls()[2].query,
            "INSERT INTO `line` (`order_id`) VALUES (?) ON DUPLICATE KEY UPDATE `order_id` = "
            "VALUES(`order_id`),`valid` = VALUES(`valid`)");
  // The id is still unknown at this point, so the read-back selects by order_id and fills in the
  // key from the row.
  EXPECT_EQ(fake_.calls()[3].query, "SELECT `id`,`valid` FROM `line` WHERE `order_id`=?");
  EXPECT_EQ(by_order.ID, 4u);
}

}  // namespace
}  // namespace mallsvc::orm::table
