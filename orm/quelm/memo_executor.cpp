#include "orm/quelm/memo_executor.h"

#include <cstring>
#include <optional>
#include <utility>

#include "orm/quelm/read_statement.h"
#include "util/call_scope.h"
#include "util/heap_bytes.h"

namespace mallsvc::orm::quelm {
namespace {

// The space of statement answers in a call's memo: one for all handles, since
// a write on one database may show in the reads of another (a replica).
constexpr std::string_view kSqlSpace = kStatementSpace;

template <typename T>
void AppendRaw(std::string& out, T v) {
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

// The memo key of `query` with `args` on handle `name`: every part with its
// length or kind, so that two different reads never share a key. Nullopt
// when an argument is invalid.
std::optional<std::string> MemoKey(const std::string& name, const std::string& query,
                                   std::span<const Value> args) {
  std::string key;
  key.reserve(name.size() + query.size() + 16 + 12 * args.size());
  AppendRaw(key, name.size());
  key.append(name);
  AppendRaw(key, query.size());
  key.append(query);
  for (const Value& v : args) {
    key.push_back(static_cast<char>(v.kind()));
    switch (v.kind()) {
      case Value::Kind::kNull:
        break;
      case Value::Kind::kInt:
        AppendRaw(key, v.int_value());
        break;
      case Value::Kind::kUint:
        AppendRaw(key, v.uint_value());
        break;
      case Value::Kind::kDouble:
        AppendRaw(key, v.double_value());
        break;
      case Value::Kind::kBool:
        key.push_back(v.bool_value() ? 1 : 0);
        break;
      case Value::Kind::kText:
      case Value::Kind::kBytes:
        AppendRaw(key, v.text().size());
        key.append(v.text());
        break;
      case Value::Kind::kInvalid:
        return std::nullopt;
    }
  }
  return key;
}

// What a kept result set holds: the object beside its control block, and
// its buffers.
size_t KeptBytes(size_t buffers) {
  return util::HeapBytes(sizeof(Rows) + util::kSharedBlock) + buffers;
}

// Passes rows on to the caller's sink while collecting a copy for the memo,
// as long as there is room for the copy as it grows; without room it stops
// copying and drops what it copied.
class CollectingSink final : public RowSink {
 public:
  CollectingSink(RowSink& out, util::CallMemo::Fresh& fresh) : out_(out), fresh_(fresh) {}

  void Begin(const std::shared_ptr<const ColumnSet>& columns) override {
    copy_.emplace(Rows::WithoutSpares(columns));
    wanted_ = true;
    out_.Begin(columns);
  }
  bool Row(std::span<const Cell> cells) override {
    if (wanted_) wanted_ = out_.Row(cells);
    if (copy_) {
      copy_->AddRow(cells);
      // Room is made as the buffers grow (by doubling), not for each row.
      if (const size_t held = KeptBytes(copy_->HeldBytes()); held > room_) {
        if (fresh_.Room(held)) {
          room_ = held;
        } else {
          copy_.reset();
        }
      }
    }
    return wanted_ || copy_.has_value();
  }

  // Keeps the rows collected, if all of them were.
  void Keep() {
    if (!copy_) return;
    copy_->Share();  // read by the cursors of later reads without a copy
    const size_t held = KeptBytes(copy_->HeldBytes());
    if (held > room_ && !fresh_.Room(held)) return;
    (void)fresh_.Keep(std::make_shared<const Rows>(std::move(*copy_)), held);
  }

 private:
  RowSink& out_;
  util::CallMemo::Fresh& fresh_;
  std::optional<Rows> copy_;
  size_t room_ = 0;
  bool wanted_ = true;
};

// A view of shared rows (Rows::View) is kept as it is, charged all the
// cells it shares and its row numbers, while that is at most this many times
// what a copy of its own rows would hold: a view may outlive the others of
// its cells, so each is charged the whole.
constexpr size_t kViewSlack = 4;

// Keeps `rows` (a fresh result, its cursor unread) in the memo when they
// fit, room first: a result that does not fit is not copied. Rows whose
// buffers hold little beyond their cells, and views within kViewSlack, are
// kept as they are, shared with the caller's cursor; others (and views whose
// cells do not fit) as a copy of exactly their cells.
void Keep(util::CallMemo::Fresh& fresh, Rows& rows) {
  const size_t buffers = rows.HeldBytes();
  std::optional<size_t> compact;  // CompactHeldBytes, found when needed
  const auto compact_bytes = [&] {
    if (!compact) compact = rows.CompactHeldBytes();
    return *compact;
  };
  // A view's slots alone often settle it, without reading its rows' texts.
  const bool as_is = rows.is_view() ? buffers <= rows.CompactSlotBytes() * kViewSlack ||
                                          buffers <= compact_bytes() * kViewSlack
                                    : buffers <= compact_bytes() + compact_bytes() / 4;
  if (as_is) {
    const size_t held = KeptBytes(buffers + (rows.shared() ? 0 : Rows::ShareBytes()));
    if (fresh.Room(held)) {
      rows.Share();
      (void)fresh.Keep(std::make_shared<const Rows>(rows.Clone()), held);
      return;
    }
    if (!rows.is_view()) return;
  }
  const size_t held = KeptBytes(compact_bytes() + Rows::ShareBytes());
  if (!fresh.Room(held)) return;
  Rows copy = rows.Compact();
  copy.Share();
  (void)fresh.Keep(std::make_shared<const Rows>(std::move(copy)), held);
}

// How a statement of a call goes: by the call's memo under `key` (when not
// empty), or straight to the handle, forgetting the call's statement answers
// before and after when `forgets` is set.
struct Route {
  util::CallMemo* memo = nullptr;
  util::CallMemo* forgets = nullptr;
  std::string key;
};

Route RouteOf(const Context& ctx, const std::string& name, const std::string& query,
              std::span<const Value> args) {
  Route route;
  route.memo = util::CallMemoOf(ctx);
  if (route.memo == nullptr) return route;
  if (!IsReadStatement(query)) {
    route.forgets = route.memo;
  } else if (!ctx.Done()) {
    route.key = MemoKey(name, query, args).value_or("");
  }
  return route;
}

// The result of `run`, with the statement answers of `forgets` (if not null)
// forgotten before and after.
template <typename F>
auto Forgetting(util::CallMemo* forgets, F&& run) {
  if (forgets != nullptr) forgets->Forget(kSqlSpace);
  auto result = run();
  if (forgets != nullptr) forgets->Forget(kSqlSpace);
  return result;
}

// The rows of `query` on handle `name`: from the call's memo when kept, else
// `send(inner)`'s (kept when they succeed and fit the budget).
template <typename Send>
Result<Rows> QueryVia(const Context& ctx, const std::string& name, ContextExecutor& inner,
                      const std::string& query, std::span<const Value> args, Send&& send) {
  const Route route = RouteOf(ctx, name, query, args);
  if (route.key.empty()) return Forgetting(route.forgets, [&] { return send(inner); });
  return route.memo->ReadThrough<Rows>(
      kSqlSpace, route.key, [](const Rows& kept) -> Result<Rows> { return kept.Clone(); },
      [&](util::CallMemo::Fresh& fresh) {
        Result<Rows> rows = send(inner);
        if (rows.ok() && !rows->HasFaults()) Keep(fresh, *rows);
        return rows;
      });
}

}  // namespace

MemoExecutor::MemoExecutor(std::string name, std::shared_ptr<ContextExecutor> inner)
    : name_(std::move(name)), inner_(std::move(inner)) {}

Result<ExecResult> MemoExecutor::ExecContext(const Context& ctx, const std::string& query,
                                             std::span<const Value> args) {
  return Forgetting(util::CallMemoOf(ctx), [&] { return inner_->ExecContext(ctx, query, args); });
}

Result<Rows> MemoExecutor::QueryContext(const Context& ctx, const std::string& query,
                                        std::span<const Value> args) {
  return QueryVia(ctx, name_, *inner_, query, args,
                  [&](ContextExecutor& inner) { return inner.QueryContext(ctx, query, args); });
}

Result<Rows> MemoExecutor::QueryThrough(
    const Context& ctx, const std::string& query, std::span<const Value> args,
    const std::function<Result<Rows>(ContextExecutor& inner)>& send) {
  return QueryVia(ctx, name_, *inner_, query, args, send);
}

Error MemoExecutor::QueryEachContext(const Context& ctx, const std::string& query,
                                     std::span<const Value> args, RowSink& sink) {
  return QueryEachThrough(
      ctx, query, args, sink,
      [&](ContextExecutor& inner, RowSink& out) -> Result<std::optional<Rows>> {
        if (Error err = inner.QueryEachContext(ctx, query, args, out); err) return err;
        return std::optional<Rows>();
      });
}

Error MemoExecutor::FeedAnswer(Result<std::optional<Rows>> got, RowSink& sink) {
  if (!got.ok()) return got.error();
  return *got ? FeedRows(**got, sink) : Error();
}

Error MemoExecutor::QueryEachThrough(const Context& ctx, const std::string& query,
                                     std::span<const Value> args, RowSink& sink,
                                     const SendEach& send) {
  const Route route = RouteOf(ctx, name_, query, args);
  if (route.key.empty()) {
    return Forgetting(route.forgets, [&] { return FeedAnswer(send(*inner_, sink), sink); });
  }
  return route.memo->ReadThrough<Rows>(
      kSqlSpace, route.key,
      [&](const Rows& kept) {
        Rows rows = kept.Clone();
        return FeedRows(rows, sink);
      },
      [&](util::CallMemo::Fresh& fresh) {
        CollectingSink collecting(sink, fresh);
        Result<std::optional<Rows>> got = send(*inner_, collecting);
        if (!got.ok()) return got.error();
        if (!*got) {
          collecting.Keep();
          return Error();
        }
        Rows& rows = **got;
        if (!rows.HasFaults()) Keep(fresh, rows);
        return FeedRows(rows, sink);
      });
}

}  // namespace mallsvc::orm::quelm
