// The record-list operations of the table-model template (included by
// orm/table/table_model.h; not for direct use). They build their statements
// afresh on every call: the key clause repeats once per record.
#pragma once

#include "orm/table/table_model.h"
#include "util/strings/quote.h"

namespace mallsvc::orm::table {

// Flattens the keys in list order, each record's key columns together: three records with a
// two-column key give six values. The order and number must match the placeholders of
// RepeatedKeyClause, which is built for the same list size.
template <typename D>
std::vector<quelm::Value> RecordSlice<D>::KeyValues() const {
  std::vector<quelm::Value> args;
  // This is exact for one-column keys; wider keys merely make the vector grow.
  args.reserve(this->size());
  for (const auto& rec : *this) {
    std::vector<quelm::Value> key = Model::KeyValues(*rec);
    args.insert(args.end(), key.begin(), key.end());
  }
  return args;
}

// Writes the same column values to the rows of all records in one statement. The records in memory
// keep their old values and no hooks run. An empty list returns 0 before any SQL is built, since
// there would be no key to restrict the WHERE clause.
template <typename D>
Result<int64_t> RecordSlice<D>::UpdateAll(const Context& ctx, ContextExecutor& exec,
                                          const M& cols) const requires SetSliceInKOps<D> {
  if (this->empty()) return int64_t{0};
  if (cols.empty()) {
    // Without a column the SET list would be empty, which is not valid SQL.
    return Error::New(Model::Prefixed("update all requires at least one column argument"));
  }
  std::vector<std::string> names;
  std::vector<quelm::Value> args;
  for (const auto& [name, value] : cols) {
    // The names go into the statement text: only the table's own columns may.
    if (ColumnIndex<D>(name) < 0) {
      return Error::New(Model::Prefixed("unable to update all in " + LowerInitial(D::kRecord) +
                                        " slice: " + util::strings::Quote(name) +
                                        " is not a column of " + Model::Table()));
    }
    // Names and values are collected in the same pass, so each value meets its own placeholder
    // whatever order the map yields. The keys are added after them because WHERE follows SET: one
    // column and three one-column keys give four arguments, the value first.
    names.push_back(name);
    args.push_back(value);
  }
  std::vector<quelm::Value> keys = KeyValues();
  args.insert(args.end(), keys.begin(), keys.end());
  const drivers::Dialect& dialect = Model::Dialect();
  const std::string query = "UPDATE " + Model::GetState().quoted_table + " SET " +
                            queries::AssignmentList(dialect.LQ, dialect.RQ, names) + " WHERE " +
                            RepeatedKeyClause(dialect, D::kKey, this->size());
  Model::EchoBare(ctx, query, args);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, query, args);
  if (!result.ok()) {
    return Error::Wrap(
        Model::Prefixed("unable to update all in " + LowerInitial(D::kRecord) + " slice"),
        result.error());
  }
  Result<int64_t> rows = result->RowsAffected();
  if (!rows.ok()) {
    return Error::Wrap(Model::Prefixed("unable to retrieve rows affected all in update all " +
                                       LowerInitial(D::kRecord)),
                       rows.error());
  }
  return *rows;
}

// Deletes the rows of all records with one statement, between two passes of hooks. The keys are
// collected after the before-delete hooks, so a key changed by a hook is the one used.
template <typename D>
Result<int64_t> RecordSlice<D>::DeleteAll(const Context& ctx,
                                          ContextExecutor& exec) const requires SetSliceInKOps<D> {
  if (this->empty()) return int64_t{0};
  if (Model::HasHooks(HookPoint::kBeforeDelete)) {
    for (const auto& rec : *this) {
      // A failure here stops the call before any row is deleted, though hooks of earlier records
      // have already run.
      if (Error err = Model::RunHooks(HookPoint::kBeforeDelete, ctx, exec, rec.get()); err) {
        return err;
      }
    }
  }
  std::vector<quelm::Value> args = KeyValues();
  const std::string query = "DELETE FROM " + Model::GetState().quoted_table + " WHERE " +
                            RepeatedKeyClause(Model::Dialect(), D::kKey, this->size());
  Model::Echo(ctx, query, args);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, query, args);
  if (!result.ok()) {
    return Error::Wrap(
        Model::Prefixed("unable to delete all from " + LowerInitial(D::kRecord) + " slice"),
        result.error());
  }
  Result<int64_t> rows = result->RowsAffected();
  if (!rows.ok()) {
    return Error::Wrap(
        Model::Prefixed("failed to get rows affected by deleteall for " + Model::Table()),
        rows.error());
  }
  if (Model::HasHooks(HookPoint::kAfterDelete)) {
    for (const auto& rec : *this) {
      // By now the statement has run, so an error from this hook does not mean that the rows are
      // still there. Undoing the delete is up to the caller's transaction, if exec is one.
      if (Error err = Model::RunHooks(HookPoint::kAfterDelete, ctx, exec, rec.get()); err) {
        return err;
      }
    }
  }
  return *rows;
}

// Replaces the list with the rows its keys find. Without ORDER BY the database chooses the order,
// records whose rows are gone drop out, and a key listed twice comes back once. Positions in the
// old list therefore say nothing about the new one. After-select hooks are not run.
template <typename D>
Error RecordSlice<D>::ReloadAll(const Context& ctx,
                                ContextExecutor& exec) requires SetSliceInKOps<D> {
  if (this->empty()) return Error();
  const std::string& table = Model::GetState().quoted_table;
  queries::Query q = queries::Raw("SELECT " + table + ".* FROM " + table + " WHERE " +
                                      RepeatedKeyClause(Model::Dialect(), D::kKey, this->size()),
                                  KeyValues());
  Base fresh;
  if (Error err = queries::Bind(q, ctx, exec, &fresh); err) {
    // The rows were bound to a separate list, so this error leaves the records as they were.
    return Error::Wrap(
        Model::Prefixed("unable to reload all in " + std::string(D::kRecord) + "Slice"), err);
  }
  static_cast<Base&>(*this) = std::move(fresh);
  return Error();
}

}  // namespace mallsvc::orm::table
