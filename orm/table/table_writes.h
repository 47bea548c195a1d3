// The single-row writing operations of the table-model template (included by
// orm/table/table_model.h; not for direct use).
#pragma once

#include "orm/table/table_model.h"

namespace mallsvc::orm::table {

// Works out the statement texts and member mappings for one choice of columns. The plan holds no
// record values, so Insert can reuse it for every record that leads to the same cache key.
template <typename D>
std::shared_ptr<const InsertPlan> TableModel<D>::PlanInsert(
    const quelm::Columns& columns, const std::vector<std::string>& non_zero_defaults) {
  const State& s = GetState();
  // Splits the columns into those to write and those whose values the database supplies, which are
  // read back after the insert.
  auto [insert, ret] = quelm::InsertColumnSet(columns, AllColumns(), ColumnsWithDefault(),
                                              ColumnsWithoutDefault(), non_zero_defaults);
  auto plan = std::make_shared<InsertPlan>();
  // The mapping follows the order of the insert list, as the column list and placeholders below
  // do, so each value lands in its own column.
  plan->value_mapping = queries::BindMapping(s.mapping, insert);
  plan->ret_mapping = queries::BindMapping(s.mapping, ret);
  const std::string lq = queries::Utf8(Dialect().LQ), rq = queries::Utf8(Dialect().RQ);
  if (!insert.empty()) {
    std::string cols;
    for (size_t i = 0; i < insert.size(); ++i) {
      // The separator closes one quoted name and opens the next, and the outer quotes come later:
      // id and name first give id`,`name and then `id`,`name` when the quote is a backquote.
      if (i > 0) cols += rq + "," + lq;
      cols += insert[i];
    }
    plan->query = "INSERT INTO " + s.quoted_table + " (" + lq + cols + rq + ") VALUES (" +
                  queries::PlaceholderList(Dialect().UseIndexPlaceholders,
                                           static_cast<int>(insert.size()), 1, 1) +
                  ")";
  } else {
    // With nothing to write, MySQL accepts empty lists and fills the row from the column defaults.
    plan->query = "INSERT INTO " + s.quoted_table + " () VALUES ()";
  }
  // With nothing to read back ret_query stays empty, so callers must test ret_mapping before using
  // it.
  if (!plan->ret_mapping.empty()) {
    std::string cols;
    for (size_t i = 0; i < ret.size(); ++i) {
      if (i > 0) cols += rq + "," + lq;
      cols += ret[i];
    }
    plan->ret_query =
        "SELECT " + lq + cols + rq + " FROM " + s.quoted_table + " WHERE " + s.key_clause;
  }
  return plan;
}

// Inserts the record and then copies the values supplied by the database into it. Everything after
// the statement, from the read-back to the after-insert hooks, can still fail with the row already
// written, so an error does not prove that nothing was inserted.
template <typename D>
Error TableModel<D>::Insert(const Context& ctx, ContextExecutor& exec, Record* o,
                            const quelm::Columns& columns) {
  if (o == nullptr) return Error::New(Prefixed("no " + Table() + " provided for insertion"));
  if (Error err = RefuseUnknownColumns("unable to insert into ", columns.Cols); err) {
    return err;
  }
  // The hooks run before the columns are chosen and the values taken, so whatever they set in the
  // record is what gets inserted.
  if (Error err = RunHooks(HookPoint::kBeforeInsert, ctx, exec, o); err) return err;

  State& s = GetState();
  // Which defaulted columns hold a non-zero value varies by record and can change the column list.
  // The set is therefore part of the cache key; without it, one record could be given a plan made
  // for another.
  std::vector<std::string> non_zero_defaults = queries::NonZeroDefaultSet(ColumnsWithDefault(), *o);
  const std::string key = Package::makeCacheKey(columns, non_zero_defaults);
  std::shared_ptr<const InsertPlan> plan = s.insert_cache.Find(key);
  const bool cached = plan != nullptr;
  if (!cached) plan = PlanInsert(columns, non_zero_defaults);

  std::vector<quelm::Value> values = queries::ValuesFromMapping(*o, plan->value_mapping);
  Echo(ctx, plan->query, values);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, plan->query, values);
  if (!result.ok())
    return Error::Wrap(Prefixed("unable to insert into " + Table()), result.error());

  if (!plan->ret_mapping.empty()) {
    bool read_back = true;
    if constexpr (KeyFormOf<D>() == KeyForm::kGenerated) {
      Result<int64_t> last_id = result->LastInsertId();
      if (!last_id.ok()) return Package::ErrSyncFail();
      // The new id must be in the record before its key values are taken below, or the read-back
      // would look for the old key.
      TakeLastInsertId(o, *last_id);
      // The SELECT is skipped when the id was all there was to fetch. An id of 7 with only the key
      // to read back needs no query; an id of 0, or a further column such as a creation time,
      // does.
      read_back = !(*last_id != 0 && OnlyKeyReadBack(plan->ret_mapping));
    }
    if (read_back) {
      std::vector<quelm::Value> key_values = KeyValues(*o);
      EchoBare(ctx, plan->ret_query, key_values);
      // The destinations point into *o, so Scan fills the record's members directly.
      std::vector<quelm::ScanDest> dests = queries::PtrsFromMapping(*o, plan->ret_mapping);
      if (Error err = exec.QueryRowContext(ctx, plan->ret_query, key_values).Scan(dests); err) {
        return Error::Wrap(Prefixed("unable to populate default values for " + Table()), err);
      }
    }
  }

  // A plan is stored only after its statements have worked, so a failing one is never cached.
  if (!cached) s.insert_cache.Store(key, plan);
  return RunHooks(HookPoint::kAfterInsert, ctx, exec, o);
}

// Writes the chosen columns to the row with the record's key and returns the number of rows
// affected. A key that matches no row is not an error here, so callers who care must check the
// count.
template <typename D>
Result<int64_t> TableModel<D>::Update(const Context& ctx, ContextExecutor& exec, Record* o,
                                      const quelm::Columns& columns) {
  if (Error err = RefuseUnknownColumns("unable to update ", columns.Cols); err) {
    return err;
  }
  if (Error err = RunHooks(HookPoint::kBeforeUpdate, ctx, exec, o); err) return err;

  State& s = GetState();
  // Unlike Insert, the choice of columns does not depend on the record's values, so the default
  // list in the key is empty.
  const std::string key = Package::makeCacheKey(columns, {});
  std::shared_ptr<const UpdatePlan> plan = s.update_cache.Find(key);
  const bool cached = plan != nullptr;
  if (!cached) {
    std::vector<std::string> set = quelm::UpdateColumnSet(columns, AllColumns(), s.pk_columns);
    if constexpr (UpdateFormOf<D>() == UpdateForm::kCreatedAt) {
      // The creation time is left alone unless the caller whitelists columns: name, created_at and
      // updated_at shrink to name and updated_at.
      if (!columns.IsWhitelist()) set = quelm::SetComplement(set, {"created_at"});
    }
    // This happens, for instance, when every column belongs to the key, and SET must not be empty.
    if (set.empty()) {
      return Error::New(Prefixed("unable to update " + Table() + ", could not build whitelist"));
    }
    auto built = std::make_shared<UpdatePlan>();
    built->query = "UPDATE " + s.quoted_table + " SET " +
                   queries::AssignmentList(Dialect().LQ, Dialect().RQ, set) + " WHERE " +
                   s.key_clause;
    // The key columns join the list only after the SET text has been built, so they are not
    // assigned. They come last because the WHERE placeholders do: updating name by id binds name,
    // then id.
    set.insert(set.end(), s.pk_columns.begin(), s.pk_columns.end());
    built->value_mapping = queries::BindMapping(s.mapping, set);
    plan = std::move(built);
  }

  std::vector<quelm::Value> values = queries::ValuesFromMapping(*o, plan->value_mapping);
  Echo(ctx, plan->query, values);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, plan->query, values);
  if (!result.ok())
    return Error::Wrap(Prefixed("unable to update " + Table() + " row"), result.error());
  Result<int64_t> rows = result->RowsAffected();
  if (!rows.ok()) {
    return Error::Wrap(Prefixed("failed to get rows affected by update for " + Table()),
                       rows.error());
  }

  if (!cached) s.update_cache.Store(key, plan);
  // The row is already changed when these hooks run; if one fails, the caller gets its error in
  // place of the count.
  if (Error err = RunHooks(HookPoint::kAfterUpdate, ctx, exec, o); err) return err;
  return *rows;
}

// Inserts the record or, on a conflict with a unique column, updates the row already there, then
// reads back what the database supplied. The read-back finds the row by the record's non-zero
// unique columns, so at least one is required.
template <typename D>
Error TableModel<D>::Upsert(const Context& ctx, ContextExecutor& exec, Record* o,
                            const quelm::Columns& update_columns,
                            const quelm::Columns& insert_columns) {
  if (o == nullptr) return Error::New(Prefixed("no " + Table() + " provided for upsert"));
  for (const quelm::Columns* set : {&update_columns, &insert_columns}) {
    if (Error err = RefuseUnknownColumns("unable to upsert for ", set->Cols); err) {
      return err;
    }
  }
  if (Error err = RunHooks(HookPoint::kBeforeUpsert, ctx, exec, o); err) return err;

  State& s = GetState();
  std::vector<std::string> non_zero_defaults = queries::NonZeroDefaultSet(ColumnsWithDefault(), *o);
  std::vector<std::string> non_zero_uniques = queries::NonZeroDefaultSet(s.unique_columns, *o);
  if (non_zero_uniques.empty()) {
    return Error::New("cannot upsert with a table that cannot conflict on a unique column");
  }
  // Both column choices and both non-zero sets shape the plan. The unique columns matter because
  // the WHERE clause of ret_query is built from them.
  const std::string key =
      MakeUpsertCacheKey(update_columns.Kind, update_columns.Cols, insert_columns.Kind,
                         insert_columns.Cols, non_zero_defaults, non_zero_uniques);
  std::shared_ptr<const InsertPlan> plan = s.upsert_cache.Find(key);
  const bool cached = plan != nullptr;
  if (!cached) {
    auto [insert, ret] = quelm::InsertColumnSet(insert_columns, AllColumns(), ColumnsWithDefault(),
                                                ColumnsWithoutDefault(), non_zero_defaults);
    std::vector<std::string> update =
        quelm::UpdateColumnSet(update_columns, AllColumns(), s.pk_columns);
    // An empty update list is accepted only if the caller asked for no updates; otherwise it is an
    // error.
    if (!update_columns.IsNone() && update.empty()) {
      return Error::New(
          Prefixed("unable to upsert " + Table() + ", could not build update column list"));
    }
    // Columns used to find the row need no reading, as the record already holds their values: id
    // and created_at with a non-zero id leave just created_at.
    ret = quelm::SetComplement(ret, non_zero_uniques);
    auto built = std::make_shared<InsertPlan>();
    built->query = Package::buildUpsertQueryMySQL(Dialect(), s.quoted_table, update, insert);
    built->value_mapping = queries::BindMapping(s.mapping, insert);
    if (!ret.empty()) {
      std::string cols;
      for (size_t i = 0; i < ret.size(); ++i) {
        if (i > 0) cols += ',';
        cols += Quote(ret[i]);
      }
      built->ret_query = "SELECT " + cols + " FROM " + s.quoted_table + " WHERE " +
                         queries::ConditionList(Dialect().LQ, Dialect().RQ, non_zero_uniques);
      built->ret_mapping = queries::BindMapping(s.mapping, ret);
    }
    plan = std::move(built);
  }

  std::vector<quelm::Value> values = queries::ValuesFromMapping(*o, plan->value_mapping);
  Echo(ctx, plan->query, values);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, plan->query, values);
  if (!result.ok()) return Error::Wrap(Prefixed("unable to upsert for " + Table()), result.error());

  if (!plan->ret_mapping.empty()) {
    bool read_back = true;
    if constexpr (KeyFormOf<D>() == KeyForm::kGenerated) {
      Result<int64_t> last_id = result->LastInsertId();
      if (!last_id.ok()) return Package::ErrSyncFail();
      // MySQL reports the id of the row inserted or changed, and 0 when a
      // conflict changed nothing: 0 must not overwrite the caller's key.
      TakeLastInsertId(o, *last_id);
      read_back = !(*last_id != 0 && OnlyKeyReadBack(plan->ret_mapping));
      // With 0 and the key set beside another unique column, the row the
      // write met need not hold both: it is found by one or the other.
      if (*last_id == 0 && non_zero_uniques.size() > 1) {
        // Taking the key out shows whether it was among the search columns. From id and code, code
        // remains and the shorter list leads to the separate lookup; from two non-key columns
        // nothing is removed and the usual read-back runs.
        const std::vector<std::string> other_uniques =
            quelm::SetComplement(non_zero_uniques, s.pk_columns);
        if (other_uniques.size() < non_zero_uniques.size()) {
          if (Error err = ReadBackRowMet(ctx, exec, o, plan->ret_mapping, other_uniques); err) {
            return Error::Wrap(Prefixed("unable to populate default values for " + Table()), err);
          }
          read_back = false;
        }
      }
    }
    if (read_back) {
      // The values follow the order of non_zero_uniques, as the conditions in ret_query do. A
      // cached plan matches too, since that list is part of its key.
      std::vector<quelm::Value> unique_values =
          queries::ValuesFromMapping(*o, queries::BindMapping(s.mapping, non_zero_uniques));
      EchoBare(ctx, plan->ret_query, unique_values);
      std::vector<quelm::ScanDest> dests = queries::PtrsFromMapping(*o, plan->ret_mapping);
      if (Error err = exec.QueryRowContext(ctx, plan->ret_query, unique_values).Scan(dests); err) {
        return Error::Wrap(Prefixed("unable to populate default values for " + Table()), err);
      }
    }
  }

  if (!cached) s.upsert_cache.Store(key, plan);
  return RunHooks(HookPoint::kAfterUpsert, ctx, exec, o);
}

// Looks for the row by key first and by the other unique columns only if no row has that key. A
// row found the second way has a different key, so the record takes that key over.
template <typename D>
Error TableModel<D>::ReadBackRowMet(const Context& ctx, ContextExecutor& exec, Record* o,
                                    const std::vector<int>& ret,
                                    const std::vector<std::string>& other_uniques) {
  const State& s = GetState();
  // Reads the columns of `paths` from the row whose `where` columns hold the
  // record's values.
  auto read = [&](const std::vector<int>& paths, const std::vector<std::string>& where) {
    std::string list;
    for (int path : paths) {
      if (!list.empty()) list += ',';
      // Each path is used as a position in AllColumns, so this relies on a column's mapping number
      // being its index there.
      list += Quote(AllColumns()[static_cast<size_t>(path)]);
    }
    const std::string query = "SELECT " + list + " FROM " + s.quoted_table + " WHERE " +
                              queries::ConditionList(Dialect().LQ, Dialect().RQ, where);
    std::vector<quelm::Value> args =
        queries::ValuesFromMapping(*o, queries::BindMapping(s.mapping, where));
    EchoBare(ctx, query, args);
    return exec.QueryRowContext(ctx, query, args).Scan(queries::PtrsFromMapping(*o, paths));
  };
  Error err = read(ret, s.pk_columns);
  // Success and every error other than a missing row end the search here.
  if (!err.Is(quelm::ErrNoRows())) return err;
  // For example, a record with id 9 and code A finds no row 9, but row 4 holds code A: the second
  // read sets the id to 4 along with the other columns. The caller has already taken the key out
  // of ret, so it is not selected twice.
  std::vector<int> with_key = s.pk_mapping;
  with_key.insert(with_key.end(), ret.begin(), ret.end());
  return read(with_key, other_uniques);
}

// Deletes the row with the record's key; o itself stays valid and unchanged by the statement. If
// no row matches, the count is 0 and the after-delete hooks still run.
template <typename D>
Result<int64_t> TableModel<D>::Delete(const Context& ctx, ContextExecutor& exec, Record* o) {
  if (o == nullptr) {
    return Error::New(Prefixed("no " + std::string(D::kRecord) + " provided for delete"));
  }
  if (Error err = RunHooks(HookPoint::kBeforeDelete, ctx, exec, o); err) return err;

  State& s = GetState();
  const std::string query = "DELETE FROM " + s.quoted_table + " WHERE " + s.key_clause;
  // The key is taken after the before-delete hooks, so a change they make to it decides which row
  // goes.
  std::vector<quelm::Value> args = KeyValues(*o);
  EchoBare(ctx, query, args);
  Result<quelm::ExecResult> result = exec.ExecContext(ctx, query, args);
  if (!result.ok())
    return Error::Wrap(Prefixed("unable to delete from " + Table()), result.error());
  Result<int64_t> rows = result->RowsAffected();
  if (!rows.ok()) {
    return Error::Wrap(Prefixed("failed to get rows affected by delete for " + Table()),
                       rows.error());
  }
  if (Error err = RunHooks(HookPoint::kAfterDelete, ctx, exec, o); err) return err;
  return *rows;
}

}  // namespace mallsvc::orm::table
