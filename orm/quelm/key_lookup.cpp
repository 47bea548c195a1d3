#include "orm/quelm/key_lookup.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/quelm/memo_executor.h"

namespace mallsvc::orm::quelm {
namespace {

// A key of either signedness, compared as a number.
using Key = __int128;

std::optional<Key> KeyOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt:
      return Key{v.int_value()};
    case Value::Kind::kUint:
      return Key{v.uint_value()};
    default:
      return std::nullopt;
  }
}

// A whole decimal number of 64 bits, as a text column gives it.
std::optional<Key> ParseKey(std::string_view s) {
  const char* end = s.data() + s.size();
  if (!s.empty() && s.front() == '-') {
    int64_t i = 0;
    const auto [p, ec] = std::from_chars(s.data(), end, i);
    if (ec != std::errc() || p != end) return std::nullopt;
    return Key{i};
  }
  uint64_t u = 0;
  const auto [p, ec] = std::from_chars(s.data(), end, u);
  if (ec != std::errc() || p != end) return std::nullopt;
  return Key{u};
}

std::optional<Key> KeyOf(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kInt:
      return Key{c.i};
    case Cell::Kind::kUint:
      return Key{c.u};
    case Cell::Kind::kBytes:
    case Cell::Kind::kText:
      return ParseKey(c.s);
    default:
      return std::nullopt;
  }
}

Value ValueOf(Key k) {
  if (k >= std::numeric_limits<int64_t>::min() && k <= std::numeric_limits<int64_t>::max()) {
    return Value(static_cast<int64_t>(k));
  }
  return Value(static_cast<uint64_t>(k));
}

// The integer keys of `lists` together, sorted, each once.
std::vector<Key> SortedKeys(std::span<const std::span<const Value>> lists) {
  std::vector<Key> keys;
  for (std::span<const Value> args : lists) {
    for (const Value& v : args) {
      if (const std::optional<Key> k = KeyOf(v)) keys.push_back(*k);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The rows of the parts of a union, collected into one result as they come
// (parts read together interleave there by whole rows), in buffers that take
// and give no spares. Room is made for a row per key at the first part's
// start: a lookup by a unique key gives at most that many.
struct Union {
  size_t keys = 0;
  bool begun = false;
  bool columns_differ = false;  // a part's columns are not the first's
  Rows rows = Rows::WithoutSpares(nullptr);
};

// Collects one part's rows into the union, noting their row numbers there.
class Collect final : public RowSink {
 public:
  explicit Collect(Union& all) : all_(all) {}
  void Begin(const std::shared_ptr<const ColumnSet>& columns) override {
    rows.clear();  // a part read again leaves its first rows unread in the union
    if (!all_.begun) {
      all_.begun = true;
      all_.rows = Rows::WithoutSpares(columns);
      all_.rows.Reserve(all_.keys * all_.rows.num_columns(), 0);
    } else if (columns->names != all_.rows.column_names()) {
      all_.columns_differ = true;
    }
  }
  bool Row(std::span<const Cell> cells) override {
    if (all_.columns_differ || cells.size() != all_.rows.num_columns()) {
      all_.columns_differ = true;
      return true;
    }
    rows.push_back(static_cast<uint32_t>(all_.rows.num_rows()));
    all_.rows.AddRow(cells);
    return true;
  }
  std::vector<uint32_t> rows;

 private:
  Union& all_;
};

}  // namespace

struct KeyLookup::Item {
  const Context* ctx;
  ContextExecutor* sender;
  const std::string* query;
  std::span<const Value> args;
  // The reader's sink, when it reads row by row: sent alone, the statement
  // streams its rows into it as outside a wave, with no whole result between.
  RowSink* sink = nullptr;
  Result<Rows> rows = util::NotRead();
  std::optional<Error> streamed = std::nullopt;  // the error of a read streamed into `sink`

  void SendAlone() {
    if (sink != nullptr) {
      streamed = sender->QueryEachContext(*ctx, *query, args, *sink);
    } else {
      rows = sender->QueryContext(*ctx, *query, args);
    }
  }
  // For a reader with a sink: nullopt when the rows went into it, else the
  // whole answer.
  Result<std::optional<Rows>> Answer() {
    if (streamed) {
      if (*streamed) return *streamed;
      return std::optional<Rows>();
    }
    if (!rows.ok()) return rows.error();
    return std::optional<Rows>(std::move(*rows));
  }
};

KeyLookup::KeyLookup(std::string key_column, Text text, std::string order_column)
    : key_column_(std::move(key_column)),
      order_column_(order_column.empty() ? key_column_ : std::move(order_column)),
      text_(std::move(text)) {}

void KeyLookup::SendBatch(std::span<void* const> batch) {
  std::vector<Item*> items;
  items.reserve(batch.size());
  for (void* p : batch) items.push_back(static_cast<Item*>(p));
  // One statement per handle, the handles in the order their items came.
  while (!items.empty()) {
    ContextExecutor* sender = items.front()->sender;
    const auto rest = std::stable_partition(items.begin(), items.end(),
                                            [&](const Item* it) { return it->sender == sender; });
    SendGroup(std::span<Item* const>(items.data(), static_cast<size_t>(rest - items.begin())));
    items.erase(items.begin(), rest);
  }
}

void KeyLookup::SendGroup(std::span<Item* const> group) const {
  // Each its own statement, together.
  const auto alone = [&] {
    std::vector<std::function<void()>> reads;
    reads.reserve(group.size());
    for (Item* it : group) reads.emplace_back([it] { it->SendAlone(); });
    util::RunTogether(reads);
  };
  if (group.size() == 1) return group.front()->SendAlone();
  std::vector<std::span<const Value>> lists;
  lists.reserve(group.size());
  for (const Item* it : group) lists.push_back(it->args);
  const std::vector<Key> all_keys = SortedKeys(lists);
  const Context& ctx = *group.front()->ctx;
  if (ctx.Done()) return alone();

  // One statement per kMaxGatheredKeys keys in ascending order, together.
  // The union's rows are read as they come, into buffers of their own that
  // leave no thread a spare of their size; each branch's answer reads them in
  // place.
  const size_t chunks = (all_keys.size() + kMaxGatheredKeys - 1) / kMaxGatheredKeys;
  Union all;
  all.keys = all_keys.size();
  std::vector<Collect> collected(chunks, Collect(all));
  std::vector<Error> errors(chunks);
  std::vector<std::function<void()>> reads;
  reads.reserve(chunks);
  for (size_t c = 0; c < chunks; ++c) {
    reads.emplace_back([&, c] {
      const size_t from = c * kMaxGatheredKeys;
      const size_t to = std::min(all_keys.size(), from + kMaxGatheredKeys);
      std::vector<Value> args;
      args.reserve(to - from);
      for (size_t k = from; k < to; ++k) args.push_back(ValueOf(all_keys[k]));
      errors[c] = group.front()->sender->QueryEachContext(ctx, text_(args.size()), args,
                                                          collected[c]);
    });
  }
  if (chunks == 1) {
    reads.front()();
  } else {
    util::RunTogether(reads);
  }
  for (const Error& err : errors) {
    if (!err) continue;
    for (Item* it : group) it->rows = err;
    return;
  }
  if (all.columns_differ) return alone();
  std::vector<std::vector<uint32_t>> parts;
  parts.reserve(chunks);
  for (Collect& c : collected) parts.push_back(std::move(c.rows));
  collected.clear();
  const std::vector<std::string>& names = all.rows.column_names();
  const auto column = [&](const std::string& name) -> std::optional<size_t> {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<size_t>(it - names.begin());
  };
  const std::optional<size_t> key = column(key_column_);
  const std::optional<size_t> order = column(order_column_);
  if (!key || !order) return alone();
  const std::optional<std::vector<uint32_t>> merged = MergeOrder(all.rows, parts, *order);
  if (!merged) return alone();  // an order this merge cannot tell
  parts.clear();
  std::optional<std::vector<Rows>> split = SplitByKey(all.rows, *merged, *key, lists);
  if (!split) return alone();  // a key this split cannot tell
  for (size_t i = 0; i < group.size(); ++i) group[i]->rows = std::move((*split)[i]);
}

std::optional<std::vector<uint32_t>> MergeOrder(const Rows& all,
                                                std::span<const std::vector<uint32_t>> parts,
                                                size_t col) {
  if (parts.empty()) return std::vector<uint32_t>();
  if (parts.size() == 1) return parts.front();
  if (all.HasFaults() || all.num_columns() <= col) return std::nullopt;
  // Each part's order keys, which must rise.
  std::vector<std::vector<Key>> keys(parts.size());
  size_t rows = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    keys[p].reserve(parts[p].size());
    for (const uint32_t r : parts[p]) {
      const std::optional<Key> k = KeyOf(all.CellAt(r, col));
      if (!k || (!keys[p].empty() && *k <= keys[p].back())) return std::nullopt;
      keys[p].push_back(*k);
    }
    rows += parts[p].size();
  }
  std::vector<uint32_t> order;
  order.reserve(rows);
  std::vector<size_t> next(parts.size(), 0);
  while (order.size() < rows) {
    // The part whose next row comes first; two equal keys cannot be ordered.
    size_t first = parts.size();
    for (size_t p = 0; p < parts.size(); ++p) {
      if (next[p] == keys[p].size()) continue;
      if (first == parts.size() || keys[p][next[p]] < keys[first][next[first]]) {
        first = p;
      } else if (keys[p][next[p]] == keys[first][next[first]]) {
        return std::nullopt;
      }
    }
    order.push_back(parts[first][next[first]++]);
  }
  return order;
}

std::optional<std::vector<Rows>> SplitByKey(Rows& all, std::span<const uint32_t> order, size_t col,
                                            std::span<const std::span<const Value>> lists) {
  std::vector<Key> row_keys;
  row_keys.reserve(order.size());
  for (const uint32_t r : order) {
    const std::optional<Key> k = KeyOf(all.CellAt(r, col));
    if (!k) return std::nullopt;
    row_keys.push_back(*k);
  }
  all.Share();
  std::vector<Rows> out;
  out.reserve(lists.size());
  for (std::span<const Value> list : lists) {
    const std::vector<Key> mine = SortedKeys({&list, 1});
    std::vector<uint32_t> rows;
    rows.reserve(std::min(order.size(), mine.size()));
    for (size_t i = 0; i < order.size(); ++i) {
      if (std::binary_search(mine.begin(), mine.end(), row_keys[i])) rows.push_back(order[i]);
    }
    rows.shrink_to_fit();
    out.push_back(all.View(std::move(rows)));
  }
  return out;
}

std::optional<std::vector<Rows>> SplitByKey(Rows& all, size_t col,
                                            std::span<const std::span<const Value>> lists) {
  std::vector<uint32_t> order(all.num_rows());
  for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<uint32_t>(r);
  return SplitByKey(all, order, col, lists);
}

bool KeyLookupExecutor::Gathers(std::span<const Value> args) {
  if (!util::InBranch() || args.empty() || args.size() > kMaxGatheredKeys) return false;
  return std::all_of(args.begin(), args.end(),
                     [](const Value& v) { return KeyOf(v).has_value(); });
}

void KeyLookupExecutor::Send(KeyLookup::Item& item) {
  if (!util::JoinBatch(lookup_, &item)) item.SendAlone();
}

Result<Rows> KeyLookupExecutor::QueryContext(const Context& ctx, const std::string& query,
                                             std::span<const Value> args) {
  if (!Gathers(args)) return db_.QueryContext(ctx, query, args);
  const auto send = [&](ContextExecutor& sender) -> Result<Rows> {
    KeyLookup::Item item{&ctx, &sender, &query, args};
    Send(item);
    return std::move(item.rows);
  };
  if (auto* memo = dynamic_cast<MemoExecutor*>(&db_)) {
    return memo->QueryThrough(ctx, query, args, send);
  }
  return send(db_);
}

Error KeyLookupExecutor::QueryEachContext(const Context& ctx, const std::string& query,
                                          std::span<const Value> args, RowSink& sink) {
  if (!Gathers(args)) return db_.QueryEachContext(ctx, query, args, sink);
  const auto send = [&](ContextExecutor& sender, RowSink& out) {
    KeyLookup::Item item{&ctx, &sender, &query, args, &out};
    Send(item);
    return item.Answer();
  };
  if (auto* memo = dynamic_cast<MemoExecutor*>(&db_)) {
    return memo->QueryEachThrough(ctx, query, args, sink, send);
  }
  return MemoExecutor::FeedAnswer(send(db_, sink), sink);
}

}  // namespace mallsvc::orm::quelm
