/*
 * Sends values to a live MySQL server through MysqlExecutor and checks that they come back
 * unchanged, as parameters, as stored columns and as bound records. Data goes out through the
 * fixture's helpers or the executor itself, and comes back either as raw rows read with Next and
 * Scan or through queries::Bind. The rest covers the edges: NULLs, empty results, refused
 * arguments and server errors. Literal ids such as Find(1), and the expected row counts, hold only
 * if a test starts with empty tables whose ids count from 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "orm/drivers/mysql_executor_db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::orm::drivers {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
// Two records take the columns to both ends of their ranges. lo leaves the nullable fields unset
// while hi sets two of them to zero and empty text, so a mix-up of NULL with 0 or "" fails one of
// the two passes.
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
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at its leading zero byte and be empty.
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
    // Decimals are compared by their text. The dec field is left out of this loop because hi's
    // value returns with more digits than it was given; it is checked below.
    EXPECT_EQ(got.n_dec.String(), want.n_dec.String());
  }
  // DECIMAL text keeps the column's scale.
  EXPECT_EQ(Find(1).dec.String(), "-12345678901234567890.1234");
  // Sent as 12.50, read back with the four decimals of the column. Ids follow insertion order, so
  // 1 is lo and 2 is hi.
  EXPECT_EQ(Find(2).dec.String(), "12.5000");
  EXPECT_FALSE(Find(1).n_int.has_value());
  EXPECT_FALSE(Find(1).n_dec.has_number());
}

// No table is involved: the server echoes the parameters, so the result depends on how each
// argument was bound and not on a column's type.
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
  // One placeholder per argument: the first is written here and the loop adds the other six, each
  // with its comma.
  std::string sql = "SELECT ?";
  for (size_t i = 1; i < args.size(); ++i) sql += ", ?";
  Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql, args);
  ASSERT_THAT(rows, IsOk());
  ASSERT_TRUE(rows->Next());
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  int64_t b = 0;
  std::string text, bytes;
  // Starts with a value so that the final check proves Scan cleared it on NULL.
  std::optional<std::string> null = "x";
  ASSERT_THAT(rows->Scan(&i64, &u64, &d, &b, &text, &bytes, &null), IsOk());
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(text, "中文 ภาษาไทย 😀");
  EXPECT_EQ(bytes, std::string("a\0b\xff", 4));
  EXPECT_FALSE(null.has_value());
  EXPECT_FALSE(rows->Next());
}

// A thread's statement buffers give back those of a long list after it:
// the statements after it, short and long, still bind their own values.
TEST_F(MysqlExecutorTest, ListsLongAndShortInTurnBindTheirOwnValues) {
  // The order matters: a long list before short ones would expose leftover bindings, and the
  // second 999 makes the buffers grow again after shrinking.
  for (size_t n : {999, 2, 1, 999, 65, 64, 3}) {
    SCOPED_TRACE(n);
    std::vector<Value> args;
    std::string sql = "SELECT CONCAT_WS(','", want;
    for (size_t i = 0; i < n; ++i) {
      // Values of different list lengths never overlap, since i stays below 1000: length 2 sends
      // 2000 and 2001, length 65 sends 65000 to 65064. A value left from a list of another length
      // would therefore show in the text.
      const int64_t v = static_cast<int64_t>(n * 1000 + i);
      args.emplace_back(v);
      sql += ", ?";
      want += (i == 0 ? "" : ",") + std::to_string(v);
    }
    Result<quelm::Rows> rows = db_->QueryContext(ctx_, sql + ")", args);
    ASSERT_THAT(rows, IsOk());
    ASSERT_TRUE(rows->Next());
    std::string got;
    ASSERT_THAT(rows->Scan(&got), IsOk());
    EXPECT_EQ(got, want);
  }
}

TEST_F(MysqlExecutorTest, UnsignedExtremesAreBoundUnsigned) {
  Kinds k;
  k.u64 = std::numeric_limits<uint64_t>::max();
  // A decimal without a number is refused as an argument, so dec must be set before Insert even
  // though this test is about u64.
  k.dec = types::Decimal(types::DecimalNumber::FromInt64(1));
  Insert(k);
  // 2^63 is one more than the largest int64_t, the first value that a signed binding would turn
  // negative.
  k.u64 = uint64_t{1} << 63;
  Insert(k);
  for (uint64_t v : {std::numeric_limits<uint64_t>::max(), uint64_t{1} << 63}) {
    SCOPED_TRACE(v);
    std::vector<Kinds> rows;
    Query q = NewQuery({queries::qm::Where("u64 = ?", v), queries::qm::From("kinds")});
    ASSERT_THAT(queries::Bind(q, ctx_, *db_, &rows), IsOk());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].u64, v);
  }
  // As a signed value the same bits find nothing.
  std::vector<Kinds> none;
  // -1 has the same 64 bits as the maximum stored in the first row.
  Query q = NewQuery({queries::qm::Where("u64 = ?", int64_t{-1}), queries::qm::From("kinds")});
  ASSERT_THAT(queries::Bind(q, ctx_, *db_, &none), IsOk());
  EXPECT_TRUE(none.empty());
}

TEST_F(MysqlExecutorTest, NullsReadIntoOptionalsAndFailPlainFields) {
  MustExec(*db_,
           "INSERT INTO kinds (i8,u8,i16,u16,i32,u32,i64,u64,f64,amount,txt,bin) "
           "VALUES (0,0,0,0,0,0,0,0,0,0,'a','')");
  // The INSERT above names neither n_int nor n_txt, so both are NULL in this row.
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
  ASSERT_THAT(rows, IsOk());
  ASSERT_TRUE(rows->Next());
  int64_t n = 0;
  ASSERT_THAT(rows->Scan(&n), IsOk());
  // The operator <=> treats two NULLs as equal, so the row is counted; with = the comparison would
  // yield NULL and the count would be 0.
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
    // The lookup follows the insert directly, so a single hit also shows that no earlier text
    // compares equal to this one.
    Query q = NewQuery({queries::qm::Where("txt = ?", t), queries::qm::From("kinds")});
    ASSERT_THAT(queries::Bind(q, ctx_, *db_, &found), IsOk());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
  }
}

// MySQL returns SUM over an integer column as DECIMAL, which arrives as text and must still bind
// into an unsigned field.
TEST_F(MysqlExecutorTest, SumPerGroupBindsIntoIntegers) {
  // Group 1 sums to 3 + 4 = 7 and group 2 to 10. Group 3 is filtered out by the IN list, and 9 in
  // that list matches no row, which leaves two groups.
  for (auto [cid, n] : {std::pair{1, 3}, {1, 4}, {2, 10}, {3, 1}}) {
    MustExec(*db_, "INSERT INTO orders (cid, join_num) VALUES (?, ?)",
             {uint64_t(cid), uint64_t(n)});
  }
  Query q = NewQuery(
      {queries::qm::Select("sum(join_num) as join_num", "cid"),
       queries::qm::WhereIn("`orders`.`cid` IN ?", uint64_t{1}, uint64_t{2}, uint64_t{9}),
       queries::qm::GroupBy("cid"), queries::qm::OrderBy("cid"), queries::qm::From("`orders`")});
  std::vector<std::unique_ptr<Order>> rows;
  ASSERT_THAT(queries::Bind(q, ctx_, *db_, &rows), IsOk());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->cid, 1u);
  EXPECT_EQ(rows[0]->join_num, 7u);
  // id is not selected, so it keeps its initial value.
  EXPECT_EQ(rows[0]->id, 0u);
  EXPECT_EQ(rows[1]->cid, 2u);
  EXPECT_EQ(rows[1]->join_num, 10u);

  // An empty IN list must give a valid statement that matches nothing, not a syntax error.
  Query empty = NewQuery({queries::qm::Select("sum(join_num) as join_num", "cid"),
                          queries::qm::WhereIn("`orders`.`cid` IN ?", std::vector<Value>{}),
                          queries::qm::GroupBy("cid"), queries::qm::From("`orders`")});
  std::vector<std::unique_ptr<Order>> none;
  ASSERT_THAT(queries::Bind(empty, ctx_, *db_, &none), IsOk());
  EXPECT_TRUE(none.empty());
}

TEST_F(MysqlExecutorTest, NoRowIsTheSentinelItself) {
  Order o;
  Query q = NewQuery({queries::qmhelper::Where("`orders`.`id`", "=", uint64_t{404}),
                      queries::qm::From("`orders`")});
  queries::SetLimit(&q, 1);
  Error err = queries::Bind(q, ctx_, *db_, &o);
  // Compared with the sentinel directly, not by text: Bind passes it on without the prefix it puts
  // on other failures, so callers can test for it with ==.
  EXPECT_EQ(err, quelm::ErrNoRows());

  // Starts at -1 so that the 0 must come from the server. A count yields one row even for an empty
  // table, so this is no ErrNoRows case.
  int64_t n = -1;
  Query c = NewQuery({queries::qm::From("`orders`")});
  queries::SetCount(&c);
  ASSERT_THAT(c.QueryRowContext(ctx_, *db_).Scan(&n), IsOk());
  EXPECT_EQ(n, 0);
}

TEST_F(MysqlExecutorTest, FailuresAreErrorsAndTheConnectionStaysUsable) {
  // Wrong argument count, a refused decimal, a server error: each fails the
  // call only.
  EXPECT_THAT(db_->QueryContext(ctx_, "SELECT ?", std::vector<Value>{}),
              HasErrorText("expected 1 arguments, got 0"));

  Kinds k;  // dec holds no number
  // Picks just the decimal field, giving the statement's one placeholder an argument that carries
  // an error.
  std::vector<int> paths = {10};
  EXPECT_THAT(db_->ExecContext(ctx_, "INSERT INTO kinds (amount) VALUES (?)",
                               queries::ValuesFromMapping(k, paths)),
              HasErrorText("refusing to allow a decimal without a number into database"));

  Result<quelm::Rows> r3 = db_->QueryContext(ctx_, "SELEC 1", std::vector<Value>{});
  // Stops the test here if the error is of another type, since the next line dereferences the same
  // pointer.
  ASSERT_NE(r3.error().As<util::mysql_util::MysqlError>(), nullptr) << ::testing::PrintToString(r3);
  EXPECT_EQ(r3.error().As<util::mysql_util::MysqlError>()->code(), 1064u);

  // Runs on the same executor after the three failures, so a connection left unusable by one of
  // them would show here.
  Result<quelm::Rows> ok = db_->QueryContext(ctx_, "SELECT 1", std::vector<Value>{});
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->num_rows(), 1u);
}

}  // namespace
}  // namespace mallsvc::orm::drivers
