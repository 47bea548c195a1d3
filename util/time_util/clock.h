// Times with fixed-offset zones, and the process clock.
//
// A `Time` is an instant (Unix seconds and nanoseconds) together with a fixed
// zone; its calendar fields (year, month, day, weekday, hour, ...) read in
// that zone. Every zone of the service is a fixed offset.
//
// `Now()` is the one clock of the process; tests replace it with a
// `FakeClock` so that window bounds can be checked exactly:
//
//   FakeClock clock(Time::Date(2024, 2, 29, 12, 0, 0, 0, UTC()));
//   Now().Unix();   // 1709208000
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mallsvc::util::time_util {

// A fixed time zone: a name and an offset east of UTC.
struct Zone {
  std::string name;
  int32_t offset_seconds = 0;

  friend bool operator==(const Zone&, const Zone&) = default;
};

// The zone "UTC" at offset 0.
const Zone& UTC();

// Days of the week, Sunday first.
enum class Weekday { kSunday, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday };

class Time {
 public:
  // The zero time: 1 January of year 1, 00:00:00 UTC.
  Time();
  // `unix_sec` seconds and `nsec` nanoseconds after 1970-01-01 00:00:00 UTC,
  // shown in `zone`. `nsec` may be outside [0, 1e9); it is carried into seconds.
  static Time FromUnix(int64_t unix_sec, int64_t nsec = 0, Zone zone = UTC());
  static Time FromSysTime(std::chrono::system_clock::time_point tp, Zone zone = UTC());
  // The instant whose clock in `zone` reads the given fields. Fields outside
  // their range are carried, as in "day 0 of March" = the last day of February
  // and "month 13" = January of the next year.
  static Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
                   int64_t nsec, Zone zone);

  bool IsZero() const;
  int64_t Unix() const { return sec_; }
  int64_t UnixNano() const { return sec_ * 1'000'000'000 + nsec_; }
  const Zone& zone() const { return zone_; }

  // The same instant shown in `zone`.
  Time In(Zone zone) const { return Time(sec_, nsec_, std::move(zone)); }
  // The instant moved by `d`, in the same zone.
  Time Add(std::chrono::nanoseconds d) const;

  // Calendar fields in the time's own zone.
  int64_t Year() const;
  int Month() const;  // 1..12
  int Day() const;    // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return static_cast<int>(nsec_); }
  Weekday WeekdayOf() const;

  // "2006-01-02 15:04:05.999999999 -0700 MST": the fraction without trailing
  // zeros (none when zero), the offset and the zone's name.
  std::string String() const;

  // Same instant (zones may differ).
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  // Same instant and same zone.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  Time(int64_t sec, int64_t nsec, Zone zone) : sec_(sec), nsec_(nsec), zone_(std::move(zone)) {}
  // Days since 1970-01-01 and seconds into that day, on the zone's clock.
  int64_t LocalDays() const;
  int64_t LocalSecondOfDay() const;

  int64_t sec_;
  int64_t nsec_;  // 0..999999999
  Zone zone_;
};

// The current time, in UTC; the fake clock's time while one is installed.
Time Now();

// Replaces Now() for as long as it lives (tests only; one at a time).
class FakeClock {
 public:
  explicit FakeClock(const Time& t);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Set(const Time& t);
  void Advance(std::chrono::nanoseconds d);
  // From now on every reading of Now() moves the clock on by `step` after
  // it (0 stops), so that two readings never agree: a test puts the clock
  // just before a second boundary to find code that decides one thing at
  // two readings.
  void TickEachReading(std::chrono::nanoseconds step);
};

}  // namespace mallsvc::util::time_util
