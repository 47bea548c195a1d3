// The query object: one SQL statement under construction.
//
// A `Query` is created empty (or by `Raw` with a ready statement), given a
// dialect, shaped by query mods (orm/queries/qm) or the setters below, built
// once into statement text and arguments (`BuildQuery`, orm/queries/builder.h)
// and run on an executor. Values never enter the text: each is a placeholder
// and travels in the argument list, in placeholder order.
//
//   Query q;
//   SetDialect(&q, &drivers::kMysqlDialect);
//   qm::Apply(&q, {qm::Where("uid = ?", uid), qm::From("`zv_user_index`")});
//   SetLimit(&q, 1);
//   // BuildQuery(&q).sql == "SELECT * FROM `zv_user_index` WHERE (uid = ?) LIMIT 1;"
//
// A query belongs to the thread that builds it. The first build is cached in
// `raw_sql`: running the query again sends the same text and arguments, even
// if it was changed in between.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orm/drivers/dialect.h"
#include "orm/quelm/executor.h"
#include "orm/quelm/value.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::orm::queries {

using quelm::Value;

class Query;

// Anything that can shape a query (the query mods are the ones in use).
class Applicator {
 public:
  virtual ~Applicator() = default;
  virtual void Apply(Query* q) const = 0;
};

struct RawSql {
  std::string sql;
  std::vector<Value> args;
};

enum class WhereKind : int {
  kNormal = 0,      // a condition written unchanged
  kLeftParen = 1,   // opening parenthesis of a group
  kRightParen = 2,  // closing parenthesis of a group
  kIn = 3,          // the first unescaped "?" becomes the argument list, joined with IN
  kNotIn = 4,       // the same with NOT IN
};

struct Where {
  WhereKind kind = WhereKind::kNormal;
  std::string clause;
  bool or_separator = false;  // joined to the item before with OR instead of AND
  std::vector<Value> args;
};

struct ArgClause {
  std::string clause;
  std::vector<Value> args;
};

enum class JoinKind : int {
  kInner = 0,
  kOuterLeft = 1,
  kOuterRight = 2,
  kNatural = 3,  // not supported by the builder
  kOuterFull = 4,
};

struct Join {
  JoinKind kind = JoinKind::kInner;
  std::string clause;
  std::vector<Value> args;
};

class Query {
 public:
  const drivers::Dialect* dialect = nullptr;
  // A ready statement; when `raw_sql.sql` is not empty every other field is ignored.
  RawSql raw_sql;
  std::vector<std::string> load;  // relationship paths to eager-load (unused)
  std::map<std::string, std::shared_ptr<const Applicator>> load_mods;
  bool del = false;                     // build a DELETE
  std::map<std::string, Value> update;  // build an UPDATE when not empty
  std::vector<ArgClause> withs;
  std::vector<std::string> select_cols;  // empty: all columns
  bool count = false;
  std::vector<std::string> from;
  std::vector<Join> joins;
  std::vector<Where> where;
  std::vector<std::string> group_by;
  std::vector<ArgClause> order_by;
  std::vector<ArgClause> having;
  std::optional<int64_t> limit;
  int64_t offset = 0;
  std::string forlock;
  std::string distinct;
  std::string comment;
  bool remove_soft_delete = false;

  // Execution. Each builds the statement (`BuildQuery`), writes the debug echo
  // when it is on (orm/quelm/debug.h), makes exactly one call on the executor
  // and returns what it returned, unwrapped. The plain forms follow the global
  // debug switch, the context forms the context's.
  Result<quelm::ExecResult> Exec(quelm::Executor& exec);
  // Named `Query` on the executor; a member cannot share its class's name.
  Result<quelm::Rows> QueryRows(quelm::Executor& exec);
  quelm::Row QueryRow(quelm::Executor& exec);
  Result<quelm::ExecResult> ExecContext(const Context& ctx, quelm::ContextExecutor& exec);
  Result<quelm::Rows> QueryContext(const Context& ctx, quelm::ContextExecutor& exec);
  quelm::Row QueryRowContext(const Context& ctx, quelm::ContextExecutor& exec);
  Error QueryEachContext(const Context& ctx, quelm::ContextExecutor& exec, quelm::RowSink& sink);
  // As `Exec` / `QueryRows`, but a failure throws `Panic(quelm::WrapErr(err))`.
  quelm::ExecResult ExecP(quelm::Executor& exec);
  quelm::Rows QueryP(quelm::Executor& exec);
};

// A query holding a ready statement and its arguments; it needs no dialect.
Query Raw(std::string sql, std::vector<Value> args = {});

void SetDialect(Query* q, const drivers::Dialect* dialect);
void SetLimit(Query* q, int64_t n);
void SetOffset(Query* q, int64_t n);
void SetCount(Query* q);
// Replaces the selected columns (an empty list selects all).
void SetSelect(Query* q, std::vector<std::string> columns);
void AppendSelect(Query* q, const std::vector<std::string>& columns);
void AppendFrom(Query* q, std::string from);
// Appends a normal where item joined with AND.
void AppendWhere(Query* q, std::string clause, std::vector<Value> args);
// Appends an IN (NOT IN) where item joined with AND.
void AppendIn(Query* q, std::string clause, std::vector<Value> args);
void AppendNotIn(Query* q, std::string clause, std::vector<Value> args);
void AppendWhereLeftParen(Query* q);
void AppendWhereRightParen(Query* q);
void AppendGroupBy(Query* q, std::string clause);
void AppendOrderBy(Query* q, std::string clause, std::vector<Value> args);
// Marks the last where item, or the opening of the last parenthesised group,
// as joined by OR. No where items: nothing happens. Throws
// Panic("could not find matching ( in where query expr") for an unbalanced group.
void SetLastWhereAsOr(Query* q);

}  // namespace mallsvc::orm::queries
