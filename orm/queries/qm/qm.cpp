/*
 * Applies query mods in order and builds them behind the type-erased QueryMod. The builder
 * functions only move their arguments into a mod; a Query changes when Apply runs and the mod
 * calls the matching append or set function. ExprMod and Or2QueryMod hold other mods, so applying
 * them recurses.
 */
#include "orm/queries/qm/qm.h"

namespace mallsvc::orm::queries::qm {

void Apply(Query* q, std::span<const QueryMod> mods) {
  for (const QueryMod& m : mods) m.Apply(q);
}

void WhereInQueryMod::Apply(Query* q) const {
  if (not_in) {
    AppendNotIn(q, clause, args);
  } else {
    AppendIn(q, clause, args);
  }
}

void ExprMod::Apply(Query* q) const {
  // The nested mods must run between these two calls, so that the where items they append land
  // inside the parentheses.
  AppendWhereLeftParen(q);
  for (const QueryMod& m : mods) m.Apply(q);
  AppendWhereRightParen(q);
}

void Or2QueryMod::Apply(Query* q) const {
  // The inner mod goes first: the OR applies to the last where item, which would otherwise be an
  // earlier one.
  inner.Apply(q);
  SetLastWhereAsOr(q);
}

QueryMod Select(std::vector<std::string> columns) { return SelectQueryMod{std::move(columns)}; }
QueryMod From(std::string from) { return FromQueryMod{std::move(from)}; }

QueryMod Where(std::string clause, std::vector<Value> args) {
  return qmhelper::WhereQueryMod{std::move(clause), std::move(args)};
}

QueryMod WhereIn(std::string clause, std::vector<Value> args) {
  return WhereInQueryMod{std::move(clause), std::move(args), false};
}

QueryMod WhereNotIn(std::string clause, std::vector<Value> args) {
  return WhereInQueryMod{std::move(clause), std::move(args), true};
}

QueryMod Expr(std::vector<QueryMod> mods) { return ExprMod{std::move(mods)}; }
QueryMod Or2(QueryMod mod) { return Or2QueryMod{std::move(mod)}; }
QueryMod GroupBy(std::string clause) { return GroupByQueryMod{std::move(clause)}; }

QueryMod OrderBy(std::string clause, std::vector<Value> args) {
  return OrderByQueryMod{std::move(clause), std::move(args)};
}

QueryMod Limit(int64_t n) { return LimitQueryMod{n}; }
QueryMod Offset(int64_t n) { return OffsetQueryMod{n}; }

}  // namespace mallsvc::orm::queries::qm
