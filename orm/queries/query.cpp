/*
 * Fills in a query piece by piece and runs it. The free functions store clauses and settings in
 * the query without building any SQL. The execution methods all go through the Prepare overloads,
 * which build the text and arguments, echo them when debugging is on, and return them to be handed
 * to the executor. Unless the query is raw, its dialect and clauses must therefore be in place
 * before the first run.
 */
#include "orm/queries/query.h"

#include "orm/quelm/debug.h"
#include "orm/quelm/error.h"
#include "orm/queries/builder.h"

namespace mallsvc::orm::queries {

Query Raw(std::string sql, std::vector<Value> args) {
  Query q;
  q.raw_sql.sql = std::move(sql);
  q.raw_sql.args = std::move(args);
  return q;
}

void SetDialect(Query* q, const drivers::Dialect* dialect) { q->dialect = dialect; }
void SetLimit(Query* q, int64_t n) { q->limit = n; }
void SetOffset(Query* q, int64_t n) { q->offset = n; }
void SetCount(Query* q) { q->count = true; }
void SetSelect(Query* q, std::vector<std::string> columns) { q->select_cols = std::move(columns); }

// An empty list stands for all columns, so the first append to it narrows the selection to the
// given names.
void AppendSelect(Query* q, const std::vector<std::string>& columns) {
  q->select_cols.insert(q->select_cols.end(), columns.begin(), columns.end());
}

void AppendFrom(Query* q, std::string from) { q->from.push_back(std::move(from)); }

void AppendWhere(Query* q, std::string clause, std::vector<Value> args) {
  q->where.push_back(Where{WhereKind::kNormal, std::move(clause), false, std::move(args)});
}

void AppendIn(Query* q, std::string clause, std::vector<Value> args) {
  q->where.push_back(Where{WhereKind::kIn, std::move(clause), false, std::move(args)});
}

void AppendNotIn(Query* q, std::string clause, std::vector<Value> args) {
  q->where.push_back(Where{WhereKind::kNotIn, std::move(clause), false, std::move(args)});
}

// Groups are kept flat, as marker items in the same list as the conditions. Balancing them is up
// to the caller; nothing is checked here.
void AppendWhereLeftParen(Query* q) {
  q->where.push_back(Where{WhereKind::kLeftParen, "", false, {}});
}

void AppendWhereRightParen(Query* q) {
  q->where.push_back(Where{WhereKind::kRightParen, "", false, {}});
}

void AppendGroupBy(Query* q, std::string clause) { q->group_by.push_back(std::move(clause)); }

void AppendOrderBy(Query* q, std::string clause, std::vector<Value> args) {
  q->order_by.push_back(ArgClause{std::move(clause), std::move(args)});
}

// A group carries its OR flag on the opening parenthesis, so a trailing closing one starts a
// backward search for its partner. For the items a ( b ( c ) ) the inner pair takes depth to 1 and
// back to 0, and the parenthesis at index 1 gets the flag.
void SetLastWhereAsOr(Query* q) {
  if (q->where.empty()) return;
  if (q->where.back().kind != WhereKind::kRightParen) {
    q->where.back().or_separator = true;
    return;
  }
  int depth = 0;
  // The condition decrements i before the body runs, so the scan starts just before the final
  // closing parenthesis and includes index 0. A lone closing parenthesis skips the loop and
  // reaches the throw.
  for (size_t i = q->where.size() - 1; i-- > 0;) {
    Where& w = q->where[i];
    if (w.kind == WhereKind::kRightParen) {
      ++depth;
    } else if (w.kind == WhereKind::kLeftParen) {
      if (depth > 0) {
        --depth;
      } else {
        w.or_separator = true;
        return;
      }
    }
  }
  throw Panic("could not find matching ( in where query expr");
}

namespace {
const RawSql& Prepare(Query* q, bool debug, std::ostream* w) {
  const RawSql& built = BuildQuery(q);
  if (debug) quelm::WriteDebug(w, built.sql, built.args);
  return built;
}
const RawSql& Prepare(Query* q) {
  return Prepare(q, quelm::DebugMode.load(std::memory_order_relaxed),
                 quelm::DebugWriter.load(std::memory_order_relaxed));
}
// The writer is looked up only when the echo is on; otherwise the null goes unused, since the
// overload above tests the flag first.
const RawSql& Prepare(Query* q, const Context& ctx) {
  bool debug = quelm::IsDebug(ctx);
  return Prepare(q, debug, debug ? quelm::DebugWriterFrom(ctx) : nullptr);
}
}  // namespace

Result<quelm::ExecResult> Query::Exec(quelm::Executor& exec) {
  const RawSql& s = Prepare(this);
  return exec.Exec(s.sql, s.args);
}

Result<quelm::Rows> Query::QueryRows(quelm::Executor& exec) {
  const RawSql& s = Prepare(this);
  return exec.Query(s.sql, s.args);
}

quelm::Row Query::QueryRow(quelm::Executor& exec) {
  const RawSql& s = Prepare(this);
  return exec.QueryRow(s.sql, s.args);
}

Result<quelm::ExecResult> Query::ExecContext(const Context& ctx, quelm::ContextExecutor& exec) {
  const RawSql& s = Prepare(this, ctx);
  return exec.ExecContext(ctx, s.sql, s.args);
}

Result<quelm::Rows> Query::QueryContext(const Context& ctx, quelm::ContextExecutor& exec) {
  const RawSql& s = Prepare(this, ctx);
  return exec.QueryContext(ctx, s.sql, s.args);
}

quelm::Row Query::QueryRowContext(const Context& ctx, quelm::ContextExecutor& exec) {
  const RawSql& s = Prepare(this, ctx);
  return exec.QueryRowContext(ctx, s.sql, s.args);
}

Error Query::QueryEachContext(const Context& ctx, quelm::ContextExecutor& exec,
                              quelm::RowSink& sink) {
  const RawSql& s = Prepare(this, ctx);
  return exec.QueryEachContext(ctx, s.sql, s.args, sink);
}

quelm::ExecResult Query::ExecP(quelm::Executor& exec) {
  Result<quelm::ExecResult> r = Exec(exec);
  if (!r.ok()) throw Panic(quelm::WrapErr(r.error()));
  return std::move(r).value();
}

quelm::Rows Query::QueryP(quelm::Executor& exec) {
  Result<quelm::Rows> r = QueryRows(exec);
  if (!r.ok()) throw Panic(quelm::WrapErr(r.error()));
  return std::move(r).value();
}

}  // namespace mallsvc::orm::queries
