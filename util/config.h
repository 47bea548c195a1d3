// The process-wide configuration store.
//
// Filled once at start-up from a TOML document, then only read. Keys are
// dotted paths ("redis_cache.addr"), compared without regard to letter case.
// Every read first looks at the environment: a variable named like the key in
// capitals ("REDIS_CACHE.ADDR"), when set and not empty, wins over the file.
// The service reads it once, at start-up, through a SettingsReader
// (util/settings_reader.h, which reads each key as its type) into the settings
// sections of its packages, gathered in deps::Settings (mall/deps/settings.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::util {

class ConfigStore {
 public:
  // Parses `toml_text`; on failure gives an error whose text begins
  // "While parsing config: ". The store is unchanged on failure.
  Error LoadToml(std::string_view toml_text);

  // A key's value and where it comes from.
  struct Value {
    enum class From { kNowhere, kFile, kEnvironment };
    std::string text;  // numbers in decimal; "" when from nowhere
    From from = From::kNowhere;
  };
  Value Find(std::string_view key) const;

  // The value as text: numbers in decimal, missing key = "".
  std::string GetString(std::string_view key) const { return Find(key).text; }

  // True when the loaded document gives `key` (the environment aside).
  bool Has(std::string_view key) const;

  // Replaces the whole store with flat key/value texts (tests).
  void SetForTest(std::map<std::string, std::string> values);
  // From now on adds every key read (lower case) to `*keys`, which must
  // outlive the store; null stops it (tests).
  void LogReadsForTest(std::set<std::string>* keys) { read_log_ = keys; }

 private:
  std::map<std::string, std::string> values_;  // lower-cased dotted key -> text
  std::set<std::string>* read_log_ = nullptr;
};

// The one store of the process.
ConfigStore& Config();

}  // namespace mallsvc::util
