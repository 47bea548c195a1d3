/*
 * Checks the emulator answer for whole reports, the fields left behind by decoding, and the
 * property checks on their own. Most reports come from RealPhone, a baseline without suspect
 * signs, to which a case adds the members it wants changed, so a different answer comes from those
 * members alone.
 */
#include "util/device.h"

#include <gtest/gtest.h>

#include <string>

namespace mallsvc::util {
namespace {

bool Emulator(std::string_view report) { return NewDeviceInfo(report).IsEmulator(); }

// Android report with no suspect sign; `extra` members override.
std::string RealPhone(std::string_view extra = "") {
  // No baseline value counts as a sign: 12 sensors are not below 8 and 30 apps not below 6. The -1
  // is needed too, since with 0 or 1 IsEmulator would return before the Android checks.
  std::string s = R"({"isIOSSimulator":-1,"hardware":"qcom","flavor":"user","model":"SM-G991B",)"
                  R"("manufacturer":"samsung","board":"lahaina","platform":"kona",)"
                  R"("baseBand":"G991BXXU5CVF3","cgroupResult":"0::/","sensorNumber":12,)"
                  R"("userAppNumber":30,"supportCameraFlash":true,"supportCamera":true,)"
                  R"("supportBluetooth":true,"hasLightSensor":true)";
  // Overriding works by repeating a key: the later value overwrites the earlier one in Decode. An
  // earlier value of the wrong type would still fail the report. `extra` must be bare members,
  // without braces or an outer comma.
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

TEST(IsEmulator, Cases) {
  struct Case {
    std::string name;
    std::string report;
    bool want;
  };
  // True means emulator. Rows on the count sit at its limit: "three signs" gives false, "four
  // signs" true. In "long s folds to s" the folded key supplies the fourth sign; were it unknown,
  // sensorNumber would stay 12 and the answer would be false. In "last repeated key counts" nox is
  // overwritten before the checks run. "empty object" gives false because the iOS field keeps its
  // default 0.
  const Case cases[] = {
      {"empty report", "", true},
      {"not json", "hello", true},
      {"two values", "{} {}", true},
      {"array", "[1,2]", true},
      {"string", R"("x")", true},
      {"bare null", "null", false},
      {"empty object", "{}", false},
      {"white space around", " \n{}\t", false},
      {"ios simulator", R"({"isIOSSimulator":1,"hardware":"qcom"})", true},
      {"ios device", R"({"isIOSSimulator":0,"hardware":"vbox86"})", false},
      {"ios other value", R"({"isIOSSimulator":2})", false},
      {"android keys without the ios key", R"({"hardware":"vbox86","model":"emulator"})", false},
      {"only the negative ios key", R"({"isIOSSimulator":-1})", true},
      {"real phone", RealPhone(), false},
      {"hardware vbox86", RealPhone(R"("hardware":"vbox86")"), true},
      {"hardware in capitals", RealPhone(R"("hardware":"VBOX86")"), true},
      {"hardware only contains the name", RealPhone(R"("hardware":"myvbox86x")"), false},
      {"hardware with dotted capital I", RealPhone(R"("hardware":"\u0130NTEL")"), true},
      {"flavor", RealPhone(R"("flavor":"SDK_GPHONE_x86")"), true},
      {"model", RealPhone(R"("model":"Android SDK built for x86_64")"), true},
      {"manufacturer", RealPhone(R"("manufacturer":"NetEase MuMu")"), true},
      {"board", RealPhone(R"("board":"goldfish_x86")"), true},
      {"platform", RealPhone(R"("platform":"android-x86")"), true},
      {"baseband", RealPhone(R"("baseBand":"v1.0.0.0-beta")"), true},
      {"empty baseband is one sign", RealPhone(R"("baseBand":"")"), false},
      {"four signs",
       RealPhone(R"("sensorNumber":7,"userAppNumber":5,)"
                 R"("supportCameraFlash":false,"hasLightSensor":false)"),
       true},
      {"three signs", RealPhone(R"("sensorNumber":7,"userAppNumber":5,"hasLightSensor":false)"),
       false},
      {"empty cgroup and three more",
       RealPhone(R"("cgroupResult":"","supportCamera":false,)"
                 R"("supportBluetooth":false,"sensorNumber":0)"),
       true},
      {"fractional number", RealPhone(R"("sensorNumber":7.5)"), true},
      {"integral written as a fraction", RealPhone(R"("sensorNumber":12.0)"), true},
      {"exponent", RealPhone(R"("sensorNumber":1e2)"), true},
      {"number as text", RealPhone(R"("sensorNumber":"12")"), true},
      {"beyond 64 bits", RealPhone(R"("userAppNumber":9223372036854775808)"), true},
      {"text as number", RealPhone(R"("model":5)"), true},
      {"bool as number", RealPhone(R"("supportCamera":1)"), true},
      {"object for a known key", RealPhone(R"("board":{"a":1})"), true},
      {"ios key wrong type", R"({"isIOSSimulator":"1"})", true},
      {"unknown keys of any type", RealPhone(R"("extra":[1,{"hardware":"vbox86"}],"n":1.5)"),
       false},
      {"null leaves the field", RealPhone(R"("hardware":null)"), false},
      {"keys without regard to case", RealPhone(R"("HARDWARE":"nox")"), true},
      {"long s folds to s",
       RealPhone(R"("\u017fensorNumber":1,"userAppNumber":1,)"
                 R"("hasLightSensor":false,"supportCamera":false)"),
       true},
      {"last repeated key counts", RealPhone(R"("hardware":"nox","hardware":"qcom")"), false},
      {"wrong type before a good value", RealPhone(R"("sensorNumber":"x","sensorNumber":12)"),
       true},
      {"payload key with base64", RealPhone(R"("RawPayload":"YWJj")"), false},
      {"payload key with bad base64", RealPhone(R"("rawpayload":"***")"), true},
      {"payload key not text", RealPhone(R"("RawPayload":[1,2])"), true},
      {"trailing comma", R"({"isIOSSimulator":0,})", true},
      {"invalid utf-8 text", RealPhone("\"model\":\"\xff\xfe\""), false},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Emulator(c.report), c.want) << c.report;
  }
}

TEST(IsEmulator, FillsTheRecord) {
  // The null follows "qcom" for the same key, so hardware must keep "qcom"; the escaped model must
  // arrive as UTF-8.
  DeviceInfo d = NewDeviceInfo(RealPhone(R"("hardware":null,"model":"\u5929")"));
  // Still empty, because NewDeviceInfo only stores the text and IsEmulator does the decoding.
  EXPECT_EQ(d.hardware, "");
  EXPECT_FALSE(d.IsEmulator());
  EXPECT_EQ(d.is_ios_simulator, -1);
  EXPECT_EQ(d.hardware, "qcom");
  EXPECT_EQ(d.model, "天");
  EXPECT_EQ(d.sensor_number, 12);
  EXPECT_TRUE(d.has_light_sensor);
  // Decode moves the payload out and back, so the text must still be there afterwards.
  EXPECT_EQ(d.raw_payload.front(), '{');

  // A report that is not JSON fills nothing.
  DeviceInfo bad = NewDeviceInfo(R"({"hardware":"qcom",)");
  // The parser has read hardware before it meets the cut-off end, but that value went into the
  // working copy, which is dropped.
  EXPECT_TRUE(bad.IsEmulator());
  EXPECT_EQ(bad.hardware, "");
}

// Sets the fields directly, as the checks read only their own field and need no Decode.
TEST(IsEmulator, PropertyChecks) {
  DeviceInfo d;
  EXPECT_EQ(d.CheckHardware(), DeviceResult::DeviceMaybeEmulator);
  d.hardware = "Android_X86";
  EXPECT_EQ(d.CheckHardware(), DeviceResult::DeviceIsEmulator);
  d.hardware = "exynos";
  EXPECT_EQ(d.CheckHardware(), DeviceResult::DeviceMaybeReal);
  d.manufacturer = "Genymotion";
  EXPECT_EQ(d.CheckManufacturer(), DeviceResult::DeviceIsEmulator);
  // U+0130 (two bytes) and U+212A (three) shrink to one letter each. The capital U+00C9 keeps its
  // case, since only letters with an ASCII lower case are folded, and the stray byte FF passes
  // through.
  EXPECT_EQ(LowerForMatch("A\xC4\xB0\xE2\x84\xAA\xC3\x89z\xff"), "aik\xC3\x89z\xff");
}

}  // namespace
}  // namespace mallsvc::util
