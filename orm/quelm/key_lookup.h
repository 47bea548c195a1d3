// Lookups by key that the branches of a wave share.
//
// A batch reader whose statement reads rows by a key column,
// `SELECT ... FROM t WHERE key IN (?,...,?)` with the keys as its only
// arguments, no LIMIT, GROUP BY, join or other condition, and rows in an
// order that does not depend on which keys are asked (the primary key's,
// when the key is the primary key and there is no ORDER BY; else an ORDER BY
// of a unique column), declares it once as a `KeyLookup` and runs it on a
// `KeyLookupExecutor` over its handle:
//
//   static KeyLookup by_cid("cid", [](size_t n) { return TextForKeys<int64_t>(n, ByCid); });
//   KeyLookupExecutor exec(by_cid, db);
//   ByCid(cids).All(ctx, exec);
//
// When several branches of one wave (util/wave.h) read it at once, one
// statement goes for the union of their keys (each still a bound parameter)
// and each branch gets exactly the rows its own statement would have given:
// the union's rows whose key is among its keys, in the union's order, which
// is the order of each alone. A union of more than kMaxGatheredKeys keys (a
// list the server may turn into a join) goes as one statement per
// kMaxGatheredKeys keys, together, their rows merged by the order column (the
// key column unless the lookup names another): an order column whose values
// are integers rising within each statement's rows and never equal across
// them gives back the order of each alone; otherwise each branch's own
// statement goes as well. The parts' rows are collected into one result,
// which each branch's answer reads in place (Rows::View). The batch
// goes as soon as every branch waits; under util::TogetherGathered, only
// when nothing else of the wave is ready or awaited, so that branches still
// reading what tells them their keys can join it.
//
// Each branch's answer is kept in the call's memo under its own statement as
// before (MemoExecutor), and a branch whose answer is kept sends nothing. A
// failing union fails every branch with its error. Outside a wave, with one
// branch alone, or with keys that are not integers, the statement goes as it
// would on the handle itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orm/quelm/executor.h"
#include "util/wave.h"

namespace mallsvc::orm::quelm {

// The most keys one shared statement asks for.
inline constexpr size_t kMaxGatheredKeys = 999;

// The rows of `parts` (each a list of row numbers of `all`: the rows of one
// statement, for sets of keys that do not meet) in the rising order of
// their column `col`, as row numbers of `all`. Nullopt when a cell of `col`
// is not an integer (as SplitByKey reads keys), when two rows have the same
// one or a part's rows do not rise, or when `all` has faults. A single
// part's rows are taken in their order.
std::optional<std::vector<uint32_t>> MergeOrder(const Rows& all,
                                                std::span<const std::vector<uint32_t>> parts,
                                                size_t col);

// For each list of `lists`, the rows of `all` in `order` (row numbers) whose
// cell in column `col` is one of the list's keys, as a view of `all` (which
// is shared first: Rows::Share) with its columns and faults. Keys and cells
// compare as numbers: integer cells, or texts of a whole number of 64 bits
// as a text column gives them. Nullopt when a row's cell is neither.
std::optional<std::vector<Rows>> SplitByKey(Rows& all, std::span<const uint32_t> order, size_t col,
                                            std::span<const std::span<const Value>> lists);
// The same for all the rows of `all`, in its order.
std::optional<std::vector<Rows>> SplitByKey(Rows& all, size_t col,
                                            std::span<const std::span<const Value>> lists);

class KeyLookup final : public util::BatchTarget {
 public:
  // The text of the statement for `n` keys (n placeholders).
  using Text = std::function<std::string(size_t n)>;
  // `key_column`: the name of the result's column that holds the key;
  // `order_column`: of the column whose rising values order the rows (a
  // unique one), when not the key column.
  KeyLookup(std::string key_column, Text text, std::string order_column = "");

  void SendBatch(std::span<void* const> items) override;
  bool Patient() const override { return true; }

 private:
  friend class KeyLookupExecutor;
  struct Item;
  // Sends the items that go to one handle.
  void SendGroup(std::span<Item* const> group) const;

  std::string key_column_;
  std::string order_column_;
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
  // Sends `item` with its wave's batch, or alone.
  void Send(KeyLookup::Item& item);

  KeyLookup& lookup_;
  ContextExecutor& db_;
};

}  // namespace mallsvc::orm::quelm
