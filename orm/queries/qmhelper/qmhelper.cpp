/*
 * Builds a one-placeholder condition and appends it to a query, keeping the value out of the text.
 */
#include "orm/queries/qmhelper/qmhelper.h"

namespace mallsvc::orm::queries::qmhelper {

void WhereQueryMod::Apply(Query* q) const { AppendWhere(q, Clause, Args); }

WhereQueryMod Where(std::string_view column, std::string_view op, Value value) {
  std::string clause;
  // The 3 covers the separating space and the " ?" at the end.
  clause.reserve(column.size() + op.size() + 3);
  clause.append(column);
  clause += ' ';
  clause.append(op);
  clause.append(" ?");
  return WhereQueryMod{std::move(clause), {std::move(value)}};
}

}  // namespace mallsvc::orm::queries::qmhelper
