// Fuzz target of the split of a shared lookup's rows (SplitByKey): rows of
// key cells of every kind (numbers, texts of digits or not) and key lists
// from the input; each list must get exactly the rows whose key a plain
// decimal reading finds in it, in order, or the split must refuse when a key
// cannot be read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  if (!split) return 0;
  if (split->size() != lists.size()) Fail("one result per list");
  for (size_t i = 0; i < lists.size(); ++i) {
    std::vector<std::string> want;
    for (size_t r = 0; r < keys.size(); ++r) {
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
    Rows& mine = (*split)[i];
    while (mine.Next()) got.emplace_back(mine.Get(0).s);
    if (got != want) Fail("a list's rows differ from those its keys name");
  }
  return 0;
}
