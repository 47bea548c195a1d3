/*
 * Turns a column selector and a table's column lists into the columns that an insert or update
 * names. Unless the selector is empty or a whitelist, both selection functions work out the
 * inferred columns first and then add or remove the selector's own through the list helpers, which
 * compare names exactly and build new lists. A whitelist skips inference and keeps the caller's
 * names and order.
 */
#include "orm/quelm/columns.h"

#include <algorithm>

#include "util/error.h"

namespace mallsvc::orm::quelm {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

[[noreturn]] void BadKind() { throw Panic("not a real column list kind"); }

}  // namespace

std::vector<std::string> SetComplement(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& s : a) {
    if (!Contains(b, s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> SetMerge(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& s : a) {
    if (!Contains(out, s)) out.push_back(s);
  }
  for (const std::string& s : b) {
    if (!Contains(out, s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> SortByKeys(const std::vector<std::string>& all,
                                    const std::vector<std::string>& list) {
  std::vector<std::string> out(list.size());
  size_t next = 0;
  for (const std::string& col : all) {
    // Stops when every place is filled, which also keeps the write below in range if all repeats a
    // name.
    if (next == out.size()) break;
    if (Contains(list, col)) out[next++] = col;
  }
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> InsertColumnSet(
    const Columns& c, const std::vector<std::string>& all,
    const std::vector<std::string>& with_default, const std::vector<std::string>& without_default,
    const std::vector<std::string>& non_zero_defaults) {
  // Columns without a default are always inferred, those with one only when the record sets them.
  // Their order here is irrelevant, because SortByKeys restores table order below.
  std::vector<std::string> inferred = without_default;
  inferred.insert(inferred.end(), non_zero_defaults.begin(), non_zero_defaults.end());
  std::vector<std::string> insert;
  switch (c.Kind) {
    case kColumnsNone:
      return {};
    case kColumnsInfer:
      insert = SortByKeys(all, inferred);
      break;
    case kColumnsWhitelist:
      return {c.Cols, SetComplement(with_default, c.Cols)};
    case kColumnsGreylist:
      // Merging drops repeats before the sort; a name listed twice would otherwise leave an empty
      // place at the end.
      insert = SortByKeys(all, SetMerge(inferred, c.Cols));
      break;
    case kColumnsBlacklist:
      insert = SortByKeys(all, SetComplement(inferred, c.Cols));
      break;
    default:
      BadKind();
  }
  // Needs insert intact, so it must come before the move in the return.
  std::vector<std::string> ret = SetComplement(with_default, insert);
  return {std::move(insert), std::move(ret)};
}

std::vector<std::string> UpdateColumnSet(const Columns& c, const std::vector<std::string>& all,
                                         const std::vector<std::string>& pkeys) {
  switch (c.Kind) {
    case kColumnsNone:
      return {};
    case kColumnsInfer:
      return SetComplement(all, pkeys);
    case kColumnsWhitelist:
      return c.Cols;
    case kColumnsGreylist:
      // Each column once: a non-key column that Cols names again is not doubled.
      return SortByKeys(all, SetMerge(SetComplement(all, pkeys), c.Cols));
    case kColumnsBlacklist:
      // No sort is needed, since SetComplement keeps the order of all.
      return SetComplement(SetComplement(all, pkeys), c.Cols);
    default:
      BadKind();
  }
}

}  // namespace mallsvc::orm::quelm
