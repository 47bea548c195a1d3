/*
 * Turns instants into calendar fields and back by integer arithmetic on days since 1970-01-01,
 * without the system's time zone data. FromUnix brings the nanoseconds into range, and Date, Add
 * and FromSysTime go through it. The field readers first shift the seconds by the zone's offset,
 * then split them into a day and a second of that day. Now reads the system clock unless a
 * FakeClock has switched on the process-wide fake time, which is kept in atomics.
 */
#include "util/time_util/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace mallsvc::util::time_util {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Unix seconds of 0001-01-01 00:00:00 UTC.
constexpr int64_t kZeroUnix = -62'135'596'800;

// Division in C++ rounds toward zero, while times before 1970 need rounding down: -1 second
// divided by 86400 must give day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the year before, which puts the leap day at the very
  // end of a counted year.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days since 1 March: March 1 gives 2 / 5 = 0, and January 1 gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The divisions take the leap days out before dividing by 365. On the last day of an era,
  // 146096, they give (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be year
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

std::atomic<bool> g_fake_on{false};
std::atomic<int64_t> g_fake_sec{0};
std::atomic<int64_t> g_fake_nsec{0};
// Nanoseconds the fake clock moves on after each reading; its readings and
// moves are made under g_fake_tick_mu while it is not 0.
std::atomic<int64_t> g_fake_tick{0};
std::mutex g_fake_tick_mu;

Time FakeTime() { return Time::FromUnix(g_fake_sec.load(), g_fake_nsec.load()); }

void SetFakeTime(const Time& t) {
  g_fake_sec.store(t.Unix());
  g_fake_nsec.store(t.Nanosecond());
}

}  // namespace

const Zone& UTC() {
  // Never deleted, so the reference stays valid even while static objects are being destroyed.
  static const Zone* utc = new Zone{"UTC", 0};
  return *utc;
}

Time::Time() : sec_(kZeroUnix), nsec_(0), zone_(UTC()) {}

Time Time::FromUnix(int64_t unix_sec, int64_t nsec, Zone zone) {
  unix_sec += FloorDiv(nsec, kNanosPerSecond);
  // Leaves nsec in [0, 1e9), which Equal and Before rely on: FromUnix(0, -1) becomes second -1 and
  // nanosecond 999999999.
  nsec -= FloorDiv(nsec, kNanosPerSecond) * kNanosPerSecond;
  return Time(unix_sec, nsec, std::move(zone));
}

Time Time::FromSysTime(std::chrono::system_clock::time_point tp, Zone zone) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(0, ns, std::move(zone));
}

Time Time::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
                int64_t nsec, Zone zone) {
  const int64_t m0 = month - 1;
  year += FloorDiv(m0, 12);
  // Month 0 has m0 = -1, which takes one year off and gives -1 + 12 + 1 = 12, December.
  month = m0 - FloorDiv(m0, 12) * 12 + 1;
  // The day is added to the first of the month as a plain count, so day 0 or day 32 runs into the
  // neighbouring month.
  const int64_t days = DaysFromCivil(year, month, 1) + day - 1;
  const int64_t local = days * kSecondsPerDay + hour * 3600 + min * 60 + sec;
  return FromUnix(local - zone.offset_seconds, nsec, std::move(zone));
}

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t ns = d.count();
  // Both parts of a negative `d` are zero or negative; FromUnix borrows a second when the
  // nanoseconds fall below 0.
  return FromUnix(sec_ + ns / kNanosPerSecond, nsec_ + ns % kNanosPerSecond, zone_);
}

int64_t Time::LocalDays() const { return FloorDiv(sec_ + zone_.offset_seconds, kSecondsPerDay); }

int64_t Time::LocalSecondOfDay() const {
  return sec_ + zone_.offset_seconds - LocalDays() * kSecondsPerDay;
}

int64_t Time::Year() const { return CivilFromDays(LocalDays()).year; }
int Time::Month() const { return CivilFromDays(LocalDays()).month; }
int Time::Day() const { return CivilFromDays(LocalDays()).day; }
int Time::Hour() const { return static_cast<int>(LocalSecondOfDay() / 3600); }
int Time::Minute() const { return static_cast<int>(LocalSecondOfDay() % 3600 / 60); }
int Time::Second() const { return static_cast<int>(LocalSecondOfDay() % 60); }

Weekday Time::WeekdayOf() const {
  // 1970-01-01 was a Thursday.
  const int64_t w = LocalDays() + 4;
  // A floored remainder keeps days before 1970 in 0..6: day -5 gives -1 + 7 = 6, Saturday.
  return static_cast<Weekday>(w - FloorDiv(w, 7) * 7);
}

std::string Time::String() const {
  const Civil c = CivilFromDays(LocalDays());
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day,
                                Hour(), Minute(), Second());
  if (nsec_ != 0) {
    // Padded to nine digits so that 5 ns reads .000000005. A digit other than 0 is certain here,
    // so the loop below stops.
    std::string frac = fmt::format("{:09}", nsec_);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const int32_t off = zone_.offset_seconds;
  // The sign is printed from `off` itself, since an offset of -30 minutes has 0 hours and would
  // lose it.
  const int32_t abs_min = std::abs(off) / 60;
  out +=
      fmt::format(" {}{:02}{:02} {}", off < 0 ? '-' : '+', abs_min / 60, abs_min % 60, zone_.name);
  return out;
}

Time Now() {
  if (g_fake_on.load(std::memory_order_acquire)) {
    if (const int64_t tick = g_fake_tick.load(); tick != 0) {
      // Reading and stepping are one action under the lock, so two threads cannot be given the
      // same reading while the clock ticks.
      std::lock_guard<std::mutex> lock(g_fake_tick_mu);
      const Time t = FakeTime();
      SetFakeTime(t.Add(std::chrono::nanoseconds(tick)));
      return t;
    }
    return FakeTime();
  }
  return Time::FromSysTime(std::chrono::system_clock::now());
}

FakeClock::FakeClock(const Time& t) {
  // The time is stored before the release store, so a thread that sees the flag through the
  // acquire load in Now also sees this time.
  Set(t);
  g_fake_on.store(true, std::memory_order_release);
}

FakeClock::~FakeClock() {
  g_fake_on.store(false, std::memory_order_release);
  // Without this the next fake clock would start out ticking.
  g_fake_tick.store(0);
}

void FakeClock::Set(const Time& t) {
  std::lock_guard<std::mutex> lock(g_fake_tick_mu);
  SetFakeTime(t);
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(g_fake_tick_mu);
  SetFakeTime(FakeTime().Add(d));
}

void FakeClock::TickEachReading(std::chrono::nanoseconds step) { g_fake_tick.store(step.count()); }

}  // namespace mallsvc::util::time_util
