/*
 * Holds whole query results in memory and hands them to readers. Rows appends cells to one slot
 * vector, with texts packed into one arena that slots address by offset, and a cursor walks them:
 * Next, then Scan or Get, then Close and Err. Buffers are recycled through per-thread spares, or
 * frozen by Share into a store that clones and views read in place until one of them adds a cell
 * and takes its own copy. Row and FeedRows drive the cursor for single-row reads and for sinks,
 * and the executor classes build their shorter forms on the virtual query and exec calls.
 */
#include "orm/quelm/executor.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/heap_bytes.h"
#include "util/strings/quote.h"

namespace mallsvc::orm::quelm {

const Error& ErrNoRows() {
  // One static object serves every call, which is what makes comparison by identity work.
  static const Error kErr = Error::New("sql: no rows in result set");
  return kErr;
}

// A null error leaves that number readable, as 0.
ExecResult ExecResult::Failing(Error last_insert_id_err, Error rows_affected_err) {
  ExecResult r;
  r.last_insert_id_err_ = std::move(last_insert_id_err);
  r.rows_affected_err_ = std::move(rows_affected_err);
  return r;
}

Result<int64_t> ExecResult::LastInsertId() const {
  if (last_insert_id_err_) return last_insert_id_err_;
  return last_insert_id_;
}

Result<int64_t> ExecResult::RowsAffected() const {
  if (rows_affected_err_) return rows_affected_err_;
  return rows_affected_;
}

namespace {
const std::shared_ptr<const ColumnSet>& EmptyColumns() {
  static const auto kEmpty = std::make_shared<const ColumnSet>();
  return kEmpty;
}
}  // namespace

Rows::Rows() : columns_(EmptyColumns()) {}

// A null set is replaced by the shared empty one, because num_columns and the cell reads
// dereference columns_ unchecked.
Rows::Rows(std::shared_ptr<const ColumnSet> columns)
    : columns_(columns ? std::move(columns) : EmptyColumns()) {
  TakeSpares();
}

// Buffers of a finished result set, kept for the next one of the thread
// unless they grew large.
struct Rows::Spares {
  std::vector<Slot> slots;
  std::string arena;
  bool held = false;
};
constexpr size_t kMaxSpareSlots = 1 << 16;
constexpr size_t kMaxSpareArena = 1 << 20;

Rows::Spares& Rows::ThreadSpares() {
  // Thread-local, so taking and giving buffers needs no lock.
  thread_local Spares spares;
  return spares;
}

void Rows::TakeSpares() {
  Spares& sp = ThreadSpares();
  if (!sp.held) return;
  slots_ = std::move(sp.slots);
  arena_ = std::move(sp.arena);
  // Clearing drops the old contents but keeps the capacity, which is the point of reusing the
  // buffers.
  slots_.clear();
  arena_.clear();
  sp.held = false;
}

Rows::~Rows() {
  // A result that opted out, has no slot buffer or grew past either limit just frees its memory,
  // so one huge result does not stay pinned to the thread.
  if (!pooled_ || slots_.capacity() == 0 || slots_.capacity() > kMaxSpareSlots ||
      arena_.capacity() > kMaxSpareArena) {
    return;
  }
  Spares& sp = ThreadSpares();
  // A thread keeps one set of spares; when several results end, the first one's buffers stay until
  // they are taken.
  if (sp.held) return;
  sp.slots = std::move(slots_);
  sp.arena = std::move(arena_);
  sp.held = true;
}

Rows::Rows(std::vector<std::string> column_names) {
  auto set = std::make_shared<ColumnSet>();
  set->types.assign(column_names.size(), "");
  set->names = std::move(column_names);
  columns_ = std::move(set);
}

void Rows::AddCell(const Cell& c) { AddRow(std::span<const Cell>(&c, 1)); }

void Rows::AddRow(std::span<const Cell> cells) {
  if (shared_) Unshare();
  for (const Cell& c : cells) {
    Slot slot{c.kind, {.i = 0}};
    if (c.kind == Cell::Kind::kBytes || c.kind == Cell::Kind::kText) {
      // An offset stays right when arena_ reallocates as it grows; a pointer would not.
      slot.v.s.off = static_cast<uint32_t>(arena_.size());
      slot.v.s.len = static_cast<uint32_t>(c.s.size());
      arena_.append(c.s);
    } else if (c.kind != Cell::Kind::kNull) {
      slot.v.i = c.i;  // the whole number: int, uint, double or bool
    }
    slots_.push_back(slot);
  }
}

Rows Rows::WithoutSpares(std::shared_ptr<const ColumnSet> columns) {
  // The default constructor does not call TakeSpares, so only the giving side has to be switched
  // off below.
  Rows rows;
  if (columns) rows.columns_ = std::move(columns);
  rows.pooled_ = false;
  return rows;
}

Rows Rows::Compact() const {
  Rows copy = Empty();
  if (index_) {
    copy.AppendRows(slots(), arena(), *index_);
    return copy;
  }
  // Copy construction allocates for the contents and not for the source's spare capacity.
  copy.slots_ = std::vector<Slot>(slots());
  copy.arena_ = std::string(arena());
  return copy;
}

size_t Rows::CompactSlotBytes() const {
  // Three rows of two columns count as six slots; for a view, num_rows counts only the rows it
  // reads.
  return util::HeapBytes(num_rows() * num_columns() * sizeof(Slot));
}

size_t Rows::CompactHeldBytes() const {
  if (!index_) return CompactSlotBytes() + util::CopyHeapBytes(arena());
  // A view's arena holds the texts of all shared rows, so only those of its own rows are summed.
  size_t text = 0;
  for (size_t r = 0; r < index_->size(); ++r) text += TextBytes(r);
  return CompactSlotBytes() + util::TextHeapBytes(text);
}

size_t Rows::HeldBytes() const {
  const size_t buffers = util::HeapBytes(slots().capacity() * sizeof(Slot)) +
                         util::TextHeapBytes(arena().capacity());
  if (!shared_) return buffers;
  if (!index_) return buffers + ShareBytes();
  return buffers + ShareBytes() + util::HeapBytes(sizeof(RowIndex) + util::kSharedBlock) +
         util::HeapBytes(index_->capacity() * sizeof(uint32_t));
}

size_t Rows::ShareBytes() { return util::HeapBytes(sizeof(Store) + util::kSharedBlock); }

void Rows::Share() {
  if (shared_) return;
  auto store = std::make_shared<Store>();
  store->slots = std::move(slots_);
  store->arena = std::move(arena_);
  // Moved-from buffers are reset explicitly to keep the rule that a shared result's own buffers
  // are empty.
  slots_ = {};
  arena_ = {};
  shared_ = std::move(store);
  pooled_ = false;
  PinShared();
}

// Must run again whenever shared_ or index_ is set. The pointers survive a move of Rows because
// they point into the heap-held store and index, which the shared pointers keep alive and nobody
// changes.
void Rows::PinShared() {
  shared_slots_ = shared_->slots.data();
  shared_arena_ = shared_->arena.data();
  index_rows_ = index_ ? index_->data() : nullptr;
}

void Rows::Unshare() {
  // The local pointer keeps the cells alive during the copy, while the emptied shared_ makes this
  // result read its own buffers again.
  const std::shared_ptr<const Store> store = std::move(shared_);
  index_rows_ = nullptr;
  if (const std::shared_ptr<const RowIndex> index = std::move(index_)) {
    AppendRows(store->slots, store->arena, *index);
    // A view of store rows {7, 2} standing on its second row has row_ 2 and at_ 2; after the copy
    // that row is number 1.
    at_ = row_ == 0 ? 0 : row_ - 1;  // the view's rows are its own now, in its order
    return;
  }
  // Without an index the row numbers stay the same, so at_ needs no change.
  slots_ = store->slots;
  arena_ = store->arena;
}

void Rows::AppendRows(const std::vector<Slot>& slots, const std::string& arena,
                      std::span<const uint32_t> rows) {
  const size_t n = num_columns();
  // The first pass only adds up text lengths, so that each buffer is grown at most once before the
  // copying pass.
  size_t text = 0;
  for (const uint32_t r : rows) {
    for (const Slot* slot = slots.data() + r * n, *end = slot + n; slot != end; ++slot) {
      if (slot->kind == Cell::Kind::kBytes || slot->kind == Cell::Kind::kText) text += slot->v.s.len;
    }
  }
  slots_.reserve(slots_.size() + rows.size() * n);
  arena_.reserve(arena_.size() + text);
  for (const uint32_t r : rows) {
    for (const Slot* slot = slots.data() + r * n, *end = slot + n; slot != end; ++slot) {
      Slot copy = *slot;
      if (slot->kind == Cell::Kind::kBytes || slot->kind == Cell::Kind::kText) {
        // Offsets are rebased to this arena: a text at 40 in the source gets offset 10 when 10
        // bytes are already here.
        copy.v.s.off = static_cast<uint32_t>(arena_.size());
        arena_.append(arena.data() + slot->v.s.off, slot->v.s.len);
      }
      slots_.push_back(copy);
    }
  }
}

Rows Rows::View(std::vector<uint32_t> rows) const {
  Rows view = Empty();
  if (!shared_) {
    view.AppendRows(slots_, arena_, rows);
    return view;
  }
  if (index_) {
    // Translates this view's row numbers into store rows, so a view of a view still needs one
    // lookup: with an index of {5, 2}, row 1 becomes 2. Each number must be below num_rows().
    for (uint32_t& r : rows) r = (*index_)[r];
  }
  view.shared_ = shared_;
  view.index_ = std::make_shared<const RowIndex>(std::move(rows));
  view.PinShared();
  return view;
}

Rows Rows::Clone() const {
  // A shared clone fills no buffers, so it leaves the thread's spares for a result that will.
  Rows copy = shared_ ? WithoutSpares(columns_) : Rows(columns_);
  if (shared_) {
    copy.shared_ = shared_;
    copy.index_ = index_;
    copy.PinShared();
  } else {
    // Assigning, unlike copy construction, can reuse the capacity of spares just taken.
    copy.slots_.assign(slots_.begin(), slots_.end());
    copy.arena_.assign(arena_);
  }
  copy.columns_err_ = columns_err_;
  copy.close_err_ = close_err_;
  copy.deferred_err_ = deferred_err_;
  return copy;
}

void Rows::Reserve(size_t cells, size_t text) {
  // Shared cells are read-only, so asking for room already makes this result's own copy.
  if (shared_) Unshare();
  slots_.reserve(slots_.size() + cells);
  arena_.reserve(arena_.size() + text);
}

size_t Rows::TextBytes(size_t row) const {
  const size_t n = num_columns();
  if (row >= num_rows()) return 0;
  size_t bytes = 0;
  for (const Slot* slot = slots().data() + StoreRow(row) * n, *end = slot + n; slot != end; ++slot) {
    if (slot->kind == Cell::Kind::kBytes || slot->kind == Cell::Kind::kText) bytes += slot->v.s.len;
  }
  return bytes;
}

Rows Rows::Empty() const {
  Rows copy = WithoutSpares(columns_);
  copy.columns_err_ = columns_err_;
  copy.close_err_ = close_err_;
  copy.deferred_err_ = deferred_err_;
  return copy;
}

Result<std::vector<std::string>> Rows::Columns() const {
  if (columns_err_) return columns_err_;
  return columns_->names;
}

const std::vector<std::string>& Rows::column_names() const {
  // The static empty set gives the returned reference something lasting to refer to.
  if (columns_err_) return EmptyColumns()->names;
  return columns_->names;
}

Error WrapScanError(const ColumnSet& columns, size_t col, Error cause) {
  // An index past the known names is reported with an empty name.
  std::string name = col < columns.names.size() ? columns.names[col] : std::string();
  return Error::Wrap(
      fmt::format("scan error on column index {}, name {}", col, util::strings::Quote(name)),
      std::move(cause));
}

Error Rows::WrapScanError(size_t col, Error cause) const {
  return quelm::WrapScanError(*columns_, col, std::move(cause));
}

Error Rows::Scan(std::span<const ScanDest> dests) {
  if (closed_) return Error::New("rows are closed");
  if (row_ == 0 || exhausted_) return Error::New("scan called without calling Next");
  if (dests.size() != num_columns()) {
    return Error::New(fmt::format("expected {} destination arguments in Scan, not {}",
                                  num_columns(), dests.size()));
  }
  // Stops at the first failure; destinations of earlier columns have been scanned by then.
  for (size_t i = 0; i < dests.size(); ++i) {
    if (Error err = dests[i].Scan(Get(i)); err) return WrapScanError(i, std::move(err));
  }
  return Error();
}

Error Rows::Close() {
  closed_ = true;
  return close_err_;
}

// Closing before the end leaves exhausted_ false, so a deferred error is reported only after Next
// has run past the last row.
Error Rows::Err() const { return exhausted_ ? deferred_err_ : Error(); }

Error Row::Scan(std::span<const ScanDest> dests) {
  if (!rows_.ok()) return rows_.error();
  Rows& rows = rows_.value();
  if (!rows.Next()) {
    // Checked first, so that a failure while reading is not reported as a missing row.
    if (Error err = rows.Err(); err) return err;
    (void)rows.Close();
    return ErrNoRows();
  }
  Error err = rows.Scan(dests);
  // Closed even when the scan failed; the scan's error then takes precedence over the closing one.
  Error close_err = rows.Close();
  if (err) return err;
  return close_err;
}

Row Executor::QueryRow(const std::string& query, std::span<const Value> args) {
  return Row(Query(query, args));
}

Row ContextExecutor::QueryRowContext(const Context& ctx, const std::string& query,
                                     std::span<const Value> args) {
  return Row(QueryContext(ctx, query, args));
}

Error FeedRows(Rows& rows, RowSink& sink) {
  if (Error err = rows.ColumnsErr(); err) return err;
  sink.Begin(rows.column_set());
  // One buffer is refilled for every row, so a sink must copy whatever it keeps beyond the call.
  std::vector<Cell> cells(rows.num_columns());
  bool wanted = true;
  // Testing wanted first keeps the cursor from advancing past the row at which the sink stopped.
  while (wanted && rows.Next()) {
    const Rows::RowView row = rows.Current();
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = row[i];
    wanted = sink.Row(cells);
  }
  if (Error err = rows.Close(); err) return err;
  // Null when the sink stopped early, because the rows were then not exhausted.
  return rows.Err();
}

Error ContextExecutor::QueryEachContext(const Context& ctx, const std::string& query,
                                        std::span<const Value> args, RowSink& sink) {
  Result<Rows> rows = QueryContext(ctx, query, args);
  // A failed query returns before Begin, so the sink is left untouched.
  if (!rows.ok()) return rows.error();
  return FeedRows(*rows, sink);
}

Result<ExecResult> ContextExecutor::Exec(const std::string& query, std::span<const Value> args) {
  return ExecContext(Context::Background(), query, args);
}

Result<Rows> ContextExecutor::Query(const std::string& query, std::span<const Value> args) {
  return QueryContext(Context::Background(), query, args);
}

}  // namespace mallsvc::orm::quelm
