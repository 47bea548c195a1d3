/*
 * Converts a cell to a field when the inline fast path in the header declines it, and for float
 * and bool fields, which have no fast path. The ScanSlow overloads pass numbers on to two
 * templates, ScanInteger and ScanFloat, and handle bool and string themselves. They switch on the
 * cell's kind, write the target only once the value is accepted, and return an empty Error on
 * success. Callers rely on that order, because a failed scan must leave the field as it was.
 */
#include "orm/quelm/scan.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace mallsvc::orm::quelm {
namespace {

// These names appear in error texts. The scanners below are instantiated only for types listed
// here, so they do not reach the question mark.
template <typename T>
constexpr const char* TypeName() {
  if constexpr (std::is_same_v<T, int64_t>) return "int64";
  if constexpr (std::is_same_v<T, int32_t>) return "int32";
  if constexpr (std::is_same_v<T, int16_t>) return "int16";
  if constexpr (std::is_same_v<T, int8_t>) return "int8";
  if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
  if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, double>) return "float64";
  if constexpr (std::is_same_v<T, float>) return "float32";
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, std::string>) return "string";
  return "?";
}

template <typename T>
Error NullError() {
  return Error::New(fmt::format("converting NULL to {} is unsupported", TypeName<T>()));
}

template <typename T>
Error ConvError(const Cell& c, std::string_view why) {
  return Error::New(fmt::format("converting {} to {}: {}", c.Literal(), TypeName<T>(), why));
}

// Parses a whole decimal integer ("-12", "+7", "0012"); nothing else is accepted.
template <typename W>
bool ParseWhole(std::string_view s, W* out, bool* range_error) {
  *range_error = false;
  if (s.empty()) return false;
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec == std::errc::result_out_of_range) {
    // Only a well-formed number can be out of range.
    *range_error = true;
    return false;
  }
  // from_chars stops at the first character it cannot use, so the end must be checked too: 12.5
  // parses as 12, stops at the point and is refused.
  return ec == std::errc() && p == s.data() + s.size();
}

// Brings the cell to the widest integer of T's signedness, then checks T's own range once for all
// the kinds, so the narrowing cast at the end cannot change the value.
template <typename T>
Error ScanInteger(const Cell& c, T* out) {
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  Wide w = 0;
  switch (c.kind) {
    case Cell::Kind::kNull:
      return NullError<T>();
    case Cell::Kind::kInt:
      if constexpr (std::is_signed_v<T>) {
        w = c.i;
      } else {
        // Tested before the cast, which would turn -1 into 18446744073709551615 and pass a uint64
        // field.
        if (c.i < 0) return ConvError<T>(c, "value out of range");
        w = static_cast<uint64_t>(c.i);
      }
      break;
    case Cell::Kind::kUint:
      if constexpr (std::is_signed_v<T>) {
        // Past the int64 maximum the cast would give a negative number, which the range check at
        // the end could let through.
        if (c.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return ConvError<T>(c, "value out of range");
        }
        w = static_cast<int64_t>(c.u);
      } else {
        w = c.u;
      }
      break;
    case Cell::Kind::kBool:
      return ConvError<T>(c, "invalid syntax");
    case Cell::Kind::kDouble: {
      double d = c.d;
      // Only whole doubles are taken: 3.0 becomes 3, while 3.5, infinity and NaN are refused.
      if (!std::isfinite(d) || d != std::trunc(d)) return ConvError<T>(c, "invalid syntax");
      // The int64 maximum rounds up to 2^63 as a double, so the upper test must be >=. With > a
      // cell of exactly 2^63 would reach the cast, whose result is then undefined.
      if (d < static_cast<double>(std::numeric_limits<Wide>::min()) ||
          d >= static_cast<double>(std::numeric_limits<Wide>::max())) {
        return ConvError<T>(c, "value out of range");
      }
      w = static_cast<Wide>(d);
      break;
    }
    case Cell::Kind::kBytes:
    case Cell::Kind::kText: {
      bool range = false;
      // For unsigned fields from_chars takes no minus sign, so the text -1 is invalid syntax,
      // while an integer cell of -1 is out of range.
      if (!ParseWhole(c.s, &w, &range)) {
        return ConvError<T>(c, range ? "value out of range" : "invalid syntax");
      }
      break;
    }
  }
  // For an int8 field, 300 fits the wide type but is above 127 and stops here. For 64-bit fields
  // this test is never true.
  if (w < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      w > static_cast<Wide>(std::numeric_limits<T>::max())) {
    return ConvError<T>(c, "value out of range");
  }
  *out = static_cast<T>(w);
  return Error();
}

template <typename T>
Error ScanFloat(const Cell& c, T* out) {
  double d = 0;
  switch (c.kind) {
    case Cell::Kind::kNull:
      return NullError<T>();
    case Cell::Kind::kInt:
      // Above 2^53 not every integer has a double of its own: 9007199254740993 is stored as
      // 9007199254740992, without an error.
      d = static_cast<double>(c.i);
      break;
    case Cell::Kind::kUint:
      d = static_cast<double>(c.u);
      break;
    case Cell::Kind::kDouble:
      d = c.d;
      break;
    case Cell::Kind::kBool:
      return ConvError<T>(c, "invalid syntax");
    case Cell::Kind::kBytes:
    case Cell::Kind::kText: {
      std::string_view s = c.s;
      // from_chars does not accept a leading plus, so one is dropped here: +1.5 reads as 1.5. A
      // lone plus leaves an empty text, which is refused below.
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
        return ConvError<T>(
            c, ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
      }
      break;
    }
  }
  if constexpr (std::is_same_v<T, float>) {
    // A finite 1e39 is beyond the largest float, about 3.4e38, and is refused before the cast.
    // Infinity and NaN pass, as float can hold them.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
      return ConvError<T>(c, "value out of range");
    }
  }
  *out = static_cast<T>(d);
  return Error();
}

}  // namespace

namespace internal {

Error ScanSlow(const Cell& c, int64_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, int32_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, int16_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, int8_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, uint64_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, uint32_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, uint16_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, uint8_t* out) { return ScanInteger(c, out); }
Error ScanSlow(const Cell& c, double* out) { return ScanFloat(c, out); }
Error ScanSlow(const Cell& c, float* out) { return ScanFloat(c, out); }

Error ScanSlow(const Cell& c, bool* out) {
  switch (c.kind) {
    case Cell::Kind::kNull:
      return NullError<bool>();
    case Cell::Kind::kBool:
      *out = c.b;
      return Error();
    case Cell::Kind::kInt:
      // Only 0 and 1 count as booleans; 2 or -1 leaves the switch and ends in the error below.
      if (c.i == 0 || c.i == 1) {
        *out = c.i == 1;
        return Error();
      }
      break;
    case Cell::Kind::kUint:
      if (c.u <= 1) {
        *out = c.u == 1;
        return Error();
      }
      break;
    case Cell::Kind::kBytes:
    case Cell::Kind::kText:
      // The match is exact, so tRUE or a padded 1 is refused. The comma expression sets the
      // target, then returns the empty Error.
      for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (c.s == t) return (*out = true, Error());
      }
      for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (c.s == f) return (*out = false, Error());
      }
      break;
    case Cell::Kind::kDouble:
      // A double is refused whatever its value, even 1.0.
      break;
  }
  return ConvError<bool>(c, "invalid syntax");
}

Error ScanSlow(const Cell& c, std::string* out) {
  switch (c.kind) {
    case Cell::Kind::kNull:
      return NullError<std::string>();
    case Cell::Kind::kInt:
      *out = std::to_string(c.i);
      break;
    case Cell::Kind::kUint:
      *out = std::to_string(c.u);
      break;
    case Cell::Kind::kDouble:
      *out = fmt::format("{}", c.d);
      // Gives the shortest digits that read back as the same double, so 0.1 stays 0.1.
      break;
    case Cell::Kind::kBool:
      *out = c.b ? "true" : "false";
      break;
    case Cell::Kind::kBytes:
    case Cell::Kind::kText:
      out->assign(c.s);
      break;
  }
  return Error();
}

}  // namespace internal
}  // namespace mallsvc::orm::quelm
