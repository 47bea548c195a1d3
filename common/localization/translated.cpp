/*
 * Writes values as text and puts them into the "%s" and "%v" places of a format text. Fill goes
 * through the text once from left to right and takes one value for each directive by way of
 * FillArg::Format. Inserted text goes straight to the output and is not scanned again, so
 * directives inside a value have no effect.
 */
#include "common/localization/translated.h"

#include <charconv>
#include <cmath>

namespace mallsvc::common::localization {

namespace {

// A template keeps a float at 32 bits: 0.1f gives "0.1", while widening it first would bring out
// extra digits.
template <typename F>
std::string FormatShortestV(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The decimal exponent of the shortest form decides the notation.
  auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = text.find('e');
  int exp = 0;
  std::string_view digits = text.substr(e + 1);
  // std::from_chars does not accept a leading plus, so "+06" is cut to "06" before it is read.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exp);
  // 123456.7 has exponent 5 and is written plainly; 1000000 has exponent 6 and stays "1e+06".
  if (v == 0 || (exp >= -4 && exp < 6)) {
    // This overwrites the buffer that `text` points into, so `text` must not be used after it.
    auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return std::string(text);
}

}  // namespace

std::string FormatFloatV(double v) { return FormatShortestV(v); }
std::string FormatFloatV(float v) { return FormatShortestV(v); }

std::string FillArg::Format() const {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return FormatFloatV(v); }
    std::string operator()(double v) const { return FormatFloatV(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  };
  return std::visit(Visitor{}, v_);
}

std::string Translated::Fill(std::initializer_list<FillArg> values) const {
  std::string out;
  out.reserve(str_.size());
  auto next = values.begin();
  for (size_t i = 0; i < str_.size(); ++i) {
    const char c = str_[i];
    if (c != '%' || i + 1 >= str_.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = str_[i + 1];
    if (verb == '%') {
      out.push_back('%');
      ++i;
    } else if (verb == 's' || verb == 'v') {
      if (next == values.end()) {
        out += "%!";
        out.push_back(verb);
        out += "(MISSING)";
      } else {
        out += next->Format();
        ++next;
      }
      ++i;
    } else {
      // Just the "%" is copied here; the next round handles the character after it.
      out.push_back(c);  // not a directive of ours: copied unchanged
    }
  }
  return out;
}

}  // namespace mallsvc::common::localization
