/*
 * Turns a client's JSON report into fields and weighs them for signs of an emulator. Decode runs
 * Boost.JSON's event parser over raw_payload; ReportHandler looks up each top-level key in kFields
 * and writes the value through TextField, IntField or BoolField into a working copy, which
 * replaces the object only if the text is valid JSON. IsEmulator calls Decode first and then reads
 * the fields: the iOS key may settle the answer, otherwise the property checks and a count of
 * suspect signs do.
 */
#include "util/device.h"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <string>

#include "util/base64.h"
#include "util/strings/ascii.h"
#include "util/utf8.h"

namespace mallsvc::util {

namespace {

enum class Field {
  kNone,
  kRawPayload,
  kIsIOSSimulator,
  kHardware,
  kFlavor,
  kModel,
  kManufacturer,
  kBoard,
  kPlatform,
  kBaseBand,
  kCgroupResult,
  kSensorNumber,
  kUserAppNumber,
  kSupportCameraFlash,
  kSupportCamera,
  kSupportBluetooth,
  kHasLightSensor,
};

// Decides which parser event may carry a key's value and which function below gives its
// destination. kBase64 has no destination: the text is checked and dropped.
enum class Kind { kText, kInt, kBool, kBase64 };

struct FieldInfo {
  std::string_view key;
  Field field;
  Kind kind;
};

// An entry's kind must agree with the switch that knows its field: kText needs a case in
// TextField, kInt in IntField, kBool in BoolField. ReportHandler dereferences their result without
// a null check.
constexpr FieldInfo kFields[] = {
    {"RawPayload", Field::kRawPayload, Kind::kBase64},
    {"isIOSSimulator", Field::kIsIOSSimulator, Kind::kInt},
    {"hardware", Field::kHardware, Kind::kText},
    {"flavor", Field::kFlavor, Kind::kText},
    {"model", Field::kModel, Kind::kText},
    {"manufacturer", Field::kManufacturer, Kind::kText},
    {"board", Field::kBoard, Kind::kText},
    {"platform", Field::kPlatform, Kind::kText},
    {"baseBand", Field::kBaseBand, Kind::kText},
    {"cgroupResult", Field::kCgroupResult, Kind::kText},
    {"sensorNumber", Field::kSensorNumber, Kind::kInt},
    {"userAppNumber", Field::kUserAppNumber, Kind::kInt},
    {"supportCameraFlash", Field::kSupportCameraFlash, Kind::kBool},
    {"supportCamera", Field::kSupportCamera, Kind::kBool},
    {"supportBluetooth", Field::kSupportBluetooth, Kind::kBool},
    {"hasLightSensor", Field::kHasLightSensor, Kind::kBool},
};

// Case-insensitive match of a JSON key against an ASCII field key, with the
// simple case folding of Unicode (U+017F folds to "s", U+212A to "k").
bool KeyMatches(std::string_view key, std::string_view field) {
  // Counts bytes of key while the loop walks the letters of field. U+017F takes two bytes, so a
  // 13-byte key can match the 12 letters of sensorNumber; the lengths can't be compared up front.
  size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    DecodedRune d = DecodeRune(key, i);
    i += d.size;
    const char want = strings::AsciiLower(f);
    if (d.rune < 0x80) {
      if (strings::AsciiLower(static_cast<char>(d.rune)) != want) return false;
    } else if (!((d.rune == 0x17F && want == 's') || (d.rune == 0x212A && want == 'k'))) {
      return false;
    }
  }
  return i == key.size();
}

// Returns null for an unknown key. The pointer refers to the static table, so ReportHandler can
// keep it between events.
const FieldInfo* FindField(std::string_view key) {
  for (const FieldInfo& f : kFields) {
    if (f.key == key) return &f;  // an exact match wins
  }
  for (const FieldInfo& f : kFields) {
    if (KeyMatches(key, f.key)) return &f;
  }
  return nullptr;
}

std::string* TextField(DeviceInfo& d, Field f) {
  switch (f) {
    case Field::kHardware:
      return &d.hardware;
    case Field::kFlavor:
      return &d.flavor;
    case Field::kModel:
      return &d.model;
    case Field::kManufacturer:
      return &d.manufacturer;
    case Field::kBoard:
      return &d.board;
    case Field::kPlatform:
      return &d.platform;
    case Field::kBaseBand:
      return &d.base_band;
    case Field::kCgroupResult:
      return &d.cgroup_result;
    default:
      return nullptr;
  }
}

int64_t* IntField(DeviceInfo& d, Field f) {
  switch (f) {
    case Field::kIsIOSSimulator:
      return &d.is_ios_simulator;
    case Field::kSensorNumber:
      return &d.sensor_number;
    case Field::kUserAppNumber:
      return &d.user_app_number;
    default:
      return nullptr;
  }
}

bool* BoolField(DeviceInfo& d, Field f) {
  switch (f) {
    case Field::kSupportCameraFlash:
      return &d.support_camera_flash;
    case Field::kSupportCamera:
      return &d.support_camera;
    case Field::kSupportBluetooth:
      return &d.support_bluetooth;
    case Field::kHasLightSensor:
      return &d.has_light_sensor;
    default:
      return nullptr;
  }
}

// Events of the JSON parser applied to a report. Values of the top-level
// object's known keys are stored; a value of the wrong type is remembered as
// a failure and decoding goes on; everything nested deeper is skipped.
class ReportHandler {
 public:
  // basic_parser requires these four limits of its handler; the largest size_t in effect turns
  // them off.
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);

  explicit ReportHandler(DeviceInfo& out) : out_(out) {}

  bool type_error() const { return type_error_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      // Must run before the increment, as it tests the depth where the object itself stands. For
      // {"board":{"a":1}} that is 1, with field_ at board, so an error is recorded; at depth 2
      // AtTop would be false and the error missed.
      NonScalarValue();
    }
    ++depth_;
    return true;
  }
  bool on_object_end(size_t, boost::json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    // For a top-level array this records the error, and since top_is_object_ stays false, AtTop is
    // false for its elements even at depth 1.
    NonScalarValue();
    ++depth_;
    return true;
  }
  bool on_array_end(size_t, boost::json::error_code&) {
    --depth_;
    return true;
  }

  // The parser may deliver a key in pieces, the last one through on_key, so the lookup has to wait
  // until then.
  bool on_key_part(boost::json::string_view s, size_t, boost::json::error_code&) {
    if (AtTop()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, size_t, boost::json::error_code&) {
    if (AtTop()) {
      key_.append(s.data(), s.size());
      // Stays in force until the next top-level key. Keys of nested objects don't touch it, and
      // AtTop keeps their values away from it.
      field_ = FindField(key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(boost::json::string_view s, size_t, boost::json::error_code&) {
    // Collects under the same condition under which on_string consumes, so no text is left over
    // for a later value.
    if (AtTop() && field_) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, size_t, boost::json::error_code&) {
    if (depth_ == 0) return Mismatch();
    if (!AtTop() || !field_) return true;
    text_.append(s.data(), s.size());
    std::string value = std::move(text_);
    // A moved-from string has an unspecified value; clearing it makes the next string start empty.
    text_.clear();
    if (field_->kind == Kind::kText) {
      *TextField(out_, field_->field) = ToValidUtf8(value);
      return true;
    }
    if (field_->kind == Kind::kBase64) {
      // The payload key must hold Base64 text; what it decodes to is not used.
      if (!StdBase64Decode(value).ok()) type_error_ = true;
      return true;
    }
    return Mismatch();
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(int64_t v, boost::json::string_view, boost::json::error_code&) {
    if (depth_ == 0) return Mismatch();
    if (!AtTop() || !field_) return true;
    if (field_->kind != Kind::kInt) return Mismatch();
    *IntField(out_, field_->field) = v;
    return true;
  }
  bool on_uint64(uint64_t, boost::json::string_view, boost::json::error_code&) {
    return ScalarOfWrongType();  // above the signed 64-bit range
  }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) {
    return ScalarOfWrongType();  // a fraction or an exponent: not integral
  }
  bool on_bool(bool b, boost::json::error_code&) {
    if (depth_ == 0) return Mismatch();
    if (!AtTop() || !field_) return true;
    if (field_->kind != Kind::kBool) return Mismatch();
    *BoolField(out_, field_->field) = b;
    return true;
  }
  bool on_null(boost::json::error_code&) { return true; }  // leaves the field unchanged
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  // Inside the top-level object, where its keys and values are.
  bool AtTop() const { return depth_ == 1 && top_is_object_; }

  // Returns true so that parsing goes on: later fields are still stored and a later syntax error
  // is still found. The flag is never reset, so a good value for the same key doesn't undo the
  // failure.
  bool Mismatch() {
    type_error_ = true;
    return true;
  }
  bool ScalarOfWrongType() {
    if (depth_ == 0 || (AtTop() && field_)) return Mismatch();
    return true;
  }
  // An object or array as a value: wrong for the top level and every known key.
  void NonScalarValue() {
    if (depth_ == 0 || (AtTop() && field_)) type_error_ = true;
  }

  DeviceInfo& out_;
  int depth_ = 0;
  bool top_is_object_ = false;
  bool type_error_ = false;
  const FieldInfo* field_ = nullptr;
  std::string key_;
  std::string text_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool Contains(std::string_view s, std::string_view word) {
  return s.find(word) != std::string_view::npos;
}

// names_emulator gets lowered text, so the words in the lambdas below must be in lower case. Being
// a plain function pointer, it takes only lambdas without captures. Empty text is one suspect
// sign, not proof.
DeviceResult Check(std::string_view field, bool (*names_emulator)(std::string_view lower)) {
  if (field.empty()) return DeviceResult::DeviceMaybeEmulator;
  return names_emulator(LowerForMatch(field)) ? DeviceResult::DeviceIsEmulator
                                              : DeviceResult::DeviceMaybeReal;
}

}  // namespace

std::string LowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == 0x130) {
      out.push_back('i');
    } else if (d.rune == 0x212A) {
      out.push_back('k');
    } else if (d.size == 1) {
      out.push_back(strings::AsciiLower(s[i]));
    } else {
      // Copies the bytes of s rather than re-encoding the rune, so the text stays as it was
      // received.
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

DeviceInfo NewDeviceInfo(std::string_view payload) {
  DeviceInfo d;
  d.raw_payload = std::string(payload);
  return d;
}

bool DeviceInfo::Decode() {
  // Decode into a copy: a report that is not valid JSON changes nothing.
  DeviceInfo work = *this;
  // Nesting beyond max_depth sets ec, so such a report fails like invalid JSON. Invalid UTF-8
  // passes the parser and goes through ToValidUtf8 when on_string stores the text.
  boost::json::parse_options options;
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<ReportHandler> parser(options, work);
  boost::json::error_code ec;
  // The false says that no more input follows, so an empty or cut-off text sets ec. The parser
  // stops after one value, hence the scan of the rest: in "{} {}" the second brace makes it fail.
  const size_t used = parser.write_some(false, raw_payload.data(), raw_payload.size(), ec);
  if (ec) return false;
  for (size_t i = used; i < raw_payload.size(); ++i) {
    if (!IsJsonSpace(raw_payload[i])) return false;
  }
  // Has to follow the scan, which still reads raw_payload. The handler doesn't write this field,
  // so the text goes back unchanged and Decode can run again.
  work.raw_payload = std::move(raw_payload);
  *this = std::move(work);
  return !parser.handler().type_error();
}

// Compares the whole text, while the other checks search for a word inside it: "VBOX86" matches
// here, "myvbox86x" does not.
DeviceResult DeviceInfo::CheckHardware() const {
  return Check(hardware, [](std::string_view s) {
    for (std::string_view name :
         {"ttvm", "nox", "cancro", "intel", "vbox", "vbox86", "android_x86"}) {
      if (s == name) return true;
    }
    return false;
  });
}

DeviceResult DeviceInfo::CheckFlavor() const {
  return Check(flavor,
               [](std::string_view s) { return Contains(s, "vbox") || Contains(s, "sdk_gphone"); });
}

DeviceResult DeviceInfo::CheckModel() const {
  return Check(model, [](std::string_view s) {
    return Contains(s, "google_sdk") || Contains(s, "emulator") ||
           Contains(s, "android sdk built for x86");
  });
}

DeviceResult DeviceInfo::CheckManufacturer() const {
  return Check(manufacturer, [](std::string_view s) {
    return Contains(s, "genymotion") || Contains(s, "netease");
  });
}

DeviceResult DeviceInfo::CheckBoard() const {
  return Check(
      board, [](std::string_view s) { return Contains(s, "android") || Contains(s, "goldfish"); });
}

DeviceResult DeviceInfo::CheckPlatform() const {
  return Check(platform, [](std::string_view s) { return Contains(s, "android"); });
}

DeviceResult DeviceInfo::CheckBaseBand() const {
  return Check(base_band, [](std::string_view s) { return Contains(s, "1.0.0.0"); });
}

bool DeviceInfo::IsEmulator() {
  if (!Decode()) return true;
  // Zero is also the default, so a report without this key ends here with false, whatever its
  // Android fields say. A value of 2 gives false too.
  if (is_ios_simulator >= 0) return is_ios_simulator == 1;

  const std::array<DeviceResult, 7> checks = {CheckHardware(),     CheckFlavor(), CheckModel(),
                                              CheckManufacturer(), CheckBoard(),  CheckPlatform(),
                                              CheckBaseBand()};
  // One property that names an emulator decides at once. Otherwise up to seven empty properties
  // and the seven tests after the loop add one each, so the count lies between 0 and 14.
  int suspects = 0;
  for (DeviceResult r : checks) {
    if (r == DeviceResult::DeviceIsEmulator) return true;
    if (r == DeviceResult::DeviceMaybeEmulator) ++suspects;
  }
  suspects += sensor_number < 8;
  suspects += user_app_number < 6;
  suspects += !support_camera_flash;
  suspects += !support_camera;
  suspects += !support_bluetooth;
  suspects += !has_light_sensor;
  suspects += cgroup_result.empty();
  // Seven sensors, five apps and no light sensor make three signs and give false; a missing camera
  // flash as well makes four and gives true.
  return suspects > 3;
}

}  // namespace mallsvc::util
