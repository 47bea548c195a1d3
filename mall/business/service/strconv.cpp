/*
 * Reads whole texts as numbers with `std::from_chars`, which depends on no locale and throws
 * nothing. The three integer readers share one template and differ in type and in whether a sign
 * is allowed; the floating-point reader handles the sign itself. Each rejects a text with anything
 * left over, and reports failure as an error that quotes the input and tells bad syntax from a
 * value out of range.
 */
#include "mall/business/service/strconv.h"

#include <charconv>
#include <string>

namespace mallsvc::business::service {
namespace {

// The whole of `s` as a T: an optional sign when `signed_text`, then digits.
template <typename T>
Result<T> ParseDecimal(std::string_view s, bool signed_text) {
  // For the unsigned readers this stays 0 even for "+5", so the digit check below meets the "+"
  // and rejects the text.
  const size_t sign = signed_text && (s.starts_with('+') || s.starts_with('-')) ? 1 : 0;
  std::errc ec = std::errc::invalid_argument;
  T n = 0;
  // The size test comes first so that "" and "-" are never indexed past their end. Requiring a
  // digit right after the sign also stops "+-1", which would otherwise lose its "+" and be read as
  // -1.
  if (s.size() > sign && s[sign] >= '0' && s[sign] <= '9') {
    // from_chars takes "-" itself but not "+".
    std::string_view num = s.starts_with('+') ? s.substr(1) : s;
    auto res = std::from_chars(num.data(), num.data() + num.size(), n);
    ec = res.ec;
    // `from_chars` succeeds on a leading number and stops there: "1.5" gives 1 with the pointer at
    // ".". Only a pointer at the end means that the whole text was the number.
    if (ec == std::errc() && res.ptr != num.data() + num.size()) ec = std::errc::invalid_argument;
  }
  if (ec == std::errc()) return n;
  return Error::New(
      "parsing \"" + std::string(s) +
      "\": " + (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
}

}  // namespace

Result<int64_t> ParseDecimalInt64(std::string_view s) { return ParseDecimal<int64_t>(s, true); }

Result<uint64_t> ParseDecimalUint64(std::string_view s) { return ParseDecimal<uint64_t>(s, false); }

Result<uint32_t> ParseDecimalUint32(std::string_view s) { return ParseDecimal<uint32_t>(s, false); }

Result<double> ParseFloat64(std::string_view s) {
  // from_chars takes no sign but "-", nor a blank or a hexadecimal form.
  const bool negative = s.starts_with('-');
  const std::string_view num = negative || s.starts_with('+') ? s.substr(1) : s;
  std::errc ec = std::errc::invalid_argument;
  double value = 0;
  // One sign has been cut off already, so a second one is an error: "--1" leaves "-1", which
  // `from_chars` would accept.
  if (!num.empty() && num.front() != '+' && num.front() != '-') {
    auto res =
        std::from_chars(num.data(), num.data() + num.size(), value, std::chars_format::general);
    ec = res.ec;
    // Catches trailing text, including hexadecimal: "0x10" reads as 0 and stops at the "x".
    if (ec == std::errc() && res.ptr != num.data() + num.size()) ec = std::errc::invalid_argument;
  }
  // The magnitude was read without its sign, so "-2" is read as 2 and negated here.
  if (negative) value = -value;
  if (ec == std::errc()) return value;
  return Error::New(
      "parsing \"" + std::string(s) +
      "\": " + (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
}

}  // namespace mallsvc::business::service
