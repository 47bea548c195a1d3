/*
 * Checks the statement builder and its identifier and placeholder helpers against exact texts.
 * Most tests put a Query together from mods, or by filling its fields directly, build it, and
 * compare both the SQL and the argument list, because a value in the wrong place would not show in
 * the text. Two table-driven tests also cover the store of SELECT texts: one builds each case
 * twice, the other runs its cases in a fixed order over one shared dialect object. The rest cover
 * misuse, OR marks, soft-delete removal and naming.
 */
#include "orm/queries/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/queries/identifiers.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/qmhelper/qmhelper.h"
#include "testing/matchers.h"

namespace mallsvc::orm::queries {
namespace {

using quelm::Value;

// The MySQL dialect gives the backticks, plain "?" marks and LIMIT seen in the expected texts.
// Fields that a case sets by hand are filled in on the returned query, before it is built.
Query NewQuery(std::initializer_list<qm::QueryMod> mods) {
  Query q;
  SetDialect(&q, &drivers::kMysqlDialect);
  qm::Apply(&q, mods);
  return q;
}

// The name comes out already quoted. Normal where clauses are written as they are, and the left
// side of an IN item keeps quotes it already has, so the expected texts show these names
// unchanged.
std::string Col(std::string_view table, std::string_view col) {
  return "`" + std::string(table) + "`.`" + std::string(col) + "`";
}

using testenv::PanicText;

// make is a function and not a ready Query because building stores the statement in the query.
// Building the same object twice would just return that statement and would not reach the store of
// texts by shape.
struct BuildCase {
  std::string name;
  std::function<Query()> make;
  std::string sql;
  std::vector<Value> args;
};

TEST(BuildQuery, StatementsAndArgumentsFromMods) {
  const std::string la = "zv_commodity_limit_activity";
  const std::string po = "zv_commodity_purchase_order";
  const std::vector<BuildCase> cases = {
      {"limit activities with an OR group",
       [&] {
         // Expr puts parenthesis items around its two conditions. One such item anywhere switches
         // off the automatic parentheses, so the three conditions before the group are written
         // bare.
         return NewQuery(
             {qmhelper::Where(Col(la, "bigarea_id"), "=", "en"),
              qmhelper::Where(Col(la, "is_disabled"), "=", uint8_t{0}),
              qmhelper::Where(Col(la, "activity_start_time"), "<=", int64_t{100}),
              qm::Expr(qmhelper::Where(Col(la, "activity_end_time"), "=", int64_t{0}),
                       qm::Or2(qmhelper::Where(Col(la, "activity_end_time"), ">=", int64_t{100}))),
              qm::From("`" + la + "`")});
       },
       "SELECT * FROM `zv_commodity_limit_activity` WHERE "
       "`zv_commodity_limit_activity`.`bigarea_id` = ? AND "
       "`zv_commodity_limit_activity`.`is_disabled` = ? AND "
       "`zv_commodity_limit_activity`.`activity_start_time` <= ? AND "
       "(`zv_commodity_limit_activity`.`activity_end_time` = ? OR "
       "`zv_commodity_limit_activity`.`activity_end_time` >= ?);",
       {"en", uint8_t{0}, int64_t{100}, int64_t{0}, int64_t{100}}},
      {"one limit activity",
       [&] {
         // There is no group here, so each of the three conditions gets its own parentheses.
         Query q = NewQuery({qmhelper::Where(Col(la, "bigarea_id"), "=", "ar"),
                             qmhelper::Where(Col(la, "cid"), "=", int64_t{42}),
                             qmhelper::Where(Col(la, "is_disabled"), "=", uint8_t{0}),
                             qm::From("`" + la + "`")});
         SetLimit(&q, 1);
         return q;
       },
       "SELECT * FROM `zv_commodity_limit_activity` WHERE "
       "(`zv_commodity_limit_activity`.`bigarea_id` = ?) AND "
       "(`zv_commodity_limit_activity`.`cid` = ?) AND "
       "(`zv_commodity_limit_activity`.`is_disabled` = ?) LIMIT 1;",
       {"ar", int64_t{42}, uint8_t{0}}},
      {"sum per commodity",
       [&] {
         // The sum is not a plain identifier and stays as written, while cid is quoted. The GROUP
         // BY text is not quoted at all. Three values turn the single mark into (?,?,?).
         return NewQuery({qm::Select("sum(join_num) as join_num", "cid"),
                          qm::WhereIn(Col(po, "cid") + " IN ?",
                                      std::vector<Value>{uint64_t{1}, uint64_t{2}, uint64_t{3}}),
                          qm::GroupBy("cid"), qm::From("`" + po + "`")});
       },
       "SELECT sum(join_num) as join_num, `cid` FROM `zv_commodity_purchase_order` WHERE "
       "(`zv_commodity_purchase_order`.`cid` IN (?,?,?)) GROUP BY cid;",
       {uint64_t{1}, uint64_t{2}, uint64_t{3}}},
      {"sum per commodity of no commodity",
       [&] {
         // An empty list leaves no mark and no value, yet the statement stays valid and the
         // clauses after WHERE are still written.
         return NewQuery({qm::Select("sum(join_num) as join_num", "cid"),
                          qm::WhereIn(Col(po, "cid") + " IN ?", std::vector<Value>{}),
                          qm::GroupBy("cid"), qm::From("`" + po + "`")});
       },
       "SELECT sum(join_num) as join_num, `cid` FROM `zv_commodity_purchase_order` WHERE (1=0) "
       "GROUP BY cid;",
       {}},
      {"raw where clause read as one row",
       [] {
         Query q = NewQuery({qm::Where("uid = ?", uint64_t{77}), qm::From("`zv_user_index`")});
         SetLimit(&q, 1);
         return q;
       },
       "SELECT * FROM `zv_user_index` WHERE (uid = ?) LIMIT 1;",
       {uint64_t{77}}},
      {"count",
       [] {
         Query q = NewQuery({qm::Select("id"), qm::From("`rqf_activity_discount`")});
         // Emptying the selected columns brings the count to its "*" branch. With id still
         // selected, the text would be COUNT(`id`).
         SetSelect(&q, {});
         SetCount(&q);
         return q;
       },
       "SELECT COUNT(*) FROM `rqf_activity_discount`;",
       {}},
      {"recommendations ordered by weight",
       [] {
         return NewQuery(
             {qmhelper::Where(Col("zv_commodity_recommend", "app_id"), "=", uint8_t{11}),
              qm::OrderBy("weight desc"), qm::From("`zv_commodity_recommend`")});
       },
       "SELECT * FROM `zv_commodity_recommend` WHERE (`zv_commodity_recommend`.`app_id` = ?) "
       "ORDER BY weight desc;",
       {uint8_t{11}}},
      {"every row",
       [] { return NewQuery({qm::From("`zv_commodity_chip`")}); },
       "SELECT * FROM `zv_commodity_chip`;",
       {}},
      {"two conditions and a limit",
       [] {
         const std::string t = "zv_commodity_purchase_order_content";
         Query q = NewQuery({qmhelper::Where(Col(t, "uid"), "=", uint64_t{5}),
                             qmhelper::Where(Col(t, "order_id"), "=", uint64_t{6}),
                             qm::From("`" + t + "`")});
         SetLimit(&q, 1);
         return q;
       },
       "SELECT * FROM `zv_commodity_purchase_order_content` WHERE "
       "(`zv_commodity_purchase_order_content`.`uid` = ?) AND "
       "(`zv_commodity_purchase_order_content`.`order_id` = ?) LIMIT 1;",
       {uint64_t{5}, uint64_t{6}}},
      {"commodities of a group on sale",
       [] {
         return NewQuery({qmhelper::Where(Col("zv_commodity", "group_id"), "=", int64_t{3}),
                          qmhelper::Where(Col("zv_commodity", "saling_on_shop"), ">", int8_t{0}),
                          qm::OrderBy("period asc"), qm::From("`zv_commodity`")});
       },
       "SELECT * FROM `zv_commodity` WHERE (`zv_commodity`.`group_id` = ?) AND "
       "(`zv_commodity`.`saling_on_shop` > ?) ORDER BY period asc;",
       {int64_t{3}, int8_t{0}}},
      {"mods in any order give the same clause order",
       [] {
         // Each mod fills its own field of the query, and BuildSelect reads the fields in a fixed
         // order, so the order of the mods does not show.
         return NewQuery({qm::From("`t`"), qm::OrderBy("a"), qm::Limit(3), qm::Where("b = ?", 1),
                          qm::GroupBy("c"), qm::Select("d")});
       },
       "SELECT `d` FROM `t` WHERE (b = ?) GROUP BY c ORDER BY a LIMIT 3;",
       {1}},
      {"third item marked OR",
       [] {
         // The mark belongs to c and puts OR in front of it. No grouping is added, so the database
         // applies its usual rule that AND binds tighter than OR.
         return NewQuery({qm::Where("a"), qm::Where("b"), qm::Or2(qm::Where("c")), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (a) AND (b) OR (c);",
       {}},
      {"a group of two marked items",
       [] {
         // The first item after the opening parenthesis gets no connecting word, and the mark on
         // the second one gives the OR.
         return NewQuery(
             {qm::Expr(qm::Where("a = ?", 1), qm::Or2(qm::Where("b = ?", 2))), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (a = ? OR b = ?);",
       {1, 2}},
      {"a group joined with OR",
       [] {
         // Around a whole group, Or2 marks the opening parenthesis, so OR stands before the group
         // and the items inside it keep their AND.
         return NewQuery(
             {qm::Where("a"), qm::Or2(qm::Expr(qm::Where("b"), qm::Where("c"))), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE a OR (b AND c);",
       {}},
      {"Or2 with no where items changes nothing",
       [] { return NewQuery({qm::Or2(qm::From("t"))}); },
       "SELECT * FROM `t`;",
       {}},
      {"Or2 of a mod that adds no where item marks the last item",
       [] {
         // GroupBy adds no where item, so the mark falls on b, the last one present when Or2 is
         // applied. The order of the mods matters here.
         return NewQuery(
             {qm::Where("a"), qm::Where("b"), qm::Or2(qm::GroupBy("g")), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (a) OR (b) GROUP BY g;",
       {}},
      {"NOT IN of nothing",
       [] {
         // Nothing is excluded by an empty list, so the constant is the true one, the opposite of
         // the IN case.
         return NewQuery({qm::WhereNotIn("a NOT IN ?"), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (1=1);",
       {}},
      {"NOT IN of values",
       [] {
         // Lower case and the double space are accepted by the pattern, and the keyword is written
         // back as NOT IN with single spaces. The left side is now an identifier of its own and
         // gets quoted.
         return NewQuery({qm::WhereNotIn("a not  in ?", 1, 2), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (`a` NOT IN (?,?));",
       {1, 2}},
      {"IN written in lower case",
       [] {
         return NewQuery({qm::WhereIn("x in ?", 1, 2), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (`x` IN (?,?));",
       {1, 2}},
      {"tuple IN",
       [] {
         // The comma on the left makes the tuple size 2, so four values become two pairs. The
         // pieces "(a" and "b)" are not plain identifiers and stay unquoted.
         return NewQuery({qm::WhereIn("(a,b) IN ?", 1, 2, 3, 4), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE ((a,b) IN ((?,?),(?,?)));",
       {1, 2, 3, 4}},
      {"IN inside a group has no parentheses of its own",
       [] {
         // The second item has no values. Its constant brings its own parentheses, even in a group
         // where the other items have none.
         return NewQuery(
             {qm::Expr(qm::WhereIn("a IN ?", 1), qm::Or2(qm::WhereIn("b IN ?"))), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (`a` IN (?) OR (1=0));",
       {1}},
      {"escaped placeholder after IN takes no value",
       [] {
         // The C++ literal holds one backslash and a question mark. The right side therefore has
         // no mark to expand and is only unescaped.
         return NewQuery({qm::WhereIn("a IN \\?", 1), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (`a` IN ?);",
       {1}},
      {"IN clause that the pattern does not match",
       [] {
         // The IN in FIND_IN_SET stands between underscores, so the clause is not split. Its first
         // mark is replaced in place by a list in parentheses, and the escaped one loses its
         // backslash.
         return NewQuery({qm::WhereIn("FIND_IN_SET(?, tags) AND x = \\?", 5), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (FIND_IN_SET((?), tags) AND x = ?);",
       {5}},
      {"escaped placeholder in a normal item stays",
       [] {
         // With plain marks a normal clause is copied as it is, backslash included. The numbered
         // dialect would turn the same text into a bare "?".
         return NewQuery({qm::Where("a = \\?"), qm::From("t")});
       },
       "SELECT * FROM `t` WHERE (a = \\?);",
       {}},
      {"limit 0 is written, offset 0 is not",
       [] {
         // Setting the limit to 0 differs from not setting it, while the offset keeps its value of
         // 0 and is left out.
         Query q = NewQuery({qm::From("t")});
         SetLimit(&q, 0);
         return q;
       },
       "SELECT * FROM `t` LIMIT 0;",
       {}},
      {"offset",
       [] {
         return NewQuery({qm::From("t"), qm::Limit(2), qm::Offset(5)});
       },
       "SELECT * FROM `t` LIMIT 2 OFFSET 5;",
       {}},
      {"order by with values and having",
       [] {
         Query q =
             NewQuery({qm::From("t"), qm::Where("a = ?", 1), qm::OrderBy("FIELD(id, ?, ?)", 7, 8)});
         // These values come after the ORDER BY values were added to the query, but HAVING stands
         // earlier in the text, so 3 and 4 come before 7 and 8 in the arguments.
         q.having.push_back(ArgClause{"count(*) > ?", {3}});
         q.having.push_back(ArgClause{"sum(x) < ?", {4}});
         return q;
       },
       "SELECT * FROM `t` WHERE (a = ?) HAVING count(*) > ? AND sum(x) < ? ORDER BY FIELD(id, ?, "
       "?);",
       {1, 3, 4, 7, 8}},
      {"update sets columns in byte order",
       [] {
         Query q = NewQuery({qm::From("t"), qm::Where("id = ?", 9)});
         // Inserted out of order on purpose: upper-case letters sort before lower-case ones by
         // byte, so B comes first, then a and b. The arguments follow as 0, 1, 2, and the where
         // value 9 comes last.
         q.update.emplace("b", 2);
         q.update.emplace("a", 1);
         q.update.emplace("B", 0);
         return q;
       },
       "UPDATE `t` SET `B` = ?, `a` = ?, `b` = ? WHERE (id = ?);",
       {0, 1, 2, 9}},
      {"delete",
       [] {
         Query q = NewQuery({qm::From("t"), qm::WhereIn("id IN ?", 1, 2)});
         // This flag alone selects DELETE; the where items are written just as in a SELECT.
         q.del = true;
         return q;
       },
       "DELETE FROM `t` WHERE (`id` IN (?,?));",
       {1, 2}},
      {"comment, WITH, distinct count, lock",
       [] {
         Query q = NewQuery({qm::From("t")});
         // Two lines give two "-- " lines in front of WITH.
         q.comment = "one\ntwo";
         q.withs.push_back(ArgClause{"x AS (SELECT ?)", {1}});
         q.withs.push_back(ArgClause{"y AS (SELECT 2)", {}});
         // Together with count this gives COUNT(DISTINCT (a)), with inner parentheses that a
         // DISTINCT without count does not get.
         q.distinct = "a";
         q.count = true;
         q.forlock = "UPDATE";
         return q;
       },
       "-- one\n-- two\nWITH x AS (SELECT ?), y AS (SELECT 2) SELECT COUNT(DISTINCT (a)) FROM `t` "
       "FOR "
       "UPDATE;",
       {1}},
      {"joins with selected columns and stars",
       [] {
         // Only the dotted column gets a label: name has one part and is just quoted, and count(*)
         // is no identifier. The FROM item contains spaces and is copied unquoted.
         Query q = NewQuery({qm::Select("a.id", "name", "count(*)"), qm::From("t1 as a")});
         q.joins.push_back(Join{JoinKind::kInner, "t2 b on a.id = b.id AND b.x = ?", {5}});
         return q;
       },
       "SELECT `a`.`id` as \"a.id\", `name`, count(*) FROM t1 as a INNER JOIN t2 b on a.id = "
       "b.id AND b.x = ?;",
       {5}},
      {"joins and no selected columns",
       [] {
         // The stars use the alias b where there is one, and t3 because "on" is not taken as an
         // alias. The double quotes around b are trimmed before the backticks go on. The joined t4
         // gets no star.
         Query q = NewQuery({qm::From("t1"), qm::From("\"t2\" AS \"b\""), qm::From("t3 on")});
         q.joins.push_back(Join{JoinKind::kOuterLeft, "t4", {}});
         return q;
       },
       "SELECT `t1`.*, `b`.*, `t3`.* FROM `t1`, \"t2\" AS \"b\", t3 on LEFT JOIN t4;",
       {}},
      {"a FROM item that does not start with an identifier empties the stars",
       [] {
         Query q = NewQuery({qm::From("t1"), qm::From("(select 1) x")});
         q.joins.push_back(Join{JoinKind::kOuterRight, "t4", {}});
         return q;
       },
       "SELECT  FROM `t1`, (select 1) x RIGHT JOIN t4;",
       {}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    // By the second round the text of a SELECT is stored under its shape, so this round checks the
    // stored text together with separately collected arguments. UPDATE and DELETE are written anew
    // both times.
    for (const char* round : {"built", "built again (the text of a known shape)"}) {
      SCOPED_TRACE(round);
      Query q = c.make();
      const RawSql& built = BuildQuery(&q);
      EXPECT_EQ(built.sql, c.sql);
      EXPECT_EQ(built.args, c.args);
    }
  }
}

// A query of a shape built before gets that text with its own values; any
// change the text depends on (a clause, the number of IN values, the limit,
// the dialect's switches even at the same address) gives its own text.
TEST(BuildQuery, KnownShapesKeepTheirValuesAndEveryDifferenceCounts) {
  // A local copy, because two cases change its switches, which must not reach the dialect other
  // tests use.
  drivers::Dialect dialect = drivers::kMysqlDialect;
  // The value of "a = ?" is the number of ids, so the expected arguments start with 2, 3 or 0,
  // depending on the list.
  auto make = [&](std::vector<Value> ids, int64_t limit, std::string order) {
    Query q;
    SetDialect(&q, &dialect);
    qm::Apply(&q, {qm::From("t"), qm::Where("a = ?", ids.size()), qm::WhereIn("id IN ?", ids),
                   qm::OrderBy(std::move(order))});
    SetLimit(&q, limit);
    return q;
  };
  struct Case {
    std::string name;
    std::function<Query()> make;
    std::string sql;
    std::vector<Value> args;
  };
  // The order of the cases matters: each one relies on the texts stored, and the dialect switches
  // set, by those before it.
  const Case cases[] = {
      {"first",
       [&] {
         return make({1, 2}, 5, "a");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?)) ORDER BY a LIMIT 5;",
       {size_t{2}, 1, 2}},
      {"other values",
       [&] {
         // Same shape as the first case, so the text comes from the store and only the values 7
         // and 8 are new.
         return make({7, 8}, 5, "a");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?)) ORDER BY a LIMIT 5;",
       {size_t{2}, 7, 8}},
      {"one more IN value",
       [&] {
         // Only the number of values differs from the case before. A key made of clause texts
         // alone would return the text with two marks for three values.
         return make({7, 8, 9}, 5, "a");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?,?)) ORDER BY a LIMIT 5;",
       {size_t{3}, 7, 8, 9}},
      {"no IN value",
       [&] { return make({}, 5, "a"); },
       "SELECT * FROM `t` WHERE (a = ?) AND (1=0) ORDER BY a LIMIT 5;",
       {size_t{0}}},
      {"another limit",
       [&] {
         return make({1, 2}, 6, "a");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?)) ORDER BY a LIMIT 6;",
       {size_t{2}, 1, 2}},
      {"another clause",
       [&] {
         return make({1, 2}, 5, "a desc");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?)) ORDER BY a desc LIMIT 5;",
       {size_t{2}, 1, 2}},
      {"numbered placeholders",
       [&] {
         // Runs when the loop calls this case, not when the table is filled, and stays set until
         // the next case clears it.
         dialect.UseIndexPlaceholders = true;
         return make({1, 2}, 5, "a");
       },
       "SELECT * FROM `t` WHERE (a = $1) AND (`id` IN ($2,$3)) ORDER BY a LIMIT 5;",
       {size_t{2}, 1, 2}},
      {"plain again",
       [&] {
         dialect.UseIndexPlaceholders = false;
         return make({3, 4}, 5, "a");
       },
       "SELECT * FROM `t` WHERE (a = ?) AND (`id` IN (?,?)) ORDER BY a LIMIT 5;",
       {size_t{2}, 3, 4}},
      {"an OR group",
       [&] {
         Query q = make({1, 2}, 5, "a");
         // Marks the IN item, the last one in the list. Nothing but this mark differs from the
         // first case.
         SetLastWhereAsOr(&q);
         return q;
       },
       "SELECT * FROM `t` WHERE (a = ?) OR (`id` IN (?,?)) ORDER BY a LIMIT 5;",
       {size_t{2}, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q = c.make();
    const RawSql& built = BuildQuery(&q);
    EXPECT_EQ(built.sql, c.sql);
    EXPECT_EQ(built.args, c.args);
  }
}

TEST(BuildQuery, NumberedPlaceholdersFollowArgumentOrder) {
  drivers::Dialect numbered = drivers::kMysqlDialect;
  numbered.UseIndexPlaceholders = true;
  Query q;
  SetDialect(&q, &numbered);
  // The argument order can be traced in the text: WITH takes $1, the join $2, the normal item $3,
  // the IN list $4 and $5, the tuple's left side $6 and its right side $7 and $8, and ORDER BY $9.
  qm::Apply(&q, {qm::From("t"), qm::Where("a = ? AND b = \\?", 1), qm::WhereIn("c IN ?", 2, 3),
                 qm::WhereIn("(d,?) IN ?", 4, 5, 6), qm::OrderBy("FIELD(e, ?)", 7)});
  // WITH and join values are added last but are written before WHERE, so 0 and 10 lead the
  // argument list.
  q.withs.push_back(ArgClause{"w AS (SELECT ?)", {0}});
  q.joins.push_back(Join{JoinKind::kInner, "u ON u.x = ?", {10}});
  const RawSql& built = BuildQuery(&q);
  EXPECT_EQ(built.sql,
            "WITH w AS (SELECT $1) SELECT `t`.* FROM `t` INNER JOIN u ON u.x = $2 WHERE "
            "(a = $3 AND b = ?) AND (`c` IN ($4,$5)) AND ((d,$6) IN (($7,$8))) ORDER BY "
            "FIELD(e, $9);");
  EXPECT_EQ(built.args, (std::vector<Value>{0, 10, 1, 2, 3, 4, 5, 6, 7}));

  // An UPDATE counts its SET values first, so the where clause goes on with $3.
  Query u;
  SetDialect(&u, &numbered);
  qm::Apply(&u, {qm::From("t"), qm::Where("id = ?", 9)});
  u.update.emplace("a", 1);
  u.update.emplace("b", 2);
  EXPECT_EQ(BuildQuery(&u).sql, "UPDATE `t` SET `a` = $1, `b` = $2 WHERE (id = $3);");
}

TEST(BuildQuery, BuildsOnceAndRawQueriesAreSentUnchanged) {
  Query q = NewQuery({qm::From("t"), qm::Where("a = ?", 1)});
  // Copied into a string, since BuildQuery returns a reference into the query itself.
  std::string first = BuildQuery(&q).sql;
  // The new item does reach q.where, but the stored statement is returned before the where list is
  // read, so neither text nor arguments change.
  qm::Apply(&q, {qm::Where("b = ?", 2)});
  EXPECT_EQ(BuildQuery(&q).sql, first);
  EXPECT_EQ(BuildQuery(&q).args, (std::vector<Value>{1}));

  // A raw query arrives with its text already in place and no dialect. BuildQuery returns it
  // before a dialect is needed.
  Query raw = Raw("select * from `t` where `id`=?", {uint64_t{3}});
  EXPECT_EQ(raw.dialect, nullptr);
  EXPECT_EQ(BuildQuery(&raw).sql, "select * from `t` where `id`=?");
  EXPECT_EQ(BuildQuery(&raw).args, (std::vector<Value>{uint64_t{3}}));
}

TEST(BuildQuery, MisuseThrowsPanics) {
  EXPECT_EQ(PanicText([] {
              Query q = NewQuery({qm::From("t")});
              // BuildSelect has no case for this kind, so its number, 3, goes into the message.
              q.joins.push_back(Join{JoinKind::kNatural, "u", {}});
              BuildQuery(&q);
            }),
            "Unsupported join of kind 3");
  EXPECT_EQ(PanicText([] {
              Query q = NewQuery({qm::From("t")});
              // The cast makes a kind outside those WhereClause handles, which leads to its
              // default branch.
              q.where.push_back(Where{static_cast<WhereKind>(9), "x", false, {}});
              BuildQuery(&q);
            }),
            "unknown where type");
  EXPECT_EQ(PanicText([] {
              // The trailing space is enough for the IN pattern to match, but the right side is
              // empty after trimming, and an empty clause raises the start number message.
              Query q = NewQuery({qm::From("t"), qm::WhereIn("a IN ", 1)});
              BuildQuery(&q);
            }),
            "Not a valid start number.");
  EXPECT_EQ(PanicText([] { ConvertInQuestionMarks(false, "a IN ?", 0, 1, 1); }),
            "Not a valid start number.");
  EXPECT_EQ(PanicText([] { ConvertInQuestionMarks(false, "", 1, 1, 1); }),
            "Not a valid start number.");
  EXPECT_EQ(PanicText([] { ConvertQuestionMarks("?", 0); }), "Not a valid start number.");
  // The third and fourth arguments are start and group. Each is set to 0 in turn, and both give
  // the same message.
  EXPECT_EQ(PanicText([] { PlaceholderList(false, 2, 0, 1); }),
            "Invalid start or group numbers supplied.");
  EXPECT_EQ(PanicText([] { PlaceholderList(false, 2, 1, 0); }),
            "Invalid start or group numbers supplied.");
}

// The items read "( a ( b ) )". The last one is a closing parenthesis, and its partner is the very
// first item, so the search has to step over the inner pair. An empty list is left alone, and a
// closing parenthesis without a partner throws.
TEST(SetLastWhereAsOr, MarksTheMatchingOpeningOfTheLastGroup) {
  Query q;
  AppendWhereLeftParen(&q);
  AppendWhere(&q, "a", {});
  AppendWhereLeftParen(&q);
  AppendWhere(&q, "b", {});
  AppendWhereRightParen(&q);
  AppendWhereRightParen(&q);
  SetLastWhereAsOr(&q);
  std::vector<bool> marks;
  for (const Where& w : q.where) marks.push_back(w.or_separator);
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false, false, false}));

  Query empty;
  SetLastWhereAsOr(&empty);
  EXPECT_TRUE(empty.where.empty());

  Query unbalanced;
  AppendWhere(&unbalanced, "a", {});
  AppendWhereRightParen(&unbalanced);
  EXPECT_EQ(PanicText([&] { SetLastWhereAsOr(&unbalanced); }),
            "could not find matching ( in where query expr");
}

TEST(SetLastWhereAsOr, ExprAndOr2GiveTheDocumentedItems) {
  Query q = NewQuery({qm::Where("a"), qm::Where("b"),
                      qm::Expr(qm::Where("c"), qm::Or2(qm::Where("d"))), qm::From("t")});
  // Two plain items plus the group's two parentheses and two conditions make six. The loop below
  // indexes by position, so a wrong size has to end the test here.
  ASSERT_EQ(q.where.size(), 6u);
  const std::vector<std::pair<WhereKind, bool>> want = {
      {WhereKind::kNormal, false}, {WhereKind::kNormal, false}, {WhereKind::kLeftParen, false},
      {WhereKind::kNormal, false}, {WhereKind::kNormal, true},  {WhereKind::kRightParen, false}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(q.where[i].kind, want[i].first) << i;
    EXPECT_EQ(q.where[i].or_separator, want[i].second) << i;
  }
  EXPECT_EQ(BuildQuery(&q).sql, "SELECT * FROM `t` WHERE a AND b AND (c OR d);");
}

// Both deleted_at tests fit the pattern, the second one with its closing backtick. Only the later
// one goes, which shows that the search runs from the end and stops after one removal.
TEST(RemoveSoftDeleteWhere, DropsTheLastDeletedAtTest) {
  Query q = NewQuery({qm::From("t"), qm::Where("deleted_at is null"), qm::Where("a = ?", 1),
                      qm::Where("`t`.`deleted_at` is null"), qm::Where("b = ?", 2)});
  q.remove_soft_delete = true;
  EXPECT_EQ(BuildQuery(&q).sql,
            "SELECT * FROM `t` WHERE (deleted_at is null) AND (a = ?) AND (b = ?);");

  // The pattern is matched in exact case, so the upper-case form stays even with the flag set.
  Query kept = NewQuery({qm::From("t"), qm::Where("deleted_at IS NULL")});
  kept.remove_soft_delete = true;
  EXPECT_EQ(BuildQuery(&kept).sql, "SELECT * FROM `t` WHERE (deleted_at IS NULL);");
}

// Names that are already quoted, expressions, null in any case, "?" and the empty string come back
// unchanged. A hyphen is accepted before the dot, as in my-table.col, but not in the last part, as
// in t.my-col.
TEST(QuoteIdentifier, QuotesSimpleIdentifiersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id", "`id`"},
      {"zv_commodity.id", "`zv_commodity`.`id`"},
      {"t.*", "`t`.*"},
      {"`zv_commodity`.`cid`", "`zv_commodity`.`cid`"},
      {"sum(join_num) as join_num", "sum(join_num) as join_num"},
      {"NuLL", "NuLL"},
      {"?", "?"},
      {"my-table.col", "`my-table`.`col`"},
      {"t.my-col", "t.my-col"},
      {"\"a\".\"b\"", "`\"a\"`.`\"b\"`"},
      {"1abc", "1abc"},
      {"a b", "a b"},
      {"", ""},
      {"*", "*"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(QuoteIdentifier(U'`', U'`', in), want);
  }
  // Opening and closing quotes are separate arguments, so dialects with brackets work as well.
  EXPECT_EQ(QuoteIdentifier(U'[', U']', "a.b"), "[a].[b]");
  EXPECT_TRUE(QuoteIdentifiers(U'`', U'`', {}).empty());
}

// The arguments are numbered, total, start and group. Four values in groups of 2 give two tuples,
// and three values numbered from 4 end at $6. The outer parentheses come from
// ConvertInQuestionMarks, not from the list, which is why "?" becomes "((?,?),(?,?))".
TEST(PlaceholderList, GroupsAndNumbers) {
  EXPECT_EQ(PlaceholderList(false, 3, 1, 1), "?,?,?");
  EXPECT_EQ(PlaceholderList(false, 4, 1, 2), "(?,?),(?,?)");
  EXPECT_EQ(PlaceholderList(true, 3, 4, 1), "$4,$5,$6");
  EXPECT_EQ(PlaceholderList(false, 0, 1, 1), "");
  EXPECT_EQ(ConvertInQuestionMarks(false, "a IN ?", 1, 1, 3).first, "a IN (?,?,?)");
  EXPECT_EQ(ConvertInQuestionMarks(false, "?", 1, 2, 4).first, "((?,?),(?,?))");
  EXPECT_EQ(AssignmentList(U'`', U'`', {"a", "b"}), "`a`=?,`b`=?");
  EXPECT_EQ(ConditionList(U'`', U'`', {"a", "b"}), "`a`=? AND `b`=?");
}

// A run of capitals counts as one word, so GroupID gives group_id and NameZHTW gives name_zhtw.
// HTMLPage is split before the P, while ABc stays whole. Digits stay with the letters before them,
// as in field1_id.
TEST(UnTitleCase, DefaultColumnNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GroupID", "group_id"},
      {"BigareaID", "bigarea_id"},
      {"NameZHTW", "name_zhtw"},
      {"HTMLPage", "html_page"},
      {"ABc", "abc"},
      {"Utf8Name", "utf8_name"},
      {"Field1ID", "field1_id"},
      {"", ""},
      {"JSONData", "json_data"},
      {"UserUID", "user_uid"},
      {"ID", "id"},
      {"name", "name"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(UnTitleCase(in), want);
  }
}

}  // namespace
}  // namespace mallsvc::orm::queries
