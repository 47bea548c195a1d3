// Column-set selection for writes.
//
// A caller states which columns a write names with a `Columns` selector; the
// two set functions turn it and the table's column lists into the statement's
// column lists. The order of the lists they return is the order of the
// statement's columns and arguments.
//
//   auto [insert, ret] = InsertColumnSet(Columns::Infer(), all, with_default,
//                                        without_default, non_zero_defaults);
//   std::vector<std::string> set = UpdateColumnSet(Columns::Whitelist({"valid"}), all, pkeys);
//
// Both throw Panic("not a real column list kind") for a kind outside 0..4.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mallsvc::orm::quelm {

inline constexpr int kColumnsNone = 0;       // no columns
inline constexpr int kColumnsInfer = 1;      // chosen from the table's lists and the record
inline constexpr int kColumnsWhitelist = 2;  // exactly Cols
inline constexpr int kColumnsGreylist = 3;   // what Infer chooses, plus Cols
inline constexpr int kColumnsBlacklist = 4;  // what Infer chooses, minus Cols

struct Columns {
  int Kind = kColumnsNone;
  std::vector<std::string> Cols;

  static Columns None() { return Columns{kColumnsNone, {}}; }
  static Columns Infer() { return Columns{kColumnsInfer, {}}; }
  static Columns Whitelist(std::vector<std::string> cols) {
    return Columns{kColumnsWhitelist, std::move(cols)};
  }
  static Columns Greylist(std::vector<std::string> cols) {
    return Columns{kColumnsGreylist, std::move(cols)};
  }
  static Columns Blacklist(std::vector<std::string> cols) {
    return Columns{kColumnsBlacklist, std::move(cols)};
  }

  bool IsNone() const { return Kind == kColumnsNone; }
  bool IsInfer() const { return Kind == kColumnsInfer; }
  bool IsWhitelist() const { return Kind == kColumnsWhitelist; }
  bool IsGreylist() const { return Kind == kColumnsGreylist; }
  bool IsBlacklist() const { return Kind == kColumnsBlacklist; }
};

// The columns an insert sends and the columns it reads back afterwards (those
// with a default that it does not send, in the order of `with_default`).
// `all`, `with_default` and `without_default` are the table's lists in table
// order; `non_zero_defaults` are the columns with a default that the record sets.
std::pair<std::vector<std::string>, std::vector<std::string>> InsertColumnSet(
    const Columns& c, const std::vector<std::string>& all,
    const std::vector<std::string>& with_default, const std::vector<std::string>& without_default,
    const std::vector<std::string>& non_zero_defaults);

// The columns an update sets; `all` in table order, `pkeys` the key columns.
std::vector<std::string> UpdateColumnSet(const Columns& c, const std::vector<std::string>& all,
                                         const std::vector<std::string>& pkeys);

// List helpers (new lists; inputs unchanged).
// Entries of `a`, in order, that equal no entry of `b` (repeats of `a` stay).
std::vector<std::string> SetComplement(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b);
// Entries of `a` in order, each once, then entries of `b` not yet present.
std::vector<std::string> SetMerge(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b);
// `list` rearranged into the order of `all`: as many places as `list` has
// entries, filled by the columns of `all` that `list` names; places left over
// stay empty texts at the end.
std::vector<std::string> SortByKeys(const std::vector<std::string>& all,
                                    const std::vector<std::string>& list);

}  // namespace mallsvc::orm::quelm
