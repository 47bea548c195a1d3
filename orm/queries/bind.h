// Record binding: run a query and scan its rows into records.
//
//   ZVCommodityTag tag;                                   // the first row
//   std::vector<ZVCommodityTag> tags;                     // every row, appended as copies
//   std::vector<std::unique_ptr<ZVCommodityTag>> ptrs;    // every row, each a new record
//   if (Error err = Bind<ZVCommodityTagTable>(q, ctx, exec, &tags); err) return err;
//   if (Error err = Bind(q, ctx, exec, &tags); err) ...  // when the record names its
//                                                         // descriptor (`using Descriptor`)
//
// Result columns find their fields by name through the record's descriptor
// (orm/queries/record.h); a column without a field is read and dropped, a
// field without a column keeps what it held. The field paths of a column list
// are computed once per record type and list, then served from a cache.
//
// Errors (wrapped errors read "message: cause" and keep the cause):
//   the statement fails          "bind failed to execute query"
//   column names unreadable      "bind failed to get column names"
//   a row does not scan          "failed to bind pointers to obj" (rows appended before stay)
//   closing after a failed scan  "error on rows.Close after bind error: <close error>"
//   closing after success        "failed to clean up rows in bind"
//   an error after the rows      "error from rows in bind"
//   one record, no row           quelm::ErrNoRows() itself, unwrapped
// A list target with no row is no error; the list is left as it was.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orm/quelm/error.h"
#include "orm/quelm/executor.h"
#include "orm/queries/query.h"
#include "orm/queries/record.h"

namespace mallsvc::orm::queries {

// The field paths of column lists of one record type, computed once per list.
template <RecordDescriptor D>
class MappingCache {
 public:
  static MappingCache& Get() {
    static MappingCache cache;
    return cache;
  }
  const StructMapping& struct_map() const { return struct_map_; }

  // The field paths of `columns`; the reference stays valid for the process.
  const std::vector<int>& Mapping(const std::vector<std::string>& columns) {
    thread_local std::string key;
    key.clear();
    for (const std::string& c : columns) {
      key.append(c);
      key.push_back('\0');
    }
    std::lock_guard lock(mu_);
    auto it = col_mappings_.find(key);
    if (it == col_mappings_.end()) {
      it = col_mappings_.emplace(key, BindMapping(struct_map_, columns)).first;
    }
    return it->second;
  }

  // The same for a result's column set. Executors hand out one shared column
  // set per prepared statement, so a repeated statement skips the key.
  const std::vector<int>& Mapping(const std::shared_ptr<const quelm::ColumnSet>& set) {
    thread_local std::shared_ptr<const quelm::ColumnSet> last_set;  // kept alive: no reuse
    thread_local const std::vector<int>* last_paths = nullptr;
    if (last_paths != nullptr && set == last_set) return *last_paths;
    const std::vector<int>& paths = Mapping(set->names);
    last_set = set;
    last_paths = &paths;
    return paths;
  }

 private:
  MappingCache() : struct_map_(MakeStructMapping<D>()) {}
  const StructMapping struct_map_;
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<int>> col_mappings_;
};

namespace internal {

// What a bind target of type T holds, for records of descriptor D.
template <typename T, typename D>
struct BindTarget {
  static constexpr bool kValid = false;
};
template <typename D>
struct BindTarget<typename D::Record, D> {
  static constexpr bool kValid = true;
  static constexpr bool kSingle = true;
};
template <typename D>
struct BindTarget<std::vector<typename D::Record>, D> {
  static constexpr bool kValid = true;
  static constexpr bool kSingle = false;
};
template <typename D>
struct BindTarget<std::vector<std::unique_ptr<typename D::Record>>, D> {
  static constexpr bool kValid = true;
  static constexpr bool kSingle = false;
};
template <typename D>
struct BindTarget<std::vector<std::shared_ptr<typename D::Record>>, D> {
  static constexpr bool kValid = true;
  static constexpr bool kSingle = false;
};

// The record type of a target T whose record names its descriptor.
template <typename T>
struct TargetRecord {
  using type = T;
};
template <typename R>
struct TargetRecord<std::vector<R>> {
  using type = R;
};
template <typename R>
struct TargetRecord<std::vector<std::unique_ptr<R>>> {
  using type = R;
};
template <typename R>
struct TargetRecord<std::vector<std::shared_ptr<R>>> {
  using type = R;
};
template <typename T>
using TargetDescriptor = DescriptorOf<typename TargetRecord<T>::type>;

template <typename D, typename T>
constexpr void CheckTarget() {
  static_assert(BindTarget<T, D>::kValid,
                "Bind target must be the descriptor's record, or a std::vector of those records "
                "or of unique_ptr/shared_ptr to them");
}

template <typename D>
Error ScanRow(quelm::Rows& rows, const std::vector<int>& paths, bool in_order,
              typename D::Record& rec) {
  if (in_order) {
    size_t failed = 0;
    if (Error err = RecordType<D>::ScanInOrder(rec, rows, &failed); err) {
      return Error::Wrap("failed to bind pointers to obj",
                         rows.WrapScanError(failed, std::move(err)));
    }
    return Error();
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] < 0) continue;
    if (Error err = RecordType<D>::Scan(paths[i], rec, rows.Get(i)); err) {
      return Error::Wrap("failed to bind pointers to obj", rows.WrapScanError(i, std::move(err)));
    }
  }
  return Error();
}

}  // namespace internal

// Scans the rows of an open result set into `target`: one record of
// descriptor D, a vector of them, or a vector of unique_ptr/shared_ptr to
// them. Does not close the rows.
template <RecordDescriptor D, typename T>
Error BindRows(quelm::Rows& rows, T* target) {
  internal::CheckTarget<D, T>();
  using R = typename D::Record;
  if (Error err = rows.ColumnsErr(); err)
    return Error::Wrap("bind failed to get column names", err);
  const std::vector<int>& paths = MappingCache<D>::Get().Mapping(rows.column_set());
  const bool in_order = RecordType<D>::IsInOrder(paths);
  if constexpr (internal::BindTarget<T, D>::kSingle) {
    if (!rows.Next()) return quelm::ErrNoRows();
    return internal::ScanRow<D>(rows, paths, in_order, *target);
  } else if constexpr (std::is_same_v<T, std::vector<R>>) {
    if (target->empty()) target->reserve(rows.num_rows());
    while (rows.Next()) {
      // Scanned in place: the row's texts are copied once, into the record kept.
      R& rec = target->emplace_back();
      if (Error err = internal::ScanRow<D>(rows, paths, in_order, rec); err) {
        target->pop_back();
        return err;
      }
    }
    return Error();
  } else {
    if (target->empty()) target->reserve(rows.num_rows());
    while (rows.Next()) {
      auto rec = typename T::value_type(new R());
      if (Error err = internal::ScanRow<D>(rows, paths, in_order, *rec); err) return err;
      target->push_back(std::move(rec));
    }
    return Error();
  }
}
// The same for records that name their descriptor (`using Descriptor = ...`).
template <typename T>
Error BindRows(quelm::Rows& rows, T* target) {
  return BindRows<internal::TargetDescriptor<T>>(rows, target);
}

namespace internal {

// The error of a query that asks for eager loading: no record type has
// relationship loaders.
inline Error CheckLoad(const Query& q) {
  if (q.load.empty()) return Error();
  std::string name = q.load.front().substr(0, q.load.front().find('.'));
  return Error::New(fmt::format("could not find Load{} method for eager loading", name));
}

// Binds rows into a target of descriptor D while an executor reads them
// (ContextExecutor::QueryEachContext): the same records and errors as
// BindRows over the whole result set, without keeping it. A single record is
// scanned into a copy that replaces the target once the query succeeded; list
// targets drop again the rows of a reading that failed or started over.
template <typename D, typename T>
class BindSink final : public quelm::RowSink {
 public:
  using R = typename D::Record;
  static constexpr bool kSingle = BindTarget<T, D>::kSingle;

  explicit BindSink(T* target) : target_(target) {
    if constexpr (!kSingle) start_ = target->size();
  }

  void Begin(const std::shared_ptr<const quelm::ColumnSet>& columns) override {
    columns_ = columns;
    paths_ = &MappingCache<D>::Get().Mapping(columns);
    in_order_ = RecordType<D>::IsInOrder(*paths_);
    err_ = Error();
    rows_ = 0;
    if constexpr (kSingle) {
      record_ = *target_;
    } else {
      DropNewRows();
    }
  }

  bool Row(std::span<const quelm::Cell> cells) override {
    ++rows_;
    if constexpr (kSingle) {
      err_ = Scan(cells, record_);
      return false;  // the first row only
    } else if constexpr (std::is_same_v<T, std::vector<R>>) {
      // Scanned in place: the row's texts are copied once, into the record kept.
      R& rec = target_->emplace_back();
      if ((err_ = Scan(cells, rec))) {
        target_->pop_back();
        return false;
      }
      return true;
    } else {
      auto rec = typename T::value_type(new R());
      if ((err_ = Scan(cells, *rec))) return false;
      target_->push_back(std::move(rec));
      return true;
    }
  }

  // The outcome, given the executor's: its error (wrapped; the target as it
  // was), no row for a single record, or the first scan failure.
  Error Finish(Error exec_err) {
    if (exec_err) {
      if constexpr (!kSingle) DropNewRows();
      return Error::Wrap("bind failed to execute query", exec_err);
    }
    if constexpr (kSingle) {
      if (rows_ == 0) return quelm::ErrNoRows();
      *target_ = std::move(record_);
    }
    return err_;
  }

 private:
  Error Scan(std::span<const quelm::Cell> cells, R& rec) const {
    if (in_order_) {
      size_t failed = 0;
      if (Error err = RecordType<D>::ScanInOrder(rec, cells, &failed); err) {
        return Error::Wrap("failed to bind pointers to obj",
                           quelm::WrapScanError(*columns_, failed, std::move(err)));
      }
      return Error();
    }
    for (size_t i = 0; i < paths_->size(); ++i) {
      const int path = (*paths_)[i];
      if (path < 0) continue;
      if (Error err = RecordType<D>::Scan(path, rec, cells[i]); err) {
        return Error::Wrap("failed to bind pointers to obj",
                           quelm::WrapScanError(*columns_, i, std::move(err)));
      }
    }
    return Error();
  }
  void DropNewRows() {
    target_->erase(target_->begin() + static_cast<std::ptrdiff_t>(start_), target_->end());
  }

  T* target_;
  size_t start_ = 0;
  std::shared_ptr<const quelm::ColumnSet> columns_;
  const std::vector<int>* paths_ = nullptr;
  bool in_order_ = false;
  Error err_;
  size_t rows_ = 0;
  [[no_unique_address]] std::conditional_t<kSingle, R, std::monostate> record_{};
};

template <typename D, typename T>
Error FinishBind(const Query& q, Result<quelm::Rows> rows, T* target) {
  if (!rows.ok()) return Error::Wrap("bind failed to execute query", rows.error());
  if (Error err = BindRows<D>(rows.value(), target); err) {
    if (Error close_err = rows->Close(); close_err) {
      return Error::Wrap(fmt::format("error on rows.Close after bind error: {}", close_err.Text()),
                         err);
    }
    return err;
  }
  if (Error err = rows->Close(); err) return Error::Wrap("failed to clean up rows in bind", err);
  if (Error err = rows->Err(); err) return Error::Wrap("error from rows in bind", err);
  return CheckLoad(q);
}
}  // namespace internal

// Runs `q` with `exec.QueryContext(ctx, ...)` (debug echo decided by the
// context) and binds the rows into `target` (records of descriptor D):
//   Bind<ZVCommodityTagTable>(q, ctx, exec, &list);
// An executor that streams rows (the MySQL one) has them bound as it reads
// them, with the same records and errors.
template <RecordDescriptor D, typename T>
Error Bind(Query& q, const Context& ctx, quelm::ContextExecutor& exec, T* target) {
  internal::CheckTarget<D, T>();
  if (exec.StreamsRows()) {
    internal::BindSink<D, T> sink(target);
    if (Error err = sink.Finish(q.QueryEachContext(ctx, exec, sink)); err) return err;
    return internal::CheckLoad(q);
  }
  return internal::FinishBind<D>(q, q.QueryContext(ctx, exec), target);
}
// The same without a context: `exec.Query(...)`, debug echo by the globals.
template <RecordDescriptor D, typename T>
Error Bind(Query& q, quelm::Executor& exec, T* target) {
  internal::CheckTarget<D, T>();
  return internal::FinishBind<D>(q, q.QueryRows(exec), target);
}
// For records that name their descriptor: Bind(q, ctx, exec, &list).
template <typename T>
Error Bind(Query& q, const Context& ctx, quelm::ContextExecutor& exec, T* target) {
  return Bind<internal::TargetDescriptor<T>>(q, ctx, exec, target);
}
template <typename T>
Error Bind(Query& q, quelm::Executor& exec, T* target) {
  return Bind<internal::TargetDescriptor<T>>(q, exec, target);
}

// As `Bind`, but a failure throws Panic(quelm::WrapErr(err)).
template <RecordDescriptor D, typename T>
void BindP(Query& q, const Context& ctx, quelm::ContextExecutor& exec, T* target) {
  if (Error err = Bind<D>(q, ctx, exec, target); err) throw Panic(quelm::WrapErr(err));
}
template <typename T>
void BindP(Query& q, const Context& ctx, quelm::ContextExecutor& exec, T* target) {
  BindP<internal::TargetDescriptor<T>>(q, ctx, exec, target);
}
template <RecordDescriptor D, typename T>
void BindP(Query& q, quelm::Executor& exec, T* target) {
  if (Error err = Bind<D>(q, exec, target); err) throw Panic(quelm::WrapErr(err));
}
template <typename T>
void BindP(Query& q, quelm::Executor& exec, T* target) {
  BindP<internal::TargetDescriptor<T>>(q, exec, target);
}

}  // namespace mallsvc::orm::queries
