/*
 * Turns protobuf messages into JSON text and back through descriptors and reflection, with
 * google.protobuf.Timestamp as the one type given a special form. Encode walks a message depth
 * first with an Encoder that appends to one string and takes its field keys from a per-type table.
 * DecodeFirstValue runs a Decoder that pulls tokens from a JsonReader, checks scalars against the
 * field's type and stores them in the message. Both stop at the first error: the encoder passes an
 * Error upward, while the decoder returns false and keeps the text in its reader. A failed decode
 * leaves the message partly filled.
 */
#include "util/protojson/json_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/protojson/timestamp.h"
#include "util/utf8.h"

namespace mallsvc::util::protojson {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Compared by full name rather than by descriptor address, so a Timestamp from a pool built at run
// time takes the special form too.
bool IsTimestamp(const Descriptor* d) { return d->full_name() == "google.protobuf.Timestamp"; }

constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------- encoding

void AppendFloat(std::string* out, double v, bool single) {
  // JSON has no literal for NaN or the infinities, so they go out as strings; ReadScalar accepts
  // the same spellings.
  if (std::isnan(v)) {
    out->append("\"NaN\"");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return;
  }
  const double a = std::fabs(v);
  // Zero is excluded so that it prints as 0 and not as 0e+00. The doubles 0.000001 and 1e20 stay
  // in fixed form, while 1e21 comes out as 1e+21.
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  // Fixed form is used only from 1e-6 up to below 1e21, so the shortest digits fit with room to
  // spare and the error code isn't read.
  char buf[400];
  // The cast to float makes to_chars look for the shortest text that gives back the same float:
  // 0.1f prints as 0.1, where the widened double would print 0.10000000149011612.
  const auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), format)
                          : std::to_chars(buf, buf + sizeof buf, v, format);
  std::string_view text(buf, res.ptr - buf);
  const size_t n = text.size();
  // "1e-07" -> "1e-7": one exponent digit where one suffices.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    // For 1e-07, n is 5: the first three characters, 1e-, are kept and then the 7 is added. 1e-10
    // has no '0' in that place and passes unchanged.
    out->append(text.substr(0, n - 2));
    out->push_back(text[n - 1]);
    return;
  }
  out->append(text);
}

void AppendBase64(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    // Three bytes make a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, and so TWFu.
    const uint32_t v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    for (int shift : {18, 12, 6, 0}) out->push_back(kBase64Std[(v >> shift) & 63]);
  }
  // One or two bytes remain. They fill the top of the 24-bit number, and '=' stands for each
  // missing byte: "M" gives TQ== and "Ma" gives TWE=.
  if (const size_t rest = s.size() - i; rest > 0) {
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out->push_back(kBase64Std[(v >> 18) & 63]);
    out->push_back(kBase64Std[(v >> 12) & 63]);
    out->push_back(rest == 2 ? kBase64Std[(v >> 6) & 63] : '=');
    out->push_back('=');
  }
  out->push_back('"');
}

// True when none of the eight bytes at `p` is a control character, '"', '\\'
// or outside ASCII.
bool PlainAsciiWord(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t v;
  // Copied because p may have any alignment. Byte order doesn't matter, since the same test
  // applies to each byte.
  std::memcpy(&v, p, sizeof v);
  // XOR turns a matching byte into zero, and taking 1 from a zero byte sets its high bit.
  const uint64_t quote = v ^ (kOnes * '"');
  const uint64_t backslash = v ^ (kOnes * '\\');
  // A byte below 0x20, a zero byte of `quote` or `backslash`, or a high bit.
  const uint64_t special = ((v - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | v) & kHigh;
  // The subtractions can borrow across bytes, but a borrow starts only at a byte that is itself
  // special, so the answer for the whole word is exact. The bits don't reliably tell which byte it
  // was.
  return special == 0;
}

// AppendJsonString; false when `s` held a byte outside any well-formed UTF-8
// sequence (written as U+FFFD).
bool AppendJsonStringChecked(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool valid = true;
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  // Bytes that need no escape are copied in runs; eight plain ASCII bytes
  // are recognised at a time.
  size_t run = 0;
  size_t i = 0;
  size_t word_end = 0;  // the bytes before it are looked at one by one
  while (i < s.size()) {
    if (i >= word_end) {
      if (s.size() - i >= 8 && PlainAsciiWord(s.data() + i)) {
        i += 8;
        continue;
      }
      // This word holds something special, or fewer than eight bytes are left. Its bytes go one at
      // a time, so that the word test isn't repeated at each of them. A multi-byte character may
      // carry i past word_end; the next test then starts from there.
      word_end = i + 8;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A length of 0 means that no well-formed sequence starts here. A whole sequence stays in
      // the run and is copied unescaped.
      if (const size_t len = Utf8SequenceLength(s.substr(i)); len != 0) {
        i += len;
        continue;
      }
    }
    // Copies the pending run, from run up to but not including i, ahead of the escape for this
    // byte.
    out->append(s, run, i - run);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
        } else {
          out->append("\xEF\xBF\xBD");  // a byte outside any UTF-8 sequence
          valid = false;
        }
    }
    // Just one byte is passed, so each stray byte gets its own U+FFFD and the text after it is
    // looked at afresh.
    run = ++i;
  }
  out->append(s, run, s.size() - run);
  out->push_back('"');
  return valid;
}

// What the encoder needs of a message type, worked out once: its fields with
// their keys ("\"name\":") written out, and the kind of each.
struct FieldInfo {
  const FieldDescriptor* field;
  std::string json_key;   // with the JSON name
  std::string proto_key;  // with the field name
  bool is_map;
  // Also true for a map, which reflection treats as a repeated field of entry messages.
  bool is_repeated;
  bool in_oneof;  // a oneof member or a proto3 `optional` field
  // Also true for maps and repeated messages, so EncodeMessage rules those out before it tests
  // this.
  bool is_message;
};

struct MessageInfo {
  std::vector<FieldInfo> fields;
};

std::unique_ptr<MessageInfo> BuildMessageInfo(const Descriptor* d) {
  auto info = std::make_unique<MessageInfo>();
  info->fields.reserve(static_cast<size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // The initialisers follow the member order of FieldInfo. The last four are bools, so a
    // reordering there would still compile and mix them up.
    FieldInfo fi{f,
                 "",
                 "",
                 f->is_map(),
                 f->is_repeated(),
                 f->containing_oneof() != nullptr,
                 f->message_type() != nullptr};
    // Quoted and escaped here once, so that EncodeMessage can append the key as it stands.
    AppendJsonString(&fi.json_key, f->json_name());
    fi.json_key.push_back(':');
    AppendJsonString(&fi.proto_key, f->name());
    fi.proto_key.push_back(':');
    info->fields.push_back(std::move(fi));
  }
  return info;
}

// The info of `d`. Types of the generated pool, which live as long as the
// process, are kept per thread; others are worked out for each use.
const MessageInfo& InfoOf(const Descriptor* d, std::unique_ptr<MessageInfo>& scratch) {
  static const google::protobuf::DescriptorPool* const generated =
      google::protobuf::DescriptorPool::generated_pool();
  // A pool built at run time can be destroyed and a later descriptor may get the same address, so
  // a cached entry could describe the wrong type. The caller's scratch owns the table instead.
  if (d->file()->pool() != generated) {
    scratch = BuildMessageInfo(d);
    return *scratch;
  }
  // One cache per thread needs no lock. The tables sit behind unique_ptr, so references handed out
  // stay good when nested messages add entries and the map rehashes.
  thread_local std::unordered_map<const Descriptor*, std::unique_ptr<MessageInfo>> cache;
  std::unique_ptr<MessageInfo>& slot = cache[d];
  if (!slot) slot = BuildMessageInfo(d);
  return *slot;
}

// Appends the JSON form of a message to a string owned by the caller. Methods that return an Error
// may leave partial text behind, so the string is of use only after success. The string and the
// options must outlive this object.
class Encoder {
 public:
  Encoder(std::string* out, const EncodeOptions& opts) : out_(out), opts_(opts) {}

  // A message value: its special form for a well-known type, else an object.
  Error EncodeMessageValue(const Message& m) {
    if (IsTimestamp(m.GetDescriptor())) return EncodeTimestamp(m);
    return EncodeMessage(m);
  }

 private:
  Error EncodeTimestamp(const Message& m) {
    const Descriptor* d = m.GetDescriptor();
    const Reflection* refl = m.GetReflection();
    // Fields are found by number, 1 for seconds and 2 for nanos, so generated and dynamic messages
    // work alike.
    Result<std::string> text = FormatTimestamp(refl->GetInt64(m, d->FindFieldByNumber(1)),
                                               refl->GetInt32(m, d->FindFieldByNumber(2)));
    if (!text.ok()) return text.error();
    AppendJsonString(out_, *text);
    return {};
  }

  Error EncodeMessage(const Message& m) {
    // Must live as long as info, which may refer to the table it holds.
    std::unique_ptr<MessageInfo> scratch;
    const MessageInfo& info = InfoOf(m.GetDescriptor(), scratch);
    const Reflection* refl = m.GetReflection();
    out_->push_back('{');
    bool first = true;
    for (const FieldInfo& fi : info.fields) {
      const FieldDescriptor* f = fi.field;
      if (!ShouldWrite(m, refl, fi)) continue;
      if (!first) out_->push_back(',');
      // Cleared only once a field is written, so skipped fields at the start leave no stray comma.
      first = false;
      out_->append(opts_.use_json_names ? fi.json_key : fi.proto_key);
      Error err;
      if (fi.is_map) {
        err = EncodeMap(m, refl, f);
      } else if (fi.is_repeated) {
        out_->push_back('[');
        const int n = refl->FieldSize(m, f);
        // Ends at the first failed element. The closing bracket is still added, but the text is
        // dropped on an error.
        for (int k = 0; k < n && !err; ++k) {
          if (k > 0) out_->push_back(',');
          err = EncodeValue(m, refl, f, k);
        }
        out_->push_back(']');
      } else if (fi.is_message && !refl->HasField(m, f)) {
        // Reached only when defaults are written, since ShouldWrite drops absent oneof members
        // and, under skip_defaults, absent messages. DecodeMessage reads null as an absent field.
        out_->append("null");
      } else {
        err = EncodeValue(m, refl, f, -1);
      }
      if (err) return err;
    }
    out_->push_back('}');
    return {};
  }

  bool ShouldWrite(const Message& m, const Reflection* refl, const FieldInfo& fi) const {
    // Covers maps too. Repeated fields have no presence, so emptiness is the test; when defaults
    // are written, an empty one comes out as [] or {}.
    if (fi.is_repeated) return !opts_.skip_defaults || refl->FieldSize(m, fi.field) > 0;
    // Oneof members and proto3 `optional` fields (a synthetic oneof each).
    if (fi.in_oneof) return refl->HasField(m, fi.field);
    // For a field without presence, such as a plain proto3 int32, HasField is true just when the
    // value isn't the default, so a 0 is dropped under skip_defaults.
    return !opts_.skip_defaults || refl->HasField(m, fi.field);
  }

  // A whole number in decimal, in quotes when `quoted` (64-bit values).
  template <typename T>
  void AppendInteger(T v, bool quoted) {
    // The longest case is 22 characters: 20 for the smallest int64 with its sign or the largest
    // uint64, plus the quotes.
    char buf[24];
    char* p = buf;
    if (quoted) *p++ = '"';
    p = std::to_chars(p, buf + sizeof buf, v).ptr;
    if (quoted) *p++ = '"';
    out_->append(buf, static_cast<size_t>(p - buf));
  }

  // One value of `f`: element `index` of a repeated field, or the singular
  // value when index < 0.
  Error EncodeValue(const Message& m, const Reflection* refl, const FieldDescriptor* f, int index) {
    const bool rep = index >= 0;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        AppendInteger(rep ? refl->GetRepeatedInt32(m, f, index) : refl->GetInt32(m, f), false);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        AppendInteger(rep ? refl->GetRepeatedUInt32(m, f, index) : refl->GetUInt32(m, f), false);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // Quoted because readers that hold numbers as doubles lose digits above 2^53.
        AppendInteger(rep ? refl->GetRepeatedInt64(m, f, index) : refl->GetInt64(m, f), true);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        AppendInteger(rep ? refl->GetRepeatedUInt64(m, f, index) : refl->GetUInt64(m, f), true);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        AppendFloat(out_, rep ? refl->GetRepeatedDouble(m, f, index) : refl->GetDouble(m, f),
                    false);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        AppendFloat(out_, rep ? refl->GetRepeatedFloat(m, f, index) : refl->GetFloat(m, f), true);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_->append((rep ? refl->GetRepeatedBool(m, f, index) : refl->GetBool(m, f)) ? "true"
                                                                                      : "false");
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        // Read as a number, so a value that the enum doesn't name isn't lost: it is written as
        // bare digits, which ReadScalar takes back.
        const int number = rep ? refl->GetRepeatedEnumValue(m, f, index) : refl->GetEnumValue(m, f);
        if (const EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(number)) {
          AppendJsonString(out_, v->name());
        } else {
          out_->append(std::to_string(number));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        // Reflection may place the text in scratch, so it has to live until s has been used.
        std::string scratch;
        const std::string& s = rep ? refl->GetRepeatedStringReference(m, f, index, &scratch)
                                   : refl->GetStringReference(m, f, &scratch);
        // Bytes fields share the C++ type of strings, so the declared type tells them apart. They
        // may hold any bytes and get no UTF-8 check.
        if (f->type() == FieldDescriptor::TYPE_BYTES) {
          AppendBase64(out_, s);
        } else {
          // Written and checked in one pass; the text is not used after an error.
          if (!AppendJsonStringChecked(out_, s)) {
            return Error::New("string field " + f->full_name() + " contains invalid UTF-8");
          }
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return EncodeMessageValue(rep ? refl->GetRepeatedMessage(m, f, index)
                                      : refl->GetMessage(m, f));
    }
    return {};
  }

  // A map as an object with the keys in ascending order.
  Error EncodeMap(const Message& m, const Reflection* refl, const FieldDescriptor* f) {
    const FieldDescriptor* key_f = f->message_type()->map_key();
    const FieldDescriptor* value_f = f->message_type()->map_value();
    // Carries the key as text for output and, for keys other than strings, as a number for
    // sorting, in num or unum depending on its sign.
    struct Entry {
      std::string text;
      int64_t num = 0;
      uint64_t unum = 0;
      const Message* msg = nullptr;
    };
    std::vector<Entry> entries;
    const int n = refl->FieldSize(m, f);
    for (int k = 0; k < n; ++k) {
      const Message& e = refl->GetRepeatedMessage(m, f, k);
      const Reflection* er = e.GetReflection();
      Entry entry;
      entry.msg = &e;
      switch (key_f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
          entry.text = er->GetString(e, key_f);
          // Checked here because the AppendJsonString call below reports nothing and would write
          // U+FFFD instead.
          if (!IsValidUtf8(entry.text)) {
            return Error::New("map key of " + f->full_name() + " contains invalid UTF-8");
          }
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          entry.num = er->GetBool(e, key_f);
          entry.text = entry.num ? "true" : "false";
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          entry.num = er->GetInt32(e, key_f);
          entry.text = std::to_string(entry.num);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          entry.num = er->GetInt64(e, key_f);
          entry.text = std::to_string(entry.num);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          entry.unum = er->GetUInt32(e, key_f);
          entry.text = std::to_string(entry.unum);
          break;
        default:
          entry.unum = er->GetUInt64(e, key_f);
          entry.text = std::to_string(entry.unum);
          break;
      }
      entries.push_back(std::move(entry));
    }
    const auto kt = key_f->cpp_type();
    // Numeric keys sort by value, so 9 comes before 10, which their texts would reverse. Signed
    // and unsigned keys are compared in their own types, since a uint64 above the int64 maximum
    // would turn negative. Bools sort through num, false first.
    std::stable_sort(entries.begin(), entries.end(), [kt](const Entry& a, const Entry& b) {
      if (kt == FieldDescriptor::CPPTYPE_STRING) return a.text < b.text;
      if (kt == FieldDescriptor::CPPTYPE_UINT32 || kt == FieldDescriptor::CPPTYPE_UINT64) {
        return a.unum < b.unum;
      }
      return a.num < b.num;
    });
    out_->push_back('{');
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k > 0) out_->push_back(',');
      AppendJsonString(out_, entries[k].text);
      out_->push_back(':');
      const Message& e = *entries[k].msg;
      // A Timestamp is kept out of this case because its form is a string, not an object: an
      // absent one goes on to EncodeValue, which formats zero seconds and nanos.
      if (value_f->message_type() && !IsTimestamp(value_f->message_type()) &&
          !e.GetReflection()->HasField(e, value_f)) {
        out_->append("{}");  // an entry's absent message value is an empty one
        continue;
      }
      if (Error err = EncodeValue(e, e.GetReflection(), value_f, -1); err) return err;
    }
    out_->push_back('}');
    return {};
  }

  std::string* out_;
  const EncodeOptions& opts_;
};

// ---------------------------------------------------------------- decoding

// A whole number from JSON number text (fraction and exponent allowed when
// the value is whole). False when it is not whole or needs more than 64 bits.
bool ParseWhole(std::string_view text, bool* negative, uint64_t* magnitude) {
  // Gathers the digits and tracks the decimal exponent apart, so large values stay exact without
  // floating point. For 1.50e2 the digits are 150 and exp is -2 + 2 = 0; trimming gives 15 with
  // exp 1, and padding gives 150. The caller must pass valid number text: empty text or letters
  // would come out as 0, and trailing characters are ignored.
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
      // Further digits are read but not added, so a long exponent can't overflow the int64.
      if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    exp += eneg ? -e : e;
  }
  // Leading zeros would count against the length limit below. Without a nonzero digit the value is
  // zero whatever the exponent, so 0e99 is accepted.
  const size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    *magnitude = 0;
    return true;
  }
  digits.erase(0, lead);
  // Moves trailing zeros into the exponent: 1.0 becomes 1 with exp 0 and passes, while 1.5 keeps
  // exp -1 and is refused. A nonzero digit is known to be present, so the string can't run empty.
  while (digits.back() == '0') {
    digits.pop_back();
    ++exp;
  }
  if (exp < 0) return false;
  // The largest uint64 has 20 digits. The test also bounds the padding, so 1e1000000000 is refused
  // before a zero is appended.
  if (static_cast<int64_t>(digits.size()) + exp > 20) return false;
  digits.append(static_cast<size_t>(exp), '0');
  uint64_t v = 0;
  // Twenty digits can still be too many, as in 99999999999999999999, and from_chars reports that.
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
  JsonReader sub(s);
  std::string_view t;
  // Text left after the number makes t shorter than s, so "12 " is refused.
  return sub.ReadNumber(&t) && t.size() == s.size();
}

// Accepts the standard and the URL-safe alphabet, even mixed, with or without padding. After a
// false result, out may hold the bytes decoded so far. The input must not be a view of *out, which
// is cleared first.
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
    // Used bits drift up and fall off the top, and the mask below hides the rest. For TQ, acc is
    // 19 * 64 + 16 = 1232 with 12 bits held; a shift right by 4 gives 77, the letter M.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The last group leaves 0 bits when complete, 4 after two characters, 2 after three and 6 after
  // one.
  return bits < 6;  // one leftover character cannot encode a byte
}

// One decoded scalar, by the field's C++ type.
struct Scalar {
  // Signed integers and enum numbers. WholeInRange fills this and u together, and Store picks one
  // by the field's type.
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  // A string's text or a bytes field's raw bytes; it also holds quoted numbers and enum names
  // while they are read.
  std::string s;
};

// Fills a message from the first JSON value in the text. When a non-static method returns false,
// the reason is already in r_, from which Run makes the Error. The static helpers record nothing,
// so their callers must add the Fail.
class Decoder {
 public:
  Decoder(std::string_view text, int max_depth) : r_(text, max_depth) {}

  Error Run(Message* msg) {
    // Old content would otherwise mix with the new, since lists are appended to and absent fields
    // aren't touched.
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
    // Routed through r_, so that a bad time reaches Run the same way as a syntax error.
    if (!v.ok()) return r_.Fail(v.error().Text());
    const Descriptor* d = m->GetDescriptor();
    const Reflection* refl = m->GetReflection();
    refl->SetInt64(m, d->FindFieldByNumber(1), v->seconds);
    refl->SetInt32(m, d->FindFieldByNumber(2), v->nanos);
    return true;
  }

  bool DecodeMessage(Message* m) {
    if (!r_.BeginObject()) return false;
    const Descriptor* d = m->GetDescriptor();
    const Reflection* refl = m->GetReflection();
    // Holds field numbers, not keys, so a field given once by its JSON name and once by its proto
    // name counts as a duplicate.
    std::vector<int> seen_fields;
    std::vector<int> seen_oneofs;
    std::string key;
    for (bool first = true;; first = false) {
      bool end = false;
      if (!r_.NextMember(first, &key, &end)) return false;
      if (end) return true;
      const FieldDescriptor* f = FindField(d, key);
      if (!f) {
        // An unknown key is ignored, but its value must be read past to reach the next member.
        if (!r_.SkipValue()) return false;
        continue;
      }
      if (std::find(seen_fields.begin(), seen_fields.end(), f->number()) != seen_fields.end()) {
        return r_.Fail("duplicate field \"" + key + "\"");
      }
      seen_fields.push_back(f->number());
      // Null leaves the field unset. The field already counts as seen, so a later value for it is
      // a duplicate, but its oneof isn't claimed: with a and b in one oneof, {"a":null,"b":1} is
      // accepted.
      if (r_.Peek() == JsonReader::Kind::kNull) {
        if (!r_.ReadNull()) return false;
        continue;
      }
      if (f->is_map()) {
        if (!DecodeMap(m, refl, f)) return false;
      } else if (f->is_repeated()) {
        if (!DecodeList(m, refl, f)) return false;
      } else {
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

  static const FieldDescriptor* FindField(const Descriptor* d, std::string_view key) {
    // JSON names are tried over the whole type first, so one field's JSON name wins over another
    // field's proto name with the same spelling.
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
      // MutableMessage creates the sub-message, so an empty object still marks the field as
      // present.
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
      // Null gets no special case inside a list, so as a scalar element it ends in BadValue.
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
      // The entry is a message whose key and value are ordinary singular fields, so Store and
      // DecodeSingular can fill it. It is added before the key is parsed, so a bad key leaves it
      // behind in the failed message.
      Message* entry = refl->AddMessage(m, f);
      const Reflection* er = entry->GetReflection();
      Scalar k;
      if (!ParseMapKey(key_f, key, &k)) return r_.Fail("invalid map key \"" + key + "\"");
      Store(entry, er, key_f, std::move(k), false);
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
        // The syntax test has to come first, because ParseWhole would read a key such as abc as 0.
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
        // The negative side reaches one further: -2147483648 passes and 2147483648 doesn't. Enum
        // numbers share the int32 range.
        if (mag > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        if (mag > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) return false;
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        // -0 passes for unsigned types, as its magnitude is 0.
        if ((neg && mag != 0) || mag > 0xFFFFFFFFull) return false;
        break;
      default:  // uint64
        if (neg && mag != 0) return false;
        break;
    }
    out->u = mag;
    // Negating as uint64 avoids signed overflow: for the smallest int64, 0 - 0x8000000000000000
    // gives the same bits, which the cast reads as that value.
    out->i = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
  }

  static bool FloatFromText(const FieldDescriptor* f, std::string_view t, Scalar* out) {
    // strtod needs a terminating zero byte, which a string_view doesn't promise.
    const std::string copy(t);
    const double v = std::strtod(copy.c_str(), nullptr);
    // The strings for infinity are handled in ReadScalar before this call, so an infinity here
    // means overflow, as with 1e400.
    if (std::isinf(v)) return false;
    // 1e39 fits a double but not a float; refusing it keeps the cast in Store within range.
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT &&
        std::fabs(v) > std::numeric_limits<float>::max()) {
      return false;
    }
    out->d = v;
    return true;
  }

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
          // num now views out->s, so that string must stay unchanged until the number is parsed.
          num = out->s;
        } else {
          return BadValue(f);
        }
        // WholeInRange only says no; BadValue records the error text and passes the failure on.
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
        if (kind != JsonReader::Kind::kTrue && kind != JsonReader::Kind::kFalse) {
          return BadValue(f);
        }
        return r_.ReadBool(&out->b);
      case FieldDescriptor::CPPTYPE_ENUM:
        if (kind == JsonReader::Kind::kNumber) {
          if (!r_.ReadNumber(&num)) return false;
          // The number only has to fit an int32; one that the enum doesn't name is accepted and
          // stored.
          return WholeInRange(f, num, out) || BadValue(f);
        }
        if (kind == JsonReader::Kind::kString) {
          if (!r_.ReadString(&out->s)) return false;
          // The string must be a value's name as declared; a quoted number isn't tried as a
          // number.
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
          // A separate string is needed because DecodeBase64 clears its output before reading its
          // input.
          std::string raw;
          if (!DecodeBase64(out->s, &raw)) return BadValue(f);
          out->s = std::move(raw);
        }
        return true;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    return BadValue(f);
  }

  bool BadValue(const FieldDescriptor* f) {
    return r_.Fail("invalid value for " + std::string(f->type_name()) + " field " + f->name());
  }

  // Appends to a repeated field when add is true, else sets the singular one. Integers were
  // range-checked by WholeInRange, so the narrowing casts don't change them.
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
        // Messages are decoded in place by DecodeMessageValue, so no scalar is stored for them.
        break;
    }
  }

  JsonReader r_;
};

// Goes depth first over the fields that are set and stops at the first bad string. Bytes fields
// are passed over. Map keys and values are reached as fields of their entry messages, since a map
// counts as a repeated message field.
Error CheckUtf8Fields(const Message& m) {
  const Reflection* refl = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  refl->ListFields(m, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      std::string scratch;
      const int n = f->is_repeated() ? refl->FieldSize(m, f) : 1;
      for (int k = 0; k < n; ++k) {
        const std::string& s = f->is_repeated()
                                   ? refl->GetRepeatedStringReference(m, f, k, &scratch)
                                   : refl->GetStringReference(m, f, &scratch);
        if (!IsValidUtf8(s)) {
          return Error::New("string field " + f->full_name() + " contains invalid UTF-8");
        }
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      const int n = f->is_repeated() ? refl->FieldSize(m, f) : 1;
      for (int k = 0; k < n; ++k) {
        const Message& sub =
            f->is_repeated() ? refl->GetRepeatedMessage(m, f, k) : refl->GetMessage(m, f);
        if (Error err = CheckUtf8Fields(sub); err) return err;
      }
    }
  }
  return {};
}

}  // namespace

// Drops the validity result, so stray bytes become U+FFFD without notice; EncodeValue calls the
// checked form, where they must be an error.
void AppendJsonString(std::string* out, std::string_view s) {
  (void)AppendJsonStringChecked(out, s);
}

Result<std::string> Encode(const Message& msg, const EncodeOptions& opts) {
  std::string out;
  out.reserve(1024);
  Encoder enc(&out, opts);
  // On an error the partial text in out is thrown away.
  if (Error err = enc.EncodeMessageValue(msg); err) return err;
  return out;
}

Error DecodeFirstValue(std::string_view text, Message* msg, int max_depth) {
  return Decoder(text, max_depth).Run(msg);
}

// Follows the same rule as the encoder's enum case, but without quotes: the name where the number
// has one, else its digits.
std::string EnumText(const EnumDescriptor& desc, int number) {
  if (const EnumValueDescriptor* v = desc.FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

Error CheckUtf8(const Message& msg) { return CheckUtf8Fields(msg); }

}  // namespace mallsvc::util::protojson
