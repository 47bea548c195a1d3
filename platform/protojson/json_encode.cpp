// Encoding of json_codec.h: messages to their proto3 JSON text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/protojson/json_codec.h"
#include "platform/protojson/timestamp.h"
#include "util/utf8.h"

namespace mallsvc::platform::protojson {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Indexed by a 6-bit value. Output uses this alphabet alone, though decoding also takes '-' and
// '_'.
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the shortest digits that read back to the same value. JSON has no number for NaN or the
// infinities, so they become the quoted names that the decoder recognises.
void AppendFloat(std::string* out, double v, bool single) {
  if (std::isnan(v)) {
    out->append("\"NaN\"");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return;
  }
  const double a = std::fabs(v);
  // Plain decimals from 1e-6 up to but not including 1e21, as JavaScript prints numbers. Zero is
  // excluded by name, or it would fall under the lower limit and come out as "0e+00".
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  // Fixed notation is limited to values below 1e21, so the text takes a few dozen characters at
  // most and to_chars cannot run out of room.
  char buf[400];
  // A float must be converted as a float: 0.1f gives "0.1", whereas its value as a double would
  // give 0.10000000149011612.
  const auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), format)
                          : std::to_chars(buf, buf + sizeof buf, v, format);
  std::string_view text(buf, res.ptr - buf);
  const size_t n = text.size();
  // "1e-07" -> "1e-7": one exponent digit where one suffices.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out->append(text.substr(0, n - 2));
    out->push_back(text[n - 1]);
    return;
  }
  out->append(text);
}

void AppendBase64(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  // Three bytes make 24 bits, written as four characters of six bits, highest first.
  for (; i + 3 <= s.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    for (int shift : {18, 12, 6, 0}) out->push_back(kBase64Std[(v >> shift) & 63]);
  }
  // One byte left over gives two characters and "==", two bytes give three and "=": "Ma" becomes
  // "TWE=".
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
  // Multiplying this by a byte value repeats that byte in all eight positions.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t v;
  // memcpy because `p` need not be aligned. Byte order does not matter, as all eight bytes are
  // tested alike.
  std::memcpy(&v, p, sizeof v);
  // XOR turns each byte equal to the quote into zero, and subtracting 1 from zero then sets its
  // high bit.
  const uint64_t quote = v ^ (kOnes * '"');
  const uint64_t backslash = v ^ (kOnes * '\\');
  // A byte below 0x20, a zero byte of `quote` or `backslash`, or a high bit.
  const uint64_t special = ((v - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | v) & kHigh;
  return special == 0;
}

// AppendJsonString; false when `s` held a byte outside any well-formed UTF-8
// sequence (written as U+FFFD).
bool AppendJsonStringChecked(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool valid = true;
  // Room for the text and its two quotes; escapes make it longer and let the string grow further.
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  // Bytes that need no escape are copied in runs; eight plain ASCII bytes
  // are recognised at a time.
  size_t run = 0;
  size_t i = 0;
  size_t word_end = 0;  // the bytes before it are looked at one by one
  while (i < s.size()) {
    // When a word fails the test, its eight bytes go through the single-byte path before another
    // word is tried, so the same bytes are not tested as a word again and again.
    if (i >= word_end) {
      if (s.size() - i >= 8 && PlainAsciiWord(s.data() + i)) {
        i += 8;
        continue;
      }
      // May point past the end of `s`; the loop condition still stops at the last byte.
      word_end = i + 8;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A well-formed sequence stays in the current run and is copied unchanged. Length 0 sends
      // the byte on to the replacement below.
      if (const size_t len = util::Utf8SequenceLength(s.substr(i)); len != 0) {
        i += len;
        continue;
      }
    }
    // The pending run has to be written before the escape to keep the text in order.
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
          // One replacement is written for each bad byte, since the scan moves on by a single byte
          // from here.
          out->append("\xEF\xBF\xBD");  // a byte outside any UTF-8 sequence
          valid = false;
        }
    }
    // The next run starts after the byte just replaced.
    run = ++i;
  }
  out->append(s, run, s.size() - run);
  out->push_back('"');
  return valid;
}

// What the encoder needs of a message type, worked out once: its fields with
// their keys ("\"name\":") written out, and the kind of each.
struct FieldInfo {
  // Not owned; the descriptor has to outlive this entry.
  const FieldDescriptor* field;
  std::string json_key;   // with the JSON name
  std::string proto_key;  // with the field name
  bool is_map;
  // Also true for maps, so code that tells the two apart must test `is_map` first.
  bool is_repeated;
  bool in_oneof;  // a oneof member or a proto3 `optional` field
  // Also true for maps and lists of messages; EncodeMessage consults it after ruling those out.
  bool is_message;
};

// Fields stand in the order they are declared in the .proto, which is therefore the order of the
// members in the output.
struct MessageInfo {
  std::vector<FieldInfo> fields;
};

std::unique_ptr<MessageInfo> BuildMessageInfo(const Descriptor* d) {
  auto info = std::make_unique<MessageInfo>();
  info->fields.reserve(static_cast<size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    FieldInfo fi{f,
                 "",
                 "",
                 f->is_map(),
                 f->is_repeated(),
                 f->containing_oneof() != nullptr,
                 f->message_type() != nullptr};
    // Quoting and escaping are done here once, so writing a key later is a plain append.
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
  // A descriptor from another pool can be destroyed and its address used again, so a cache keyed
  // by pointer could return the fields of a different type. The result then lives in the caller's
  // `scratch`.
  if (d->file()->pool() != generated) {
    scratch = BuildMessageInfo(d);
    return *scratch;
  }
  // One cache per thread needs no lock. Each info is a heap object of its own, so the reference
  // returned stays good while nested messages add further types.
  thread_local std::unordered_map<const Descriptor*, std::unique_ptr<MessageInfo>> cache;
  std::unique_ptr<MessageInfo>& slot = cache[d];
  if (!slot) slot = BuildMessageInfo(d);
  return *slot;
}

// Appends to one output string while walking the message recursively. An error ends the walk and
// leaves unfinished text behind, which Encode discards.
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
    // A time that FormatTimestamp refuses fails the whole encoding.
    Result<std::string> text = FormatTimestamp(refl->GetInt64(m, d->FindFieldByNumber(1)),
                                               refl->GetInt32(m, d->FindFieldByNumber(2)));
    if (!text.ok()) return text.error();
    AppendJsonString(out_, *text);
    return {};
  }

  Error EncodeMessage(const Message& m) {
    // Each level of nesting has its own, because an outer message is still looping over its fields
    // while an inner one is encoded. It must outlive `info`.
    std::unique_ptr<MessageInfo> scratch;
    const MessageInfo& info = InfoOf(m.GetDescriptor(), scratch);
    const Reflection* refl = m.GetReflection();
    out_->push_back('{');
    bool first = true;
    for (const FieldInfo& fi : info.fields) {
      const FieldDescriptor* f = fi.field;
      if (!ShouldWrite(m, refl, fi)) continue;
      if (!first) out_->push_back(',');
      first = false;
      out_->append(opts_.use_json_names ? fi.json_key : fi.proto_key);
      Error err;
      if (fi.is_map) {
        err = EncodeMap(m, refl, f);
      } else if (fi.is_repeated) {
        out_->push_back('[');
        const int n = refl->FieldSize(m, f);
        for (int k = 0; k < n && !err; ++k) {
          if (k > 0) out_->push_back(',');
          err = EncodeValue(m, refl, f, k);
        }
        out_->push_back(']');
      } else if (fi.is_message && !refl->HasField(m, f)) {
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
    // Covers maps too. With defaults on, an empty list is written as [] and an empty map as {}.
    if (fi.is_repeated) return !opts_.skip_defaults || refl->FieldSize(m, fi.field) > 0;
    // Oneof members and proto3 `optional` fields (a synthetic oneof each).
    if (fi.in_oneof) return refl->HasField(m, fi.field);
    // For a plain proto3 scalar HasField means "not the default", so a 0 is left out with
    // `skip_defaults` and written as 0 without it.
    return !opts_.skip_defaults || refl->HasField(m, fi.field);
  }

  // A whole number in decimal, in quotes when `quoted` (64-bit values).
  template <typename T>
  void AppendInteger(T v, bool quoted) {
    // The longest case is the lowest int64_t, 20 characters with its sign, plus two quotes.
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
        // The float is widened for the call and narrowed back inside AppendFloat, which loses
        // nothing.
        AppendFloat(out_, rep ? refl->GetRepeatedFloat(m, f, index) : refl->GetFloat(m, f), true);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_->append((rep ? refl->GetRepeatedBool(m, f, index) : refl->GetBool(m, f)) ? "true"
                                                                                      : "false");
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        const int number = rep ? refl->GetRepeatedEnumValue(m, f, index) : refl->GetEnumValue(m, f);
        if (const EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(number)) {
          AppendJsonString(out_, v->name());
        } else {
          // A value without a name is written as a bare number, a form the decoder also accepts.
          out_->append(std::to_string(number));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        // Reflection may build the string here and return a reference to it, so it has to live as
        // long as `s`.
        std::string scratch;
        const std::string& s = rep ? refl->GetRepeatedStringReference(m, f, index, &scratch)
                                   : refl->GetStringReference(m, f, &scratch);
        // Bytes and strings share a C++ type but not a form: bytes may hold anything and are not
        // checked as UTF-8.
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
    // `text` is the key as written, `num` or `unum` the value it is sorted by. `msg` points into
    // the message being encoded, which must not change meanwhile.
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
          // Has to be checked now, since the AppendJsonString call that writes the key later would
          // silently replace bad bytes.
          if (!util::IsValidUtf8(entry.text)) {
            return Error::New("map key of " + f->full_name() + " contains invalid UTF-8");
          }
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          // Stored as 0 or 1, which sorts "false" before "true".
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
    // The order in which a map is stored is not fixed, so sorting makes equal maps give equal
    // text. Numeric keys are compared as numbers, putting 9 before 10, where their text would sort
    // "10" first.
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
      // Timestamps are left out of this shortcut because their JSON form is a string; an absent
      // one goes to EncodeValue and is formatted from zero seconds and nanos.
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

  // Neither the string nor the options are owned; both must outlive the encoder.
  std::string* out_;
  const EncodeOptions& opts_;
};

// Depth-first check that stops at the first bad string. ListFields returns only fields that are
// set, so unset messages are not entered.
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
        if (!util::IsValidUtf8(s)) {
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

// Drops the validity result, so bad bytes just become U+FFFD. Callers that must refuse them check
// beforehand or use AppendJsonStringChecked.
void AppendJsonString(std::string* out, std::string_view s) {
  (void)AppendJsonStringChecked(out, s);
}

Result<std::string> Encode(const Message& msg, const EncodeOptions& opts) {
  std::string out;
  // A starting size that spares small messages repeated growth; it is no limit.
  out.reserve(1024);
  Encoder enc(&out, opts);
  if (Error err = enc.EncodeMessageValue(msg); err) return err;
  return out;
}

// The same choice of name or number as for enum fields in EncodeValue, but without quotes.
std::string EnumText(const EnumDescriptor& desc, int number) {
  if (const EnumValueDescriptor* v = desc.FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

Error CheckUtf8(const Message& msg) { return CheckUtf8Fields(msg); }

}  // namespace mallsvc::platform::protojson
