/*
 * Turns URL-encoded text into key/value pairs and writes such pairs into a protobuf message
 * through reflection. Parsing only splits and unescapes; it knows nothing of the message, so type
 * errors appear in the decoding step. Decoding looks up a field for each pair and hands the text
 * to one setter, which switches on the field's C++ type, checks the whole text and only then
 * stores it. Singular fields are overwritten and repeated ones appended to, so the order of the
 * pairs matters.
 */
#include "platform/protojson/form.h"

#include <google/protobuf/descriptor.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/strings/ascii.h"
#include "util/strings/percent.h"
#include "util/utf8.h"

namespace mallsvc::platform::protojson {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Signed decimal text ("-12", "+7", "007") within [lo, hi].
bool ParseInteger(std::string_view s, int64_t lo, uint64_t hi, bool* negative, uint64_t* mag) {
  *negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    *negative = s[0] == '-';
    // The sign is taken off by hand because std::from_chars accepts no "+", and none at all for an
    // unsigned result. A second sign, as in "+-5", therefore fails below.
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), *mag);
  // The end pointer must reach the end of the text, or "12x" would pass as 12. Digits beyond 64
  // bits are reported through `ec`.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  // Negating the smallest int64 would overflow, so the magnitude is built in steps: for lo =
  // -9223372036854775808, -(lo + 1) is 9223372036854775807, and adding 1 as unsigned gives
  // 9223372036854775808. With lo = 0 the only negative text accepted is a zero such as "-0".
  if (*negative) return lo < 0 ? *mag <= static_cast<uint64_t>(-(lo + 1)) + 1 : *mag == 0;
  return *mag <= hi;
}

Error SetValue(Message* m, const Reflection* refl, const FieldDescriptor* f, const std::string& key,
               const std::string& value) {
  auto bad = [&](std::string_view why) {
    return Error::New("form value \"" + value + "\" for key \"" + key + "\" (field " + f->name() +
                      "): " + std::string(why));
  };
  const bool add = f->is_repeated();
  bool neg = false;
  uint64_t mag = 0;
  const auto int_value = [&] {
    // Subtracting in unsigned arithmetic wraps instead of overflowing, so a magnitude of 2^63
    // becomes the smallest int64. Call this only after ParseInteger has filled `neg` and `mag`.
    return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  };
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_ENUM: {
      if (!ParseInteger(value, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), &neg, &mag)) {
        return bad("not a 32-bit decimal number");
      }
      const auto v = static_cast<int32_t>(int_value());
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
        // The number is passed on without a check that the enum declares it.
        add ? refl->AddEnumValue(m, f, v) : refl->SetEnumValue(m, f, v);
      } else {
        add ? refl->AddInt32(m, f, v) : refl->SetInt32(m, f, v);
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_INT64:
      if (!ParseInteger(value, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), &neg, &mag)) {
        return bad("not a 64-bit decimal number");
      }
      add ? refl->AddInt64(m, f, int_value()) : refl->SetInt64(m, f, int_value());
      return {};
    case FieldDescriptor::CPPTYPE_UINT32:
      if (!ParseInteger(value, 0, std::numeric_limits<uint32_t>::max(), &neg, &mag)) {
        return bad("not an unsigned 32-bit decimal number");
      }
      add ? refl->AddUInt32(m, f, static_cast<uint32_t>(mag))
          : refl->SetUInt32(m, f, static_cast<uint32_t>(mag));
      return {};
    case FieldDescriptor::CPPTYPE_UINT64:
      if (!ParseInteger(value, 0, std::numeric_limits<uint64_t>::max(), &neg, &mag)) {
        return bad("not an unsigned 64-bit decimal number");
      }
      add ? refl->AddUInt64(m, f, mag) : refl->SetUInt64(m, f, mag);
      return {};
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      std::string_view s = value;
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      double d = 0;
      const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
      if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return bad("not a decimal number");
      }
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
        // 1e39 fits a double but not a float, so it is refused before the narrowing cast. An
        // infinity is not finite and skips this check.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          return bad("out of range");
        }
        add ? refl->AddFloat(m, f, static_cast<float>(d))
            : refl->SetFloat(m, f, static_cast<float>(d));
      } else {
        add ? refl->AddDouble(m, f, d) : refl->SetDouble(m, f, d);
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool b;
      if (value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" ||
          value == "True") {
        b = true;
      } else if (value == "0" || value == "f" || value == "F" || value == "FALSE" ||
                 value == "false" || value == "False") {
        b = false;
      } else {
        return bad("not a bool");
      }
      add ? refl->AddBool(m, f, b) : refl->SetBool(m, f, b);
      return {};
    }
    case FieldDescriptor::CPPTYPE_STRING:
      // Bytes fields share this C++ type but may hold any bytes, so only string fields are
      // checked.
      if (f->type() == FieldDescriptor::TYPE_STRING && !util::IsValidUtf8(value)) {
        return bad("not UTF-8");
      }
      add ? refl->AddString(m, f, value) : refl->SetString(m, f, value);
      return {};
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  return bad("a message field cannot take a form value");
}

}  // namespace

Error ParseFormPairs(std::string_view text, FormValues* out) {
  // Splitting comes before unescaping, so an escaped separator stays data: "a=b%26c" is one pair
  // with the value "b&c".
  for (std::string_view pair : util::strings::Split(text, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Without "=", `eq` is npos and the whole pair is the key. The value needs its own test for
    // that case, since npos + 1 wraps to 0 and would return the key again as the value.
    Result<std::string> key =
        util::strings::PercentDecode(pair.substr(0, eq), util::strings::Plus::kBlank);
    if (!key.ok()) return key.error();
    Result<std::string> value = util::strings::PercentDecode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
        util::strings::Plus::kBlank);
    // Pairs appended before the failing one stay in `out`.
    if (!value.ok()) return value.error();
    out->emplace_back(std::move(key).value(), std::move(value).value());
  }
  return {};
}

Error DecodeForm(const FormValues& values, Message* msg) {
  // Fields set before a failing pair keep their new values, so after an error the message may be
  // partly filled.
  msg->Clear();
  const auto* d = msg->GetDescriptor();
  const Reflection* refl = msg->GetReflection();
  for (const auto& [key, value] : values) {
    const FieldDescriptor* f = nullptr;
    for (int i = 0; i < d->field_count() && !f; ++i) {
      if (util::strings::EqualsIgnoreCase(d->field(i)->json_name(), key)) f = d->field(i);
    }
    if (!f) continue;
    // "ref=5&ref=" ends with ref unset, while an empty value for a repeated field leaves its
    // earlier elements in place. Message fields are left out here so that even an empty value
    // reaches SetValue and its error.
    if (value.empty() && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!f->is_repeated()) refl->ClearField(msg, f);
      continue;
    }
    if (Error err = SetValue(msg, refl, f, key, value); err) return err;
  }
  return {};
}

}  // namespace mallsvc::platform::protojson
