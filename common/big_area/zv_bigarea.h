// Ids, codes and clock offsets of the big areas.
//
//   BigAreaMap().at(big_area::ID)           // "id"
//   BigAreaStrToIDMap().at("ja")            // JP (10)
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/bigarea.h"

namespace mallsvc::common::big_area {

inline constexpr BigArea INVALID{0};
inline constexpr BigArea EN{1};
inline constexpr BigArea CN{2};
inline constexpr BigArea AR{3};
inline constexpr BigArea KO{4};
inline constexpr BigArea ID{5};
inline constexpr BigArea TH{6};
inline constexpr BigArea VI{7};
inline constexpr BigArea TR{8};
inline constexpr BigArea MS{9};
inline constexpr BigArea JP{10};  // code "ja"
inline constexpr BigArea PT{11};
inline constexpr BigArea ES{12};

inline constexpr int64_t DefaultOffset = 0;
inline constexpr int64_t HoursPerDay = 24;

// From id to code, ids 1 to 12; no row for 0 or above 12.
const std::map<BigArea, BigAreaS>& BigAreaMap();
// From code to id, the same 12 pairs.
const std::map<BigAreaS, BigArea, std::less<>>& BigAreaStrToIDMap();
// Hours from UTC+8 per code; 11 rows (no "es"). The area clock uses the
// table of common/timezone instead.
const std::map<std::string, int64_t, std::less<>>& TimeZoneOffset();
// The areas whose prices show the coin icon.
// style: contract name
const std::set<BigArea>& useCoinIconAreaSet();

}  // namespace mallsvc::common::big_area
