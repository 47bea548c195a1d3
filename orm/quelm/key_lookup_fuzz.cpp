// Fuzz target of the split of a shared lookup's rows (SplitByKey): rows of
// key cells of every kind (numbers, texts of digits or not) and key lists
// from the input; each list must get exactly the rows whose key a plain
// decimal reading finds in it, in order, or the split must refuse when a key
// cannot be read. The same rows dealt into parts (MergeOrder) must come
// back in the rising order of their keys, or be refused when a key cannot
// be read, two are equal or a part's keys do not rise; split in that order,
// each list gets its rows in it.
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
      std::vector<std::string> got;
      Rows& mine = split[i];
      while (mine.Next()) got.emplace_back(mine.Get(0).s);
      if (got != want) Fail("a list's rows differ from those its keys name");
    }
  };
  std::vector<size_t> every(keys.size());
  for (size_t r = 0; r < every.size(); ++r) every[r] = r;
  if (split) check(*split, every);

  // The rows dealt into parts by the next bytes, each part keeping their order.
  const size_t part_count = 1 + in.Byte() % 3;
  std::vector<Rows> parts;
  for (size_t p = 0; p < part_count; ++p) parts.emplace_back(std::vector<std::string>{"name", "key"});
  std::vector<std::vector<size_t>> dealt(part_count);
  for (size_t r = 0; r < keys.size(); ++r) dealt[in.Byte() % part_count].push_back(r);
  bool mergeable = readable;
  std::map<__int128, size_t> by_key;  // row by key
  for (size_t p = 0; p < part_count; ++p) {
    for (size_t i = 0; i < dealt[p].size(); ++i) {
      const size_t r = dealt[p][i];
      parts[p].AddText("row " + std::to_string(r));
      parts[p].AddCell(all.CellAt(r, 1));
      if (!keys[r]) continue;
      if (!by_key.emplace(*keys[r], r).second) mergeable = false;
      if (i > 0 && keys[dealt[p][i - 1]] && *keys[dealt[p][i - 1]] >= *keys[r]) mergeable = false;
    }
  }
  if (part_count == 1) mergeable = true;  // a single part is taken as it is
  const std::optional<std::vector<mallsvc::orm::quelm::RowRef>> order =
      mallsvc::orm::quelm::MergeOrder(parts, 1);
  if (order.has_value() != mergeable) Fail("refused a mergeable set of parts, or merged another");
  if (!order) return 0;
  std::vector<size_t> want;  // rows in the merged order
  if (part_count == 1) {
    want = dealt[0];
  } else {
    for (const auto& [key, r] : by_key) want.push_back(r);
  }
  std::vector<size_t> got;
  for (const auto& at : *order) got.push_back(dealt[at.part][at.row]);
  if (got != want) Fail("merged rows out of their keys' order");
  // Split in that order: each list's rows, in it.
  std::optional<std::vector<Rows>> parted = mallsvc::orm::quelm::SplitByKey(parts, *order, 1, spans);
  if (parted.has_value() != readable) Fail("split of parts refused or made unlike the whole's");
  if (parted) check(*parted, want);
  return 0;
}
