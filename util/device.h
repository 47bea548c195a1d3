// The device report that clients send, and the emulator heuristic.
//
// Clients describe their device in a small JSON object (the query parameter
// "emulatorInfo"); `IsEmulator` decides whether it is an emulator or a
// simulator rather than a real phone. Every report gives an answer: one that
// does not decode counts as an emulator.
//
//   bool simulator = NewDeviceInfo(query_value).IsEmulator();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mallsvc::util {

// The answer of one property check.
enum class DeviceResult : int8_t {
  DeviceMaybeEmulator = 0,  // the property is missing: a suspect sign
  DeviceIsEmulator = 1,     // the property names an emulator
  DeviceMaybeReal = 2,      // present, names no emulator
};

class DeviceInfo {
 public:
  // The report as received; every other field zero, empty or false.
  std::string raw_payload;
  int64_t is_ios_simulator = 0;  // iOS: 1 simulator, 0 device; negative: run the Android checks
  std::string hardware;
  std::string flavor;
  std::string model;
  std::string manufacturer;
  std::string board;
  std::string platform;
  std::string base_band;
  std::string cgroup_result;  // only emptiness counts
  int64_t sensor_number = 0;
  int64_t user_app_number = 0;
  bool support_camera_flash = false;
  bool support_camera = false;
  bool support_bluetooth = false;
  bool has_light_sensor = false;

  // True for an emulator or simulator. Fills the fields from `raw_payload`
  // first (JSON keys matched without regard to letter case; null leaves a
  // field unchanged; of a repeated key the last counts). A report that is not
  // one JSON object, or holds a value of the wrong type for a known key
  // (integers must be integral numbers), is an emulator. Never throws.
  bool IsEmulator();

  // The seven property checks, in order: hardware, flavour, model,
  // manufacturer, board, platform, baseband.
  DeviceResult CheckHardware() const;
  DeviceResult CheckFlavor() const;
  DeviceResult CheckModel() const;
  DeviceResult CheckManufacturer() const;
  DeviceResult CheckBoard() const;
  DeviceResult CheckPlatform() const;
  DeviceResult CheckBaseBand() const;

  // Decodes `raw_payload` into the fields; false when it does not decode
  // (fields that decoded before a wrong-typed value are kept).
  bool Decode();
};

// A report holding `payload`, not yet decoded.
DeviceInfo NewDeviceInfo(std::string_view payload);

// `s` lower-cased as far as matching against ASCII words needs: ASCII
// letters, and the two non-ASCII letters whose lower case is ASCII
// (U+0130 to "i", U+212A KELVIN SIGN to "k"); other characters unchanged.
std::string LowerForMatch(std::string_view s);

}  // namespace mallsvc::util
