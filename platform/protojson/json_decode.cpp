// Decoding of json_codec.h: proto3 JSON text into messages.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/protojson/json_codec.h"
#include "platform/protojson/timestamp.h"

namespace mallsvc::platform::protojson {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// A whole number from JSON number text (fraction and exponent allowed when
// the value is whole). False when it is not whole or needs more than 64 bits.
bool ParseWhole(std::string_view text, bool* negative, uint64_t* magnitude) {
  // Only the shape of a JSON number is expected here, and scanning stops at the first other
  // character without complaint, so "12abc" would give 12. Callers pass text that ReadNumber or
  // IsNumberText has already accepted.
  size_t i = 0;
  *negative = !text.empty() && text[0] == '-';
  if (*negative) ++i;
  std::string digits;
  int64_t exp = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits.push_back(text[i++]);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      digits.push_back(text[i++]);
      --exp;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    int64_t e = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Once `e` reaches 1'000'000'000 further digits are consumed but not added, which keeps it
      // below 10^10 and far from overflowing int64_t.
      if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    exp += eneg ? -e : e;
  }
  const size_t lead = digits.find_first_not_of('0');
  // Zero in any spelling, such as "0", "-0.0" or "0e5". `negative` may still be set, so callers
  // compare the magnitude as well as the sign.
  if (lead == std::string::npos) {
    *magnitude = 0;
    return true;
  }
  digits.erase(0, lead);
  // Moves trailing zeros into the exponent, so that "1.50e1" goes from "150" with exponent -1 to
  // "15" with exponent 0, which is whole. The loop ends because the first digit is now non-zero.
  while (digits.back() == '0') {
    digits.pop_back();
    ++exp;
  }
  // With the trailing zeros gone, a negative exponent means a non-zero digit after the point:
  // "1.5" is "15" with exponent -1.
  if (exp < 0) return false;
  // The largest uint64_t has 20 digits. Testing the length first also keeps the append below
  // small; "1e1000000000" would otherwise ask for a gigabyte of zeros.
  if (static_cast<int64_t>(digits.size()) + exp > 20) return false;
  digits.append(static_cast<size_t>(exp), '0');
  uint64_t v = 0;
  // Twenty digits can still be too large: 18446744073709551616 is one past the maximum, and
  // from_chars reports it as out of range.
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
  *magnitude = v;
  return true;
}

// True when `s` is exactly one JSON number, without white space around it.
bool IsNumberText(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
      s.front() == '\r') {
    return false;
  }
  // A separate reader keeps a failure here out of the Decoder's own reader, whose caller then
  // reports the error in terms of the field. The length comparison refuses text after the number,
  // such as "12 ".
  JsonReader sub(s);
  std::string_view t;
  return sub.ReadNumber(&t) && t.size() == s.size();
}

// Accepts the standard and the URL-safe alphabet, with or without padding. "TWE=" loses its "=",
// gathers 18 bits and yields the two bytes "Ma" with 2 bits left over. An "=" anywhere but at the
// end is refused; after a failure `out` may hold the bytes decoded so far.
bool DecodeBase64(std::string_view s, std::string* out) {
  out->clear();
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else {
      return false;
    }
    // Old bits are never masked off: at most 12 bits are pending at once, and the ones above them
    // fall out of the unsigned 32-bit value harmlessly.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The count left over is 0, 2, 4 or 6, and 6 means a lone final character.
  return bits < 6;  // one leftover character cannot encode a byte
}

// One decoded scalar, by the field's C++ type.
struct Scalar {
  // Signed integers and enum numbers are stored from `i`, unsigned ones from `u`; WholeInRange
  // fills both.
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  // Holds string values and decoded bytes, and also the text of a quoted number while it is being
  // parsed.
  std::string s;
};

// Recursive descent over one JsonReader. The bool methods return false on failure and leave the
// message text in the reader, where Run picks it up, so a false result must be passed straight up.
class Decoder {
 public:
  Decoder(std::string_view text, int max_depth) : r_(text, max_depth) {}

  // Clears the message first, so nothing from before the call is merged in. After an error it
  // keeps the fields decoded up to that point. Text after the first value is not looked at.
  Error Run(Message* msg) {
    msg->Clear();
    if (r_.Peek() == JsonReader::Kind::kEnd) return Error::New("no JSON value");
    if (!DecodeMessageValue(msg)) return Error::New(r_.error());
    return {};
  }

 private:
  // A message value: its special form for a well-known type, else an object.
  bool DecodeMessageValue(Message* m) {
    if (IsTimestamp(m->GetDescriptor())) return DecodeTimestamp(m);
    return DecodeMessage(m);
  }

  bool DecodeTimestamp(Message* m) {
    std::string text;
    if (r_.Peek() != JsonReader::Kind::kString) {
      return r_.Fail("invalid value for google.protobuf.Timestamp");
    }
    if (!r_.ReadString(&text)) return false;
    Result<TimestampValue> v = ParseTimestamp(text);
    if (!v.ok()) return r_.Fail(v.error().Text());
    const Descriptor* d = m->GetDescriptor();
    const Reflection* refl = m->GetReflection();
    // Fields 1 and 2 are seconds and nanos. Going through reflection by number also works for a
    // Timestamp that is not the generated class.
    refl->SetInt64(m, d->FindFieldByNumber(1), v->seconds);
    refl->SetInt32(m, d->FindFieldByNumber(2), v->nanos);
    return true;
  }

  bool DecodeMessage(Message* m) {
    if (!r_.BeginObject()) return false;
    const Descriptor* d = m->GetDescriptor();
    const Reflection* refl = m->GetReflection();
    std::vector<int> seen_fields;
    std::vector<int> seen_oneofs;
    std::string key;
    for (bool first = true;; first = false) {
      bool end = false;
      if (!r_.NextMember(first, &key, &end)) return false;
      if (end) return true;
      const FieldDescriptor* f = FindField(d, key);
      // Unknown keys are skipped before the duplicate check, so repeating one is not an error.
      if (!f) {
        if (!r_.SkipValue()) return false;
        continue;
      }
      // Compared by field number, so the two spellings of a field count as one:
      // {"fooBar":1,"foo_bar":2} is refused.
      if (std::find(seen_fields.begin(), seen_fields.end(), f->number()) != seen_fields.end()) {
        return r_.Fail("duplicate field \"" + key + "\"");
      }
      seen_fields.push_back(f->number());
      // A null leaves the field unset, be it scalar, list, map or message. It comes after the
      // duplicate check, so {"a":null,"a":1} fails, but before the oneof check, so a null member
      // does not claim its oneof.
      if (r_.Peek() == JsonReader::Kind::kNull) {
        if (!r_.ReadNull()) return false;
        continue;
      }
      if (f->is_map()) {
        if (!DecodeMap(m, refl, f)) return false;
      } else if (f->is_repeated()) {
        if (!DecodeList(m, refl, f)) return false;
      } else {
        // A proto3 `optional` field also has a oneof here, but as its sole member it cannot
        // collide with another field.
        if (const auto* oneof = f->containing_oneof()) {
          if (std::find(seen_oneofs.begin(), seen_oneofs.end(), oneof->index()) !=
              seen_oneofs.end()) {
            return r_.Fail("oneof " + oneof->name() + " is already set");
          }
          seen_oneofs.push_back(oneof->index());
        }
        if (!DecodeSingular(m, refl, f)) return false;
      }
    }
  }

  // The JSON names of all fields are tried before any field name. When a key is the JSON name of
  // one field and the field name of another, the first of these wins. A null result means the key
  // is unknown.
  static const FieldDescriptor* FindField(const Descriptor* d, std::string_view key) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == key) return d->field(i);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->name() == key) return d->field(i);
    }
    return nullptr;
  }

  bool DecodeSingular(Message* m, const Reflection* refl, const FieldDescriptor* f) {
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // MutableMessage marks the field as present, so an empty object still sets it.
      return DecodeMessageValue(refl->MutableMessage(m, f));
    }
    Scalar v;
    if (!ReadScalar(f, &v)) return false;
    Store(m, refl, f, std::move(v), false);
    return true;
  }

  bool DecodeList(Message* m, const Reflection* refl, const FieldDescriptor* f) {
    if (!r_.BeginArray()) return false;
    for (bool first = true;; first = false) {
      bool end = false;
      if (!r_.NextElement(first, &end)) return false;
      if (end) return true;
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (!DecodeMessageValue(refl->AddMessage(m, f))) return false;
        continue;
      }
      Scalar v;
      // A null element of a scalar list is an error, since ReadScalar has no case for it; only
      // DecodeMessage treats null as unset.
      if (!ReadScalar(f, &v)) return false;
      Store(m, refl, f, std::move(v), true);
    }
  }

  bool DecodeMap(Message* m, const Reflection* refl, const FieldDescriptor* f) {
    const FieldDescriptor* key_f = f->message_type()->map_key();
    const FieldDescriptor* value_f = f->message_type()->map_value();
    if (!r_.BeginObject()) return false;
    std::unordered_set<std::string> seen;
    std::string key;
    for (bool first = true;; first = false) {
      bool end = false;
      if (!r_.NextMember(first, &key, &end)) return false;
      if (end) return true;
      if (!seen.insert(key).second) return r_.Fail("duplicate map key \"" + key + "\"");
      // Reflection presents a map field as a repeated field of entry messages, so each member
      // becomes one entry whose key and value are set like ordinary fields.
      Message* entry = refl->AddMessage(m, f);
      const Reflection* er = entry->GetReflection();
      Scalar k;
      if (!ParseMapKey(key_f, key, &k)) return r_.Fail("invalid map key \"" + key + "\"");
      Store(entry, er, key_f, std::move(k), false);
      // Scalar null values are refused, because the null handling of DecodeMessage is not on this
      // path.
      if (!DecodeSingular(entry, er, value_f)) return false;
    }
  }

  static bool ParseMapKey(const FieldDescriptor* f, const std::string& key, Scalar* out) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        out->s = key;
        return true;
      case FieldDescriptor::CPPTYPE_BOOL:
        if (key != "true" && key != "false") return false;
        out->b = key == "true";
        return true;
      default:
        // IsNumberText has to come first, as WholeInRange relies on well-formed text. The key
        // "1e2" is accepted as 100, while " 1" is not.
        return IsNumberText(key) && WholeInRange(f, key, out);
    }
  }

  // Checks that number text `t` is a whole number within the range of `f`'s
  // integer type, and stores it.
  static bool WholeInRange(const FieldDescriptor* f, std::string_view t, Scalar* out) {
    bool neg = false;
    uint64_t mag = 0;
    if (!ParseWhole(t, &neg, &mag)) return false;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_ENUM:
        // The negative side reaches one further: -2147483648 fits, 2147483648 does not. Enum
        // numbers share the int32 range.
        if (mag > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        if (mag > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) return false;
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        // "-0" is allowed for an unsigned field; any other negative number is not.
        if ((neg && mag != 0) || mag > 0xFFFFFFFFull) return false;
        break;
      default:  // uint64
        if (neg && mag != 0) return false;
        break;
    }
    out->u = mag;
    // Negating in unsigned arithmetic avoids signed overflow for the magnitude 2^63, which becomes
    // the lowest int64_t. For uint64 values above the int64 range `i` wraps, but Store reads `u`
    // for those.
    out->i = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
  }

  static bool FloatFromText(const FieldDescriptor* f, std::string_view t, Scalar* out) {
    // strtod needs a terminating zero, which a view into the middle of the input does not have.
    const std::string copy(t);
    const double v = std::strtod(copy.c_str(), nullptr);
    // Number text that overflows, such as 1e999, is refused. Infinity can be given only by its
    // quoted name, which ReadScalar handles before coming here.
    if (std::isinf(v)) return false;
    // Checked while still a double, ahead of the cast in Store: 1e39 is fine for a double field
    // but too large for a float.
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT &&
        std::fabs(v) > std::numeric_limits<float>::max()) {
      return false;
    }
    out->d = v;
    return true;
  }

  // Reads one value of `f`'s type into the matching member of `out`. Numbers may come bare or
  // quoted; in the quoted case `num` is a view of `out->s`, which must stay unchanged until the
  // number is parsed.
  bool ReadScalar(const FieldDescriptor* f, Scalar* out) {
    const auto kind = r_.Peek();
    std::string_view num;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_INT64:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_UINT64:
        if (kind == JsonReader::Kind::kNumber) {
          if (!r_.ReadNumber(&num)) return false;
        } else if (kind == JsonReader::Kind::kString) {
          if (!r_.ReadString(&out->s)) return false;
          if (!IsNumberText(out->s)) return BadValue(f);
          num = out->s;
        } else {
          return BadValue(f);
        }
        return WholeInRange(f, num, out) || BadValue(f);
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT:
        if (kind == JsonReader::Kind::kNumber) {
          if (!r_.ReadNumber(&num)) return false;
        } else if (kind == JsonReader::Kind::kString) {
          if (!r_.ReadString(&out->s)) return false;
          if (out->s == "NaN") return out->d = std::numeric_limits<double>::quiet_NaN(), true;
          if (out->s == "Infinity") return out->d = std::numeric_limits<double>::infinity(), true;
          if (out->s == "-Infinity") {
            return out->d = -std::numeric_limits<double>::infinity(), true;
          }
          if (!IsNumberText(out->s)) return BadValue(f);
          num = out->s;
        } else {
          return BadValue(f);
        }
        return FloatFromText(f, num, out) || BadValue(f);
      case FieldDescriptor::CPPTYPE_BOOL:
        // The strings "true" and "false" are not accepted for a bool field; they count as bools
        // only as map keys.
        if (kind != JsonReader::Kind::kTrue && kind != JsonReader::Kind::kFalse) {
          return BadValue(f);
        }
        return r_.ReadBool(&out->b);
      case FieldDescriptor::CPPTYPE_ENUM:
        if (kind == JsonReader::Kind::kNumber) {
          if (!r_.ReadNumber(&num)) return false;
          // The number is checked against the int32 range but not looked up in the enum, so one
          // without a name is still passed on.
          return WholeInRange(f, num, out) || BadValue(f);
        }
        if (kind == JsonReader::Kind::kString) {
          if (!r_.ReadString(&out->s)) return false;
          const EnumValueDescriptor* v = f->enum_type()->FindValueByName(out->s);
          if (!v) return r_.Fail("invalid value for enum field " + f->name());
          out->i = v->number();
          return true;
        }
        return BadValue(f);
      case FieldDescriptor::CPPTYPE_STRING:
        if (kind != JsonReader::Kind::kString) return BadValue(f);
        if (!r_.ReadString(&out->s)) return false;
        if (f->type() == FieldDescriptor::TYPE_BYTES) {
          // DecodeBase64 clears its output before reading its input, so it cannot decode `out->s`
          // into itself.
          std::string raw;
          if (!DecodeBase64(out->s, &raw)) return BadValue(f);
          out->s = std::move(raw);
        }
        return true;
      // DecodeSingular and DecodeList handle messages before calling ReadScalar.
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    return BadValue(f);
  }

  // Returns the result of Fail, so that callers can write `ok || BadValue(f)`. The type shown is
  // the one declared in the .proto, for example sint32 rather than int32.
  bool BadValue(const FieldDescriptor* f) {
    return r_.Fail("invalid value for " + std::string(f->type_name()) + " field " + f->name());
  }

  // Appends to a repeated field when `add` is set, else sets the singular one. The narrowing casts
  // rely on WholeInRange and FloatFromText having checked the range for this same field.
  static void Store(Message* m, const Reflection* refl, const FieldDescriptor* f, Scalar&& v,
                    bool add) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        add ? refl->AddInt32(m, f, static_cast<int32_t>(v.i))
            : refl->SetInt32(m, f, static_cast<int32_t>(v.i));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        add ? refl->AddInt64(m, f, v.i) : refl->SetInt64(m, f, v.i);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        add ? refl->AddUInt32(m, f, static_cast<uint32_t>(v.u))
            : refl->SetUInt32(m, f, static_cast<uint32_t>(v.u));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        add ? refl->AddUInt64(m, f, v.u) : refl->SetUInt64(m, f, v.u);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        add ? refl->AddDouble(m, f, v.d) : refl->SetDouble(m, f, v.d);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        add ? refl->AddFloat(m, f, static_cast<float>(v.d))
            : refl->SetFloat(m, f, static_cast<float>(v.d));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        add ? refl->AddBool(m, f, v.b) : refl->SetBool(m, f, v.b);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        add ? refl->AddEnumValue(m, f, static_cast<int>(v.i))
            : refl->SetEnumValue(m, f, static_cast<int>(v.i));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        add ? refl->AddString(m, f, std::move(v.s)) : refl->SetString(m, f, std::move(v.s));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }

  // The position in the text and the first place to look for an error; every nested call advances
  // this same reader.
  JsonReader r_;
};

}  // namespace

Error DecodeFirstValue(std::string_view text, Message* msg, int max_depth) {
  return Decoder(text, max_depth).Run(msg);
}

}  // namespace mallsvc::platform::protojson
