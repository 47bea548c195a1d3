/*
 * Converts between seconds plus nanoseconds and RFC 3339 text with its own integer calendar
 * arithmetic. Formatting checks the range, splits the seconds into a day number and a time of day,
 * and turns the day number into a date. Parsing moves one position through the text with Digits
 * and Char, validates the fields, then rebuilds the seconds and subtracts the zone offset. Both
 * directions apply the same limits.
 */
#include "platform/protojson/timestamp.h"

#include <cstdio>

namespace mallsvc::platform::protojson {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before a month counted from March as 0: April is 1 and gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the first two terms are 584388 + 135080 = 719468, so that date becomes day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing: day 135080 of an era gives 134991 / 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// `m` must be 1 to 12, as it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `*pos`.
bool Digits(std::string_view s, size_t* pos, int n, int* out) {
  // *pos never passes the end, so the subtraction cannot wrap.
  if (s.size() - *pos < static_cast<size_t>(n)) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

// Leaves the position alone on a mismatch, so it can also test for an optional character.
bool Char(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

Error Invalid(std::string_view text) {
  return Error::New("invalid google.protobuf.Timestamp value \"" + std::string(text) + "\"");
}

}  // namespace

Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos) {
  if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds || nanos < 0 ||
      nanos > 999'999'999) {
    return Error::New("google.protobuf.Timestamp out of range: seconds " + std::to_string(seconds) +
                      ", nanos " + std::to_string(nanos));
  }
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so second -1 gives day 0 and rest -1; this turns them into day
  // -1 and 86399, which is 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t y = 0;
  int m = 0;
  int d = 0;
  CivilFromDays(days, &y, &m, &d);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y), m, d,
                        static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                        static_cast<int>(rest % 60));
  std::string out(buf, n);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03d", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09d", nanos);
    }
    out.append(buf, n);
  }
  out.push_back('Z');
  return out;
}

Result<TimestampValue> ParseTimestamp(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, &pos, 4, &year) || !Char(text, &pos, '-') || !Digits(text, &pos, 2, &month) ||
      !Char(text, &pos, '-') || !Digits(text, &pos, 2, &day) || !Char(text, &pos, 'T') ||
      !Digits(text, &pos, 2, &hour) || !Char(text, &pos, ':') || !Digits(text, &pos, 2, &minute) ||
      !Char(text, &pos, ':') || !Digits(text, &pos, 2, &second)) {
    return Invalid(text);
  }
  // The month is tested first, which keeps the DaysInMonth lookup within its table.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return Invalid(text);
  }
  int32_t nanos = 0;
  if (Char(text, &pos, '.')) {
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Stopping at nine digits also keeps `nanos` within 32 bits.
      if (++digits > 9) return Invalid(text);
      nanos = nanos * 10 + (text[pos++] - '0');
    }
    if (digits == 0) return Invalid(text);
    // Scales to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight times.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (!Char(text, &pos, 'Z')) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return Invalid(text);
    const bool negative = text[pos++] == '-';
    int oh = 0, om = 0;
    if (!Digits(text, &pos, 2, &oh) || !Char(text, &pos, ':') || !Digits(text, &pos, 2, &om) ||
        oh > 23 || om > 59) {
      return Invalid(text);
    }
    offset = (oh * 60 + om) * 60;
    if (negative) offset = -offset;
  }
  if (pos != text.size()) return Invalid(text);
  // A zone ahead of UTC reads later, so its offset is subtracted: 08:00 at +08:00 is 00:00Z.
  const int64_t seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                          minute * 60 + second - offset;
  // Checked after the offset, which can carry a time across either limit.
  if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds) return Invalid(text);
  return TimestampValue{seconds, nanos};
}

bool IsTimestamp(const google::protobuf::Descriptor* d) {
  // Comparing names also matches a Timestamp whose descriptor comes from another pool.
  return d->full_name() == "google.protobuf.Timestamp";
}

}  // namespace mallsvc::platform::protojson
