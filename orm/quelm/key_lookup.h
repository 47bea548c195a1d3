// Lookups by a table's primary key that the branches of a wave share.
//
// A batch reader whose statement reads rows by their primary key,
// `SELECT ... FROM t WHERE key IN (?,...,?)` with the keys as its only
// arguments and no ORDER BY, LIMIT, GROUP BY, join or other condition,
// declares it once as a `KeyLookup` and runs it on a `KeyLookupExecutor` over
// its handle:
//
//   static KeyLookup kByCid("cid", [](size_t n) { return TextForKeys(n); });
//   KeyLookupExecutor exec(kByCid, db);
//   ZVCommodities({...IN(cids)}).All(ctx, exec);
//
// When several branches of one wave (util/wave.h) read it at once, one
// statement goes for the union of their keys (each still a bound parameter)
// and each branch gets exactly the rows its own statement would have given:
// the union's rows whose key is among its keys, in the union's order. That is
// the order of each alone: the server gives a lookup by the primary key in
// key order, whatever the keys; lists of kMaxGatheredKeys keys or more, which
// it may turn into a join on the list, are not gathered. The batch goes when
// nothing else of the wave is ready or awaited, so that branches still
// reading what tells them their keys can join it.
//
// Each branch's answer is kept in the call's memo under its own statement as
// before (MemoExecutor), and a branch whose answer is kept sends nothing. A
// failing union fails every branch with its error. Outside a wave, with one
// branch alone, or with keys that are not integers, the statement goes as it
// would on the handle itself.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "orm/quelm/executor.h"
#include "util/wave.h"

namespace mallsvc::orm::quelm {

// Key lists this long or longer are not gathered.
inline constexpr size_t kMaxGatheredKeys = 999;

class KeyLookup final : public util::BatchTarget {
 public:
  // The text of the statement for `n` keys (n placeholders).
  using Text = std::function<std::string(size_t n)>;
  // `key_column`: the name of the result's column that holds the key.
  KeyLookup(std::string key_column, Text text);

  void SendBatch(std::span<void* const> items) override;
  bool Patient() const override { return true; }

 private:
  friend class KeyLookupExecutor;
  struct Item;
  // Sends the items that go to one handle.
  void SendGroup(std::span<Item* const> group) const;

  std::string key_column_;
  Text text_;
};

// A handle whose reads go through `lookup` (their text must be the lookup's
// for as many keys as arguments); anything else goes to `db` unchanged.
class KeyLookupExecutor final : public ContextExecutor {
 public:
  KeyLookupExecutor(KeyLookup& lookup, ContextExecutor& db) : lookup_(lookup), db_(db) {}

  Result<ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                 std::span<const Value> args) override {
    return db_.ExecContext(ctx, query, args);
  }
  Result<Rows> QueryContext(const Context& ctx, const std::string& query,
                            std::span<const Value> args) override;
  Error QueryEachContext(const Context& ctx, const std::string& query, std::span<const Value> args,
                         RowSink& sink) override;
  bool StreamsRows() const override { return db_.StreamsRows(); }

 private:
  // True when the read may join a batch: in a branch, 1 to kMaxGatheredKeys
  // integer keys.
  static bool Gathers(std::span<const Value> args);
  Result<Rows> Gathered(const Context& ctx, const std::string& query, std::span<const Value> args);

  KeyLookup& lookup_;
  ContextExecutor& db_;
};

}  // namespace mallsvc::orm::quelm
