// The JSON text of a point in time (google.protobuf.Timestamp): RFC 3339 in
// UTC, "1972-01-01T10:00:20.021Z", with 0, 3, 6 or 9 fraction digits, from
// 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
//
//   Result<std::string> text = FormatTimestamp(ts.seconds(), ts.nanos());
//   Result<TimestampValue> v = ParseTimestamp("2024-05-01T08:00:00+08:00");
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::platform::protojson {

struct TimestampValue {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0 to 999999999, later in time whatever the sign of seconds
};

inline constexpr int64_t kMinTimestampSeconds = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr int64_t kMaxTimestampSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// The text of a point in time, with the fewest of 0, 3, 6 or 9 fraction
// digits that hold `nanos` exactly, and "Z". Error: `seconds` or `nanos` out
// of range.
Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos);

// Reads "YYYY-MM-DDThh:mm:ss", 1 to 9 optional fraction digits after ".",
// and "Z" or an offset "+hh:mm" / "-hh:mm". Error: any other form, a date or
// time that does not exist, or a point in time out of range.
Result<TimestampValue> ParseTimestamp(std::string_view text);

// True when `d` is google.protobuf.Timestamp, the message with this text form.
bool IsTimestamp(const google::protobuf::Descriptor* d);

}  // namespace mallsvc::platform::protojson
