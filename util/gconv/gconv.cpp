/*
 * Converts a value of varying type to text, to an unsigned integer or to a floating number. Uint64
 * and Float64 take some types directly and send the rest through String and the parsers; Uint64
 * falls back on Float64 when the text does not parse as an unsigned integer. The parsers accept a
 * text only as a whole and otherwise give nullopt, which the conversions end up turning into 0.
 */
#include "util/gconv/gconv.h"

#include <locale.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "util/strings/ascii.h"

namespace mallsvc::util::gconv {

namespace {

// 2^63 is exact as a double, while the largest int64_t, 2^63 - 1, is not, so the range checks
// compare against this value.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr uint64_t kTopBit = uint64_t{1} << 63;

// Gives the shortest digits that read back as the same F, without an exponent: 1e21 gives
// "1000000000000000000000", and a float 0.1 gives "0.1", where widening it to double first would
// show more digits.
template <typename F>
std::string FormatPlain(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[512];  // the longest plain double is about 330 characters
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// A floating number truncated toward zero as a 64-bit two's complement
// value. NaN and values outside the 64-bit range give 2^63.
uint64_t FloatToUint64(double f) {
  if (std::isnan(f)) return kTopBit;
  f = std::trunc(f);
  if (f < kTwo63) {
    if (f < -kTwo63) return kTopBit;
    // Goes through int64_t, as casting a negative double straight to unsigned is undefined: -1.5
    // becomes -1, then 2^64 - 1.
    return static_cast<uint64_t>(static_cast<int64_t>(f));
  }
  // From 2^63 up the value does not fit int64_t and the cast would be undefined, so only the part
  // above 2^63 is cast and the top bit is put back: 2^63 + 2048 leaves a rest of 2048.
  const double rest = f - kTwo63;
  if (rest >= kTwo63) return kTopBit;
  return static_cast<uint64_t>(static_cast<int64_t>(rest)) | kTopBit;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    // The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign into the
    // higher bits. Bytes 01 02 give 0x0201, which is 513.
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return v;
}

// Skips a run of digits (hexadecimal when `hex`); gives how many.
size_t SkipDigits(std::string_view s, size_t& i, bool hex) {
  size_t start = i;
  while (i < s.size() && (hex ? strings::IsHexDigit(s[i]) : strings::IsAsciiDigit(s[i]))) ++i;
  return i - start;
}

// True when `s` from `i` is a mantissa (digits, optional point and fraction,
// at least one digit) followed by an exponent marked by `exp_char`
// (mandatory when `need_exp`) and nothing else.
bool IsFloatBody(std::string_view s, size_t i, bool hex, char exp_char, bool need_exp) {
  size_t digits = SkipDigits(s, i, hex);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += SkipDigits(s, i, hex);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == exp_char || s[i] == exp_char - 'a' + 'A')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (SkipDigits(s, i, false) == 0) return false;
  } else if (need_exp) {
    return false;
  }
  return i == s.size();
}

double StrtodC(const std::string& s) {
  // Made once and kept, so that the decimal point is "." whatever locale the process has set.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), nullptr, c_locale);
}

std::string JsonText(const boost::json::value& j) {
  switch (j.kind()) {
    case boost::json::kind::null:
      return "";
    case boost::json::kind::bool_:
      return j.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
      return std::to_string(j.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(j.get_uint64());
    case boost::json::kind::double_:
      return FormatPlain(j.get_double());
    case boost::json::kind::string:
      return std::string(j.get_string());
    default:
      return boost::json::serialize(j);
  }
}

// Uint64 of a value read from its text.
uint64_t Uint64FromText(const Any& v) {
  // Tries hexadecimal, octal, decimal and last a floating number: "0x1F" gives 31, "010" gives 8,
  // "089" is not octal and gives 89, and "-5" gives 2^64 - 5.
  const std::string s = String(v);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (auto n = ParseUnsigned(std::string_view(s).substr(2), 16)) return *n;
  }
  if (s.size() > 1 && s[0] == '0') {
    if (auto n = ParseUnsigned(std::string_view(s).substr(1), 8)) return *n;
  }
  if (auto n = ParseUnsigned(s, 10)) return *n;
  return FloatToUint64(Float64(v));
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  // from_chars takes no plus or minus sign, space or "0x" here, and the pointer check below
  // refuses trailing text, so "12a" gives nullopt, as an overflow does.
  auto res = std::from_chars(s.data(), s.data() + s.size(), n, base);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  const bool has_sign = s[0] == '+' || s[0] == '-';
  if (has_sign) ++i;
  std::string_view rest = s.substr(i);
  if (strings::EqualsIgnoreCase(rest, "inf") || strings::EqualsIgnoreCase(rest, "infinity")) {
    return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  // A signed "nan" falls through to the digit check and is refused.
  if (!has_sign && strings::EqualsIgnoreCase(rest, "nan")) return std::nan("");
  bool ok;
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    ok = IsFloatBody(s, i + 2, /*hex=*/true, 'p', /*need_exp=*/true);
  } else {
    ok = IsFloatBody(s, i, /*hex=*/false, 'e', /*need_exp=*/false);
  }
  if (!ok) return std::nullopt;
  // The syntax is checked beforehand because strtod would skip leading spaces and stop quietly at
  // trailing text. A number too large, such as "1e999", gives infinity.
  return StrtodC(std::string(s));
}

std::string String(const Any& any) {
  struct Visitor {
    std::string operator()(const Any::Null&) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return FormatPlain(v); }
    std::string operator()(double v) const { return FormatPlain(v); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const { return b.data; }
    std::string operator()(const time_util::Time& t) const {
      return t.IsZero() ? std::string() : t.String();
    }
    std::string operator()(const Any::Pointer& p) const {
      return p.target ? String(*p.target) : std::string();
    }
    std::string operator()(const boost::json::value& j) const { return JsonText(j); }
  };
  return std::visit(Visitor{}, any.value());
}

uint64_t Uint64(const Any& any) {
  const Any::Value& v = any.value();
  if (std::holds_alternative<Any::Null>(v)) return 0;
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<uint64_t>(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return *u;
  if (const float* f = std::get_if<float>(&v)) return FloatToUint64(*f);
  if (const double* d = std::get_if<double>(&v)) return FloatToUint64(*d);
  if (const Bytes* b = std::get_if<Bytes>(&v)) return LittleEndian(b->data);
  if (const auto* j = std::get_if<boost::json::value>(&v)) {
    switch (j->kind()) {
      case boost::json::kind::null:
        return 0;
      case boost::json::kind::bool_:
        return j->get_bool() ? 1 : 0;
      case boost::json::kind::int64:
        return static_cast<uint64_t>(j->get_int64());
      case boost::json::kind::uint64:
        return j->get_uint64();
      case boost::json::kind::double_:
        return FloatToUint64(j->get_double());
      default:
        break;
    }
  }
  // Strings, times, pointers and JSON strings, arrays and objects get here; a JSON string "12"
  // gives 12.
  return Uint64FromText(any);
}

// Keeps the low 32 bits: 2^32 + 7 gives 7, and -1 gives 4294967295.
uint32_t Uint32(const Any& v) { return static_cast<uint32_t>(Uint64(v)); }

double Float64(const Any& any) {
  const Any::Value& v = any.value();
  if (std::holds_alternative<Any::Null>(v)) return 0;
  if (const float* f = std::get_if<float>(&v)) return *f;
  if (const double* d = std::get_if<double>(&v)) return *d;
  // Integers go by their text too. Bytes are read as written digits here, not as a little-endian
  // number as in Uint64, and a bool gives 0, since "true" does not parse.
  return ParseFloat(String(any)).value_or(0);
}

}  // namespace mallsvc::util::gconv
