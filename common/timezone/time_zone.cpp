/*
 * Turns an instant into an area's wall clock by moving it to a fixed UTC+8 zone and then adding
 * the area's hours from a table. The zone stays the same for all areas, only the time moves, and
 * `GetCurTime` is the same path started from the present.
 */
#include "common/timezone/time_zone.h"

#include <chrono>

namespace mallsvc::common::timezone {

const util::time_util::Zone& UTC8() {
  // Allocated once and not freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const auto* zone = new util::time_util::Zone{"UTC", 8 * 3600};
  return *zone;
}

const std::map<std::string, int64_t, std::less<>>& TimeZoneOffset() {
  static const auto* table = new std::map<std::string, int64_t, std::less<>>{
      {"en", 0}, {"cn", 0}, {"ar", 0}, {"ko", 0}, {"id", -1},  {"th", -1},
      {"vi", 0}, {"tr", 0}, {"ms", 0}, {"ja", 0}, {"pt", -11}, {"es", -14},
  };
  return *table;
}

util::time_util::Time AreaTime(std::string_view code, const util::time_util::Time& at) {
  util::time_util::Time local = at.In(UTC8());
  // The table's transparent `std::less<>` lets a string_view be looked up without building a
  // string.
  auto it = TimeZoneOffset().find(code);
  if (it == TimeZoneOffset().end()) return local;
  return local.Add(std::chrono::hours(it->second));
}

util::time_util::Time GetCurTime(std::string_view code) {
  return AreaTime(code, util::time_util::Now());
}

}  // namespace mallsvc::common::timezone
