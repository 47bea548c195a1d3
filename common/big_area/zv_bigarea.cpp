/*
 * Builds lookup tables between area ids and their string codes, both directions from one row list,
 * plus tables of offsets by code and of selected areas. Each is built on first use and never
 * freed, so returned references stay valid.
 */
#include "common/big_area/zv_bigarea.h"

namespace mallsvc::common::big_area {

namespace {

struct Row {
  BigArea id;
  const char* code;
};

// Ids and codes must both stay unique, as emplace keeps the first of any duplicates. JP maps to
// "ja", not "jp".
constexpr Row kRows[] = {
    {EN, "en"}, {CN, "cn"}, {AR, "ar"}, {KO, "ko"}, {ID, "id"}, {TH, "th"},
    {VI, "vi"}, {TR, "tr"}, {MS, "ms"}, {JP, "ja"}, {PT, "pt"}, {ES, "es"},
};

}  // namespace

const std::map<BigArea, BigAreaS>& BigAreaMap() {
  static const auto* table = [] {
    auto* t = new std::map<BigArea, BigAreaS>;
    for (const Row& r : kRows) t->emplace(r.id, r.code);
    return t;
  }();
  return *table;
}

const std::map<BigAreaS, BigArea, std::less<>>& BigAreaStrToIDMap() {
  static const auto* table = [] {
    auto* t = new std::map<BigAreaS, BigArea, std::less<>>;
    for (const Row& r : kRows) t->emplace(r.code, r.id);
    return t;
  }();
  return *table;
}

// Kept apart from kRows, so a code added there gets no offset here by itself.
const std::map<std::string, int64_t, std::less<>>& TimeZoneOffset() {
  static const auto* table = new std::map<std::string, int64_t, std::less<>>{
      {"en", 0}, {"cn", 0}, {"ar", 0}, {"ko", 0}, {"id", -1},  {"th", -1},
      {"vi", 0}, {"tr", 0}, {"ms", 0}, {"ja", 0}, {"pt", -11},
  };
  return *table;
}

// style: contract name
const std::set<BigArea>& useCoinIconAreaSet() {
  static const auto* set = new std::set<BigArea>{PT, ES};
  return *set;
}

}  // namespace mallsvc::common::big_area
