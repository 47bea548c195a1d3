#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/fake_executor.h"
#include "orm/queries/bind.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/qmhelper/qmhelper.h"
#include "orm/types/decimal.h"
#include "util/testing/servers.h"

namespace mallsvc::orm::drivers {
namespace {

using quelm::Value;
using queries::Column;
using queries::Query;
using util::mysql_util::OpenPool;
using util::mysql_util::Pool;

constexpr const char* kScratchDb = "orm_db_test";

std::shared_ptr<Pool> MustOpen(const std::string& dsn) {
  Result<std::shared_ptr<Pool>> pool = OpenPool(dsn);
  if (!pool.ok()) throw std::runtime_error(pool.error().Text());
  return *pool;
}

// Runs `sql` and fails the test on an error.
void MustExec(quelm::ContextExecutor& db, const std::string& sql, std::vector<Value> args = {}) {
  Result<quelm::ExecResult> r = db.ExecContext(Context::Background(), sql, args);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().Text();
}

// One row of the scratch table `kinds`.
struct KindsTable;
struct Kinds {
  using Descriptor = KindsTable;
  int64_t id = 0;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  types::Decimal dec;
  std::string txt;
  std::string blob;
  std::optional<int64_t> n_int;
  std::optional<std::string> n_txt;
  types::NullDecimal n_dec;
};
struct KindsTable {
  using Record = Kinds;
  static constexpr auto kColumns = std::make_tuple(
      Column{"id", &Kinds::id, true}, Column{"i8", &Kinds::i8}, Column{"u8", &Kinds::u8},
      Column{"i16", &Kinds::i16}, Column{"u16", &Kinds::u16}, Column{"i32", &Kinds::i32},
      Column{"u32", &Kinds::u32}, Column{"i64", &Kinds::i64}, Column{"u64", &Kinds::u64},
      Column{"f64", &Kinds::f64}, Column{"amount", &Kinds::dec}, Column{"txt", &Kinds::txt},
      Column{"bin", &Kinds::blob}, Column{"n_int", &Kinds::n_int}, Column{"n_txt", &Kinds::n_txt},
      Column{"n_dec", &Kinds::n_dec});
};

struct OrderTable;
struct Order {
  using Descriptor = OrderTable;
  uint64_t id = 0;
  uint64_t cid = 0;
  uint64_t join_num = 0;
};
struct OrderTable {
  using Record = Order;
  static constexpr auto kColumns =
      std::make_tuple(Column{"id", &Order::id, true}, Column{"cid", &Order::cid},
                      Column{"join_num", &Order::join_num});
};

// A record whose field cannot hold NULL.
struct Plain {
  std::string n_txt;
};
struct PlainTable {
  using Record = Plain;
  static constexpr auto kColumns = std::make_tuple(Column{"n_txt", &Plain::n_txt});
};

class MysqlExecutorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto admin = MustOpen(testenv::MysqlDsn("zorvan"));
    MysqlExecutor db(admin);
    MustExec(db, std::string("CREATE DATABASE IF NOT EXISTS `") + kScratchDb +
                     "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  }

  void SetUp() override {
    pool_ = MustOpen(testenv::MysqlDsn(kScratchDb));
    db_ = std::make_unique<MysqlExecutor>(pool_);
    MustExec(*db_, "DROP TABLE IF EXISTS kinds");
    MustExec(*db_,
             "CREATE TABLE kinds (id BIGINT AUTO_INCREMENT PRIMARY KEY, i8 TINYINT NOT NULL, "
             "u8 TINYINT UNSIGNED NOT NULL, i16 SMALLINT NOT NULL, u16 SMALLINT UNSIGNED NOT NULL, "
             "i32 INT NOT NULL, u32 INT UNSIGNED NOT NULL, i64 BIGINT NOT NULL, "
             "u64 BIGINT UNSIGNED NOT NULL, f64 DOUBLE NOT NULL, amount DECIMAL(30,4) NOT NULL, "
             "txt VARCHAR(255) NOT NULL, bin LONGBLOB NOT NULL, n_int BIGINT NULL, "
             "n_txt VARCHAR(64) NULL, n_dec DECIMAL(10,6) NULL)");
    MustExec(*db_, "DROP TABLE IF EXISTS orders");
    MustExec(*db_,
             "CREATE TABLE orders (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, "
             "cid BIGINT UNSIGNED NOT NULL, join_num INT UNSIGNED NOT NULL)");
  }

  Query NewQuery(std::initializer_list<queries::qm::QueryMod> mods) {
    Query q;
    queries::SetDialect(&q, &kMysqlDialect);
    queries::qm::Apply(&q, mods);
    return q;
  }

  // Inserts one row of kinds from `k` (id generated) and returns the id.
  int64_t Insert(const Kinds& k) {
    std::vector<int> paths;
    for (int i = 1; i < 16; ++i) paths.push_back(i);
    std::vector<Value> args = queries::ValuesFromMapping(k, paths);
    Result<quelm::ExecResult> r = db_->ExecContext(
        ctx_,
        "INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,bin,n_int,n_txt,n_dec) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        args);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok()) return 0;
    EXPECT_EQ(*r->RowsAffected(), 1);
    return *r->LastInsertId();
  }

  Kinds Find(int64_t id) {
    Kinds k;
    Query q = queries::Raw("select * from `kinds` where `id`=?", {id});
    Error err = queries::Bind(q, ctx_, *db_, &k);
    EXPECT_FALSE(err) << err.Text();
    return k;
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<MysqlExecutor> db_;
};

TEST_F(MysqlExecutorTest, EveryArgumentTypeRoundTrips) {
  Kinds lo;
  lo.i8 = std::numeric_limits<int8_t>::min();
  lo.u8 = 0;
  lo.i16 = std::numeric_limits<int16_t>::min();
  lo.i32 = std::numeric_limits<int32_t>::min();
  lo.i64 = std::numeric_limits<int64_t>::min();
  lo.u64 = 0;
  lo.f64 = -0.1;
  lo.dec = types::Decimal(*types::DecimalNumber::Parse("-12345678901234567890.1234"));
  lo.txt = "";
  lo.blob = std::string("\0\x01\xff", 3);

  Kinds hi;
  hi.i8 = std::numeric_limits<int8_t>::max();
  hi.u8 = std::numeric_limits<uint8_t>::max();
  hi.i16 = std::numeric_limits<int16_t>::max();
  hi.u16 = std::numeric_limits<uint16_t>::max();
  hi.i32 = std::numeric_limits<int32_t>::max();
  hi.u32 = std::numeric_limits<uint32_t>::max();
  hi.i64 = std::numeric_limits<int64_t>::max();
  hi.u64 = std::numeric_limits<uint64_t>::max();
  hi.f64 = 1e300;
  hi.dec = types::Decimal(*types::DecimalNumber::Parse("12.50"));
  hi.txt = std::string(255, 'x');
  hi.blob = std::string(100000, 'b');  // longer than any column buffer
  hi.n_int = 0;
  hi.n_txt = "";
  hi.n_dec = types::NullDecimal(*types::DecimalNumber::Parse("-121.473701"));

  for (const Kinds& want : {lo, hi}) {
    SCOPED_TRACE(want.i8);
    int64_t id = Insert(want);
    Kinds got = Find(id);
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.i8, want.i8);
    EXPECT_EQ(got.u8, want.u8);
    EXPECT_EQ(got.i16, want.i16);
    EXPECT_EQ(got.u16, want.u16);
    EXPECT_EQ(got.i32, want.i32);
    EXPECT_EQ(got.u32, want.u32);
    EXPECT_EQ(got.i64, want.i64);
    EXPECT_EQ(got.u64, want.u64);
    EXPECT_EQ(got.f64, want.f64);
    EXPECT_EQ(got.txt, want.txt);
    EXPECT_EQ(got.blob, want.blob);
    EXPECT_EQ(got.n_int, want.n_int);
    EXPECT_EQ(got.n_txt, want.n_txt);
    EXPECT_EQ(got.n_dec.String(), want.n_dec.String());
  }
  // DECIMAL text keeps the column's scale.
  EXPECT_EQ(Find(1).dec.String(), "-12345678901234567890.1234");
  EXPECT_EQ(Find(2).dec.String(), "12.5000");
  EXPECT_FALSE(Find(1).n_int.has_value());
  EXPECT_FALSE(Find(1).n_dec.has_number());
}

TEST_F(MysqlExecutorTest, ParametersComeBackAsTheyWereSent) {
  const std::vector<Value> args = {
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<uint64_t>::max()),
      Value(-2.5),
      Value(true),
      Value("中文 ภาษาไทย 😀"),
      Value::Bytes(std::string("a\0b\xff", 4)),
      Value(),
  };
  std::string sql = "SELECT ?";
  for (size_t i = 1; i < args.size(); ++i) sql += ", ?";
  Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, args);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_TRUE(rows->Next());
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  int64_t b = 0;
  std::string text, bytes;
  std::optional<std::string> null = "x";
  ASSERT_FALSE(rows->Scan(&i64, &u64, &d, &b, &text, &bytes, &null));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(text, "中文 ภาษาไทย 😀");
  EXPECT_EQ(bytes, std::string("a\0b\xff", 4));
  EXPECT_FALSE(null.has_value());
  EXPECT_FALSE(rows->Next());
}

TEST_F(MysqlExecutorTest, UnsignedExtremesAreBoundUnsigned) {
  Kinds k;
  k.u64 = std::numeric_limits<uint64_t>::max();
  k.dec = types::Decimal(types::DecimalNumber::FromInt64(1));
  Insert(k);
  k.u64 = uint64_t{1} << 63;
  Insert(k);
  for (uint64_t v : {std::numeric_limits<uint64_t>::max(), uint64_t{1} << 63}) {
    SCOPED_TRACE(v);
    std::vector<Kinds> rows;
    Query q = NewQuery({queries::qm::Where("u64 = ?", v), queries::qm::From("kinds")});
    ASSERT_FALSE(queries::Bind(q, ctx_, *db_, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].u64, v);
  }
  // As a signed value the same bits find nothing.
  std::vector<Kinds> none;
  Query q = NewQuery({queries::qm::Where("u64 = ?", int64_t{-1}), queries::qm::From("kinds")});
  ASSERT_FALSE(queries::Bind(q, ctx_, *db_, &none));
  EXPECT_TRUE(none.empty());
}

TEST_F(MysqlExecutorTest, NullsReadIntoOptionalsAndFailPlainFields) {
  MustExec(*db_,
           "INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,bin) "
           "VALUES (0,0,0,0,0,0,0,0,0,0,'a','')");
  Kinds k = Find(1);
  EXPECT_FALSE(k.n_int.has_value());
  EXPECT_FALSE(k.n_txt.has_value());

  Plain p;
  Query q = queries::Raw("SELECT n_txt FROM kinds");
  Error err = queries::Bind<PlainTable>(q, ctx_, *db_, &p);
  EXPECT_EQ(err.Text(),
            "failed to bind pointers to obj: scan error on column index 0, name \"n_txt\": "
            "converting NULL to string is unsupported");

  // NULL as an argument.
  Result<quelm::Rows> rows = db_->QueryContext(ctx_, "SELECT COUNT(*) FROM kinds WHERE n_int <=> ?",
                                               std::vector<Value>{Value()});
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(rows->Next());
  int64_t n = 0;
  ASSERT_FALSE(rows->Scan(&n));
  EXPECT_EQ(n, 1);
}

TEST_F(MysqlExecutorTest, Utf8mb4TextRoundTrips) {
  const std::vector<std::string> texts = {
      "中文商城礼物", "ภาษาไทยของขวัญ", "😀🎁👑 mixed ascii",
      "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Kinds k;
    k.dec = types::Decimal(types::DecimalNumber::FromInt64(0));
    k.txt = t;
    k.n_txt = t;
    int64_t id = Insert(k);
    Kinds got = Find(id);
    EXPECT_EQ(got.txt, t);
    EXPECT_EQ(got.n_txt, t);
    // And as a parameter of a condition.
    std::vector<Kinds> found;
    Query q = NewQuery({queries::qm::Where("txt = ?", t), queries::qm::From("kinds")});
    ASSERT_FALSE(queries::Bind(q, ctx_, *db_, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
  }
}

TEST_F(MysqlExecutorTest, SumPerGroupBindsIntoIntegers) {
  for (auto [cid, n] : {std::pair{1, 3}, {1, 4}, {2, 10}, {3, 1}}) {
    MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (?, ?)",
             {uint64_t(cid), uint64_t(n)});
  }
  Query q = NewQuery(
      {queries::qm::Select("sum(join_num) as join_num", "cid"),
       queries::qm::WhereIn("`orders`.`cid` IN ?", uint64_t{1}, uint64_t{2}, uint64_t{9}),
       queries::qm::GroupBy("cid"), queries::qm::OrderBy("cid"), queries::qm::From("`orders`")});
  std::vector<std::unique_ptr<Order>> rows;
  ASSERT_FALSE(queries::Bind(q, ctx_, *db_, &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->cid, 1u);
  EXPECT_EQ(rows[0]->join_num, 7u);
  EXPECT_EQ(rows[0]->id, 0u);
  EXPECT_EQ(rows[1]->cid, 2u);
  EXPECT_EQ(rows[1]->join_num, 10u);

  Query empty = NewQuery({queries::qm::Select("sum(join_num) as join_num", "cid"),
                          queries::qm::WhereIn("`orders`.`cid` IN ?", std::vector<Value>{}),
                          queries::qm::GroupBy("cid"), queries::qm::From("`orders`")});
  std::vector<std::unique_ptr<Order>> none;
  ASSERT_FALSE(queries::Bind(empty, ctx_, *db_, &none));
  EXPECT_TRUE(none.empty());
}

TEST_F(MysqlExecutorTest, NoRowIsTheSentinelItself) {
  Order o;
  Query q = NewQuery({queries::qmhelper::Where("`orders`.`id`", "=", uint64_t{404}),
                      queries::qm::From("`orders`")});
  queries::SetLimit(&q, 1);
  Error err = queries::Bind(q, ctx_, *db_, &o);
  EXPECT_EQ(err, quelm::ErrNoRows());

  int64_t n = -1;
  Query c = NewQuery({queries::qm::From("`orders`")});
  queries::SetCount(&c);
  ASSERT_FALSE(c.QueryRowContext(ctx_, *db_).Scan(&n));
  EXPECT_EQ(n, 0);
}

TEST_F(MysqlExecutorTest, FailuresAreErrorsAndTheConnectionStaysUsable) {
  // Wrong argument count, a refused decimal, a server error: each fails the
  // call only.
  Result<quelm::Rows> r1 = db_->QueryContext(ctx_, "SELECT ?", std::vector<Value>{});
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().Text(), "expected 1 arguments, got 0");

  Kinds k;  // dec holds no number
  std::vector<int> paths = {10};
  Result<quelm::ExecResult> r2 = db_->ExecContext(ctx_, "INSERT INTO kinds (amount) VALUES (?)",
                                                  queries::ValuesFromMapping(k, paths));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Text(), "refusing to allow a decimal without a number into database");

  Result<quelm::Rows> r3 = db_->QueryContext(ctx_, "SELEC 1", std::vector<Value>{});
  ASSERT_FALSE(r3.ok());
  ASSERT_NE(r3.error().As<util::mysql_util::MysqlError>(), nullptr);
  EXPECT_EQ(r3.error().As<util::mysql_util::MysqlError>()->code(), 1064u);

  Result<quelm::Rows> ok = db_->QueryContext(ctx_, "SELECT 1", std::vector<Value>{});
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->num_rows(), 1u);
}

// A statement prepared once keeps reading right when its table changes under
// it: the columns, their types and their values follow the table (a changed
// number of columns costs the connection), and records still bind.
TEST_F(MysqlExecutorTest, ResultColumnsFollowTableChanges) {
  MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (?, ?)", {uint64_t{5}, uint64_t{6}});
  const std::string sql = "SELECT * FROM orders WHERE id > ?";
  struct Step {
    std::string name;
    std::vector<std::string> changes;  // run before the statement
    std::vector<std::string> names;
    std::vector<std::string_view> types;
    std::string last;  // the last column's value, as the server's text or a number
  };
  const Step steps[] = {
      {"as created",
       {},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
      {"again, unchanged",
       {},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
      {"a column added",
       {"ALTER TABLE orders ADD COLUMN note VARCHAR(300) NOT NULL DEFAULT 'longer than a short "
        "buffer: 0123456789012345678901234567890123456789'"},
       {"id", "cid", "join_num", "note"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED", "VARCHAR"},
       "longer than a short buffer: 0123456789012345678901234567890123456789"},
      {"a type changed",
       {"UPDATE orders SET note = LEFT(note, 2)",
        "ALTER TABLE orders MODIFY note VARCHAR(2) NOT NULL"},
       {"id", "cid", "join_num", "note"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED", "VARCHAR"},
       "lo"},
      {"a column dropped",
       {"ALTER TABLE orders DROP COLUMN note"},
       {"id", "cid", "join_num"},
       {"BIGINT UNSIGNED", "BIGINT UNSIGNED", "INT UNSIGNED"},
       "6"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const std::string& change : step.changes) MustExec(*db_, change);
    Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, std::vector<Value>{uint64_t{0}});
    ASSERT_TRUE(rows.ok()) << rows.error().Text();
    EXPECT_EQ(rows->column_names(), step.names);
    EXPECT_EQ(rows->column_set()->types, step.types);
    ASSERT_TRUE(rows->Next());
    std::string last;
    const quelm::Cell cell = rows->Get(step.names.size() - 1);
    switch (cell.kind) {
      case quelm::Cell::Kind::kBytes:
        last = std::string(cell.s);
        break;
      case quelm::Cell::Kind::kInt:
        last = std::to_string(cell.i);
        break;
      case quelm::Cell::Kind::kUint:
        last = std::to_string(cell.u);
        break;
      default:
        last = "?";
    }
    EXPECT_EQ(last, step.last);
    Order o;
    Query q = queries::Raw(sql, {uint64_t{0}});
    ASSERT_FALSE(queries::Bind(q, ctx_, *db_, &o));
    EXPECT_EQ(o.cid, 5u);
    EXPECT_EQ(o.join_num, 6u);
  }
}

// Binding while rows are read gives what binding the whole result set gives:
// the same records, the same errors, rows before a failing one kept, and the
// connection clean for the next statement.
TEST_F(MysqlExecutorTest, StreamedBindingMatchesBindingTheWholeResult) {
  for (const char* v : {"'a'", "'b'", "NULL", "'d'"}) {
    MustExec(*db_, std::string("INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,"
                               "bin,n_txt) VALUES (1,2,3,4,5,6,7,8,9.5,10.25,'t','b',") +
                       v + ")");
  }
  ASSERT_TRUE(db_->StreamsRows());
  struct Case {
    std::string name;
    std::string sql;
  };
  const Case cases[] = {
      {"every column in order", "SELECT * FROM kinds ORDER BY id"},
      {"some columns, another order", "SELECT n_txt, txt, id FROM kinds ORDER BY id"},
      {"no row", "SELECT * FROM kinds WHERE id > 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole result, bound by the executor-independent path of a fake.
    auto whole = [&] {
      Result<quelm::Rows> rows = db_->QueryContext(ctx_, c.sql, {});
      EXPECT_TRUE(rows.ok());
      auto fake = std::make_unique<quelm::FakeExecutor>();
      fake->PushRows(std::move(rows).value());
      return fake;
    };
    std::vector<Kinds> streamed = {Kinds{}}, kept = {Kinds{}};  // earlier elements stay
    Query q1 = queries::Raw(c.sql), q2 = queries::Raw(c.sql);
    ASSERT_FALSE(queries::Bind(q1, ctx_, *db_, &streamed));
    ASSERT_FALSE(queries::Bind(q2, ctx_, *whole(), &kept));
    ASSERT_EQ(streamed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(streamed[i].id, kept[i].id);
      EXPECT_EQ(streamed[i].txt, kept[i].txt);
      EXPECT_EQ(streamed[i].n_txt, kept[i].n_txt);
      EXPECT_EQ(streamed[i].f64, kept[i].f64);
      Result<Value> d1 = streamed[i].dec.Value(), d2 = kept[i].dec.Value();
      ASSERT_EQ(d1.ok(), d2.ok());
      if (d1.ok()) {
        EXPECT_EQ(d1->text(), d2->text());
      }
    }
    Kinds one_streamed, one_kept;
    Query q3 = queries::Raw(c.sql), q4 = queries::Raw(c.sql);
    Error e1 = queries::Bind(q3, ctx_, *db_, &one_streamed);
    Error e2 = queries::Bind(q4, ctx_, *whole(), &one_kept);
    EXPECT_EQ(e1.Text(), e2.Text());
    EXPECT_EQ(one_streamed.id, one_kept.id);
  }

  // A NULL in the third row fails a plain field: two records kept, same text.
  const std::string sql = "SELECT n_txt FROM kinds ORDER BY id";
  std::vector<std::unique_ptr<Plain>> streamed, kept;
  Query q1 = queries::Raw(sql), q2 = queries::Raw(sql);
  Error e1 = queries::Bind<PlainTable>(q1, ctx_, *db_, &streamed);
  Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, {});
  ASSERT_TRUE(rows.ok());
  quelm::FakeExecutor fake;
  fake.PushRows(std::move(rows).value());
  Error e2 = queries::Bind<PlainTable>(q2, ctx_, fake, &kept);
  EXPECT_EQ(e1.Text(),
            "failed to bind pointers to obj: scan error on column index 0, name \"n_txt\": "
            "converting NULL to string is unsupported");
  EXPECT_EQ(e1.Text(), e2.Text());
  ASSERT_EQ(streamed.size(), 2u);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(streamed[1]->n_txt, "b");

  // A failing statement leaves a list as it was.
  std::vector<Kinds> untouched = {Kinds{}};
  Query bad = queries::Raw("SELECT * FROM no_such_table");
  Error e3 = queries::Bind(bad, ctx_, *db_, &untouched);
  EXPECT_EQ(e3.Text().rfind("bind failed to execute query: ", 0), 0u) << e3.Text();
  EXPECT_EQ(untouched.size(), 1u);

  // The connection was left clean: the next statement works.
  Result<quelm::Rows> next = db_->QueryContext(ctx_, "SELECT COUNT(*) FROM kinds", {});
  ASSERT_TRUE(next.ok()) << next.error().Text();
  ASSERT_TRUE(next->Next());
  int64_t n = 0;
  ASSERT_FALSE(next->Scan(&n));
  EXPECT_EQ(n, 4);
}

TEST_F(MysqlExecutorTest, KilledConnectionsAreReplaced) {
  auto admin_pool = MustOpen(testenv::MysqlDsn(kScratchDb));
  MysqlExecutor admin(admin_pool);
  auto connection_id = [&] {
    Result<quelm::Rows> rows =
        db_->QueryContext(ctx_, "SELECT CONNECTION_ID()", std::vector<Value>{});
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    uint64_t id = 0;
    if (rows.ok() && rows->Next()) {
      EXPECT_FALSE(rows->Scan(&id));
    }
    return id;
  };

  // Killed while idle in the pool: the next statement runs on a fresh connection.
  uint64_t first = connection_id();
  MustExec(admin, "KILL " + std::to_string(first));
  uint64_t second = connection_id();
  EXPECT_NE(second, first);

  // Killed while a SELECT runs: the SELECT is run again on a fresh connection.
  std::atomic<bool> done{false};
  Result<quelm::Rows> slow = Error::New("not run");
  std::thread t([&] {
    slow = db_->QueryContext(ctx_, "SELECT SLEEP(?), CONNECTION_ID()", std::vector<Value>{0.3});
    done = true;
  });
  uint64_t victim = 0;
  while (!done && victim == 0) {
    Result<quelm::Rows> p = admin.QueryContext(
        ctx_, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP%'",
        std::vector<Value>{});
    ASSERT_TRUE(p.ok());
    if (p->Next()) {
      ASSERT_FALSE(p->Scan(&victim));
    }
  }
  ASSERT_NE(victim, 0u) << "the SELECT ended before it was seen running";
  MustExec(admin, "KILL " + std::to_string(victim));
  t.join();
  ASSERT_TRUE(slow.ok()) << slow.error().Text();
  ASSERT_TRUE(slow->Next());
  uint64_t ran_on = 0;
  double slept = 0;
  ASSERT_FALSE(slow->Scan(&slept, &ran_on));
  EXPECT_NE(ran_on, victim);

  // Killed while a write runs: the write fails (it may have run), the next works.
  std::atomic<bool> wdone{false};
  Result<quelm::ExecResult> write = Error::New("not run");
  std::thread w([&] {
    write = db_->ExecContext(ctx_, "DO SLEEP(?)", std::vector<Value>{0.3});
    wdone = true;
  });
  uint64_t writer = 0;
  while (!wdone && writer == 0) {
    Result<quelm::Rows> p = admin.QueryContext(
        ctx_, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP%'",
        std::vector<Value>{});
    ASSERT_TRUE(p.ok());
    if (p->Next()) {
      ASSERT_FALSE(p->Scan(&writer));
    }
  }
  ASSERT_NE(writer, 0u) << "the write ended before it was seen running";
  MustExec(admin, "KILL " + std::to_string(writer));
  w.join();
  EXPECT_FALSE(write.ok());
  MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (1, 1)");
}

// Once a call's context is cancelled its statements are not sent: neither
// one started after the cancellation nor one still waiting for a connection.
TEST_F(MysqlExecutorTest, CancelledCallSendsNoStatement) {
  const std::string insert = "INSERT INTO orders (cid, join_num) VALUES (7, 1)";
  auto [cancelled, cancel_now] = Context::Background().WithCancel();
  cancel_now.Cancel();
  Result<quelm::ExecResult> early = db_->ExecContext(cancelled, insert, std::vector<Value>{});
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(early.error().Is(Context::ErrCanceled())) << early.error().Text();

  Result<std::shared_ptr<Pool>> one =
      OpenPool(testenv::MysqlDsn(kScratchDb), util::mysql_util::PoolLimits{.max_open = 1});
  ASSERT_TRUE(one.ok());
  MysqlExecutor queued_db(*one);
  Result<Pool::Lease> held = (*one)->Acquire(ctx_);
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = Context::Background().WithCancel();
  Result<quelm::ExecResult> queued = Error::New("not run");
  std::thread t([&, ctx = ctx] { queued = queued_db.ExecContext(ctx, insert, {}); });
  while ((*one)->GetStats().waiting == 0) std::this_thread::yield();
  cancel.Cancel();
  t.join();
  ASSERT_FALSE(queued.ok());
  EXPECT_TRUE(queued.error().Is(Context::ErrCanceled())) << queued.error().Text();
  held->reset();

  uint64_t rows = 1;
  ASSERT_FALSE(db_->QueryRowContext(ctx_, "SELECT COUNT(*) FROM orders", {}).Scan(&rows));
  EXPECT_EQ(rows, 0u);
}

// A SELECT that the server does not answer within the DSN's read time-out
// fails once: asking again on another connection would keep the caller
// waiting the time-out a second time (a hung server hangs every connection).
TEST_F(MysqlExecutorTest, SelectPastTheReadTimeOutIsNotRunAgain) {
  MustExec(*db_, "DROP TABLE IF EXISTS runs");
  // Not transactional: a run is seen at once, while its statement still sleeps.
  MustExec(*db_, "CREATE TABLE runs (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE=MyISAM");
  MustExec(*db_, "DROP FUNCTION IF EXISTS slow_run");
  MustExec(*db_,
           "CREATE FUNCTION slow_run() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA BEGIN "
           "INSERT INTO runs VALUES (NULL); DO SLEEP(3); RETURN 1; END");

  std::string dsn = testenv::MysqlDsn(kScratchDb);
  dsn += (dsn.find('?') == std::string::npos ? "?" : "&") + std::string("readTimeout=1s");
  MysqlExecutor impatient(MustOpen(dsn));
  Result<quelm::Rows> slow =
      impatient.QueryContext(ctx_, "SELECT slow_run()", std::vector<Value>{});
  ASSERT_FALSE(slow.ok());
  const util::mysql_util::MysqlError* lost = slow.error().As<util::mysql_util::MysqlError>();
  ASSERT_NE(lost, nullptr) << slow.error().Text();
  EXPECT_TRUE(lost->ConnectionLost()) << slow.error().Text();
  EXPECT_TRUE(lost->TimedOut()) << slow.error().Text();

  uint64_t runs = 0;
  ASSERT_FALSE(db_->QueryRowContext(ctx_, "SELECT COUNT(*) FROM runs", {}).Scan(&runs));
  EXPECT_EQ(runs, 1u);
  // The next statement runs on a fresh connection.
  Result<quelm::Rows> next = impatient.QueryContext(ctx_, "SELECT 1", std::vector<Value>{});
  EXPECT_TRUE(next.ok()) << next.error().Text();
  MustExec(*db_, "DROP FUNCTION slow_run");
}

}  // namespace
}  // namespace mallsvc::orm::drivers
