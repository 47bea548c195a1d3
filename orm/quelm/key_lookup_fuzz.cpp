// Fuzz target of the split of a shared lookup's rows (SplitByKey): rows of
// key cells of every kind (numbers, texts of digits or not) and key lists
// from the input; each list must get exactly the rows whose key a plain
// decimal reading finds in it, in order, or the split must refuse when a key
// cannot be read. The same rows dealt into parts (MergeOrder) must come
// back in the rising order of their keys, or be refused when a key cannot
// be read, two are equal or a part's keys do not rise; split in that order,
// each list gets its rows in it. The parts' rows sit in one result,
// interleaved as parts read together give them, and each list's rows are a
// view of it: read by cursor, by cell, cloned, compacted and added to, a view
// reads as the rows its list's own statement would give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orm/quelm/key_lookup.h"

namespace {

using mallsvc::orm::quelm::Cell;
using mallsvc::orm::quelm::Rows;
using mallsvc::orm::quelm::Value;

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  int64_t Number() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
    // Small numbers most of the time, so that lists and rows meet.
    return (v & 1) != 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(v % 7) - 2;
  }
};

// A whole decimal number of 64 bits (either sign) read digit by digit.
std::optional<__int128> Decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > (__int128{1} << 64)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < -(__int128{1} << 63) || v > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
  return v;
}

std::optional<__int128> KeyOf(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kInt:
      return c.i;
    case Cell::Kind::kUint:
      return c.u;
    case Cell::Kind::kBytes:
    case Cell::Kind::kText:
      return Decimal(c.s);
    default:
      return std::nullopt;
  }
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Rows all(std::vector<std::string>{"name", "key"});
  const size_t rows = in.Byte() % 16;
  for (size_t r = 0; r < rows; ++r) {
    all.AddText("row " + std::to_string(r));
    switch (in.Byte() % 5) {
      case 0:
        all.AddInt(in.Number());
        break;
      case 1:
        all.AddUint(static_cast<uint64_t>(in.Number()));
        break;
      case 2:
        all.AddText(std::to_string(in.Number()));
        break;
      case 3: {
        std::string text;
        for (size_t n = in.Byte() % 24; n > 0; --n) text.push_back(static_cast<char>(in.Byte()));
        all.AddBytes(text);
        break;
      }
      default:
        all.AddNull();
    }
  }
  std::vector<std::vector<Value>> lists(in.Byte() % 4);
  for (auto& list : lists) {
    for (size_t n = in.Byte() % 6; n > 0; --n) {
      if ((in.Byte() & 1) != 0) {
        list.emplace_back(in.Number());
      } else {
        list.emplace_back(static_cast<uint64_t>(in.Number()));
      }
    }
  }
  std::vector<std::span<const Value>> spans(lists.begin(), lists.end());

  std::vector<std::optional<__int128>> keys;
  Rows copy = all.Clone();
  bool readable = true;
  while (copy.Next()) {
    keys.push_back(KeyOf(copy.Get(1)));
    readable = readable && keys.back().has_value();
  }
  std::optional<std::vector<Rows>> split = mallsvc::orm::quelm::SplitByKey(all, 1, spans);
  if (split.has_value() != readable) Fail("refused a readable split, or split an unreadable one");
  // Each list's rows of `split`, against those of `rows` (in their order)
  // whose key is in the list.
  // The names a result's cursor reads, and the same by cell.
  const auto names = [](Rows& r) {
    std::vector<std::string> out;
    while (r.Next()) out.emplace_back(r.Get(0).s);
    return out;
  };
  const auto names_at = [](const Rows& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.num_rows(); ++i) out.emplace_back(r.CellAt(i, 0).s);
    return out;
  };
  const auto check = [&](std::vector<Rows>& split, const std::vector<size_t>& rows) {
    if (split.size() != lists.size()) Fail("one result per list");
    for (size_t i = 0; i < lists.size(); ++i) {
      std::vector<std::string> want;
      for (size_t r : rows) {
        for (const Value& v : lists[i]) {
          const __int128 k = v.kind() == Value::Kind::kInt ? __int128{v.int_value()}
                                                           : __int128{v.uint_value()};
          if (*keys[r] == k) {
            want.push_back("row " + std::to_string(r));
            break;
          }
        }
      }
      Rows& mine = split[i];
      if (mine.num_rows() != want.size() || names_at(mine) != want) {
        Fail("a list's rows differ from those its keys name");
      }
      Rows clone = mine.Clone();
      Rows compact = mine.Compact();
      if (names(mine) != want || names(clone) != want || names(compact) != want) {
        Fail("a cursor, clone or copy reads other rows");
      }
      // A row added to a copy of the view leaves the view's cells as they are.
      Rows added = mine.Clone();
      added.AddText("added");
      added.AddNull();
      std::vector<std::string> with = want;
      with.emplace_back("added");
      if (names_at(added) != with || names_at(mine) != want) Fail("an added row shows elsewhere");
    }
  };
  std::vector<size_t> every(keys.size());
  for (size_t r = 0; r < every.size(); ++r) every[r] = r;
  if (split) check(*split, every);

  // The rows dealt into parts by the next bytes, each part keeping their
  // order, and collected into one result in an order the next bytes choose.
  const size_t part_count = 1 + in.Byte() % 3;
  std::vector<std::vector<size_t>> dealt(part_count);
  for (size_t r = 0; r < keys.size(); ++r) dealt[in.Byte() % part_count].push_back(r);
  Rows store(std::vector<std::string>{"name", "key"});
  std::vector<std::vector<uint32_t>> parts(part_count);
  std::vector<size_t> next(part_count, 0);
  std::vector<size_t> row_of;  // by the store's row, the row of `all`
  for (size_t left = keys.size(); left > 0; --left) {
    size_t p = in.Byte() % part_count;
    while (next[p] == dealt[p].size()) p = (p + 1) % part_count;
    const size_t r = dealt[p][next[p]++];
    parts[p].push_back(static_cast<uint32_t>(store.num_rows()));
    row_of.push_back(r);
    store.AddText("row " + std::to_string(r));
    store.AddCell(all.CellAt(r, 1));
  }
  bool mergeable = readable;
  std::map<__int128, size_t> by_key;  // row by key
  for (size_t p = 0; p < part_count; ++p) {
    for (size_t i = 0; i < dealt[p].size(); ++i) {
      const size_t r = dealt[p][i];
      if (!keys[r]) continue;
      if (!by_key.emplace(*keys[r], r).second) mergeable = false;
      if (i > 0 && keys[dealt[p][i - 1]] && *keys[dealt[p][i - 1]] >= *keys[r]) mergeable = false;
    }
  }
  if (part_count == 1) mergeable = true;  // a single part is taken as it is
  const std::optional<std::vector<uint32_t>> order =
      mallsvc::orm::quelm::MergeOrder(store, parts, 1);
  if (order.has_value() != mergeable) Fail("refused a mergeable set of parts, or merged another");
  if (!order) return 0;
  std::vector<size_t> want;  // rows in the merged order
  if (part_count == 1) {
    want = dealt[0];
  } else {
    for (const auto& [key, r] : by_key) want.push_back(r);
  }
  std::vector<size_t> got;
  for (const uint32_t at : *order) got.push_back(row_of[at]);
  if (got != want) Fail("merged rows out of their keys' order");
  // Split in that order: each list's rows, in it.
  std::optional<std::vector<Rows>> parted = mallsvc::orm::quelm::SplitByKey(store, *order, 1, spans);
  if (parted.has_value() != readable) Fail("split of parts refused or made unlike the whole's");
  if (parted) check(*parted, want);
  return 0;
}
