// The process-wide configuration store.
//
// Filled once at start-up from a TOML document, then only read. Keys are
// dotted paths ("redis_cache.addr"), compared without regard to letter case.
// Every read first looks at the environment: a variable named like the key in
// capitals ("REDIS_CACHE.ADDR"; only so: "redis_cache.addr" is not read),
// when set and not empty, wins over the file.
// An empty value, in the file or the environment, is as if the key were
// missing: its reader's default applies.
// The service reads it once, at start-up, through a SettingsReader
// (util/settings_reader.h, which reads each key as its type) into the settings
// sections of its packages, gathered in deps::Settings (mall/deps/settings.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mallsvc::util {

class ConfigStore {
 public:
  // Parses `toml_text`; on failure gives an error that names the line and
  // what is wrong, and the store is unchanged:
  //   While parsing config: line 4: Error while parsing string: encountered end-of-file
  // It never quotes nor measures the text of a line, which may hold a
  // secret: the parser's description is given only when it quotes nothing
  // of the file, else the kind of thing it was parsing:
  //   While parsing config: line 2: Error while parsing boolean; what the
  //   parser saw is left out, as it may be a secret
  Error LoadToml(std::string_view toml_text);

  // A key's value and where it comes from.
  struct Value {
    enum class From { kNowhere, kFile, kEnvironment };
    std::string text;  // numbers in decimal; "" when from nowhere (never else)
    From from = From::kNowhere;
  };
  Value Find(std::string_view key) const;

  // The value as text: numbers in decimal, missing key = "".
  std::string GetString(std::string_view key) const { return Find(key).text; }

  // True when the loaded document gives `key` (the environment aside), be its
  // value empty.
  bool Has(std::string_view key) const;
  // Every key the loaded document gives, in lower case and byte order.
  std::vector<std::string> Keys() const;
  // Every key that the environment gives, in lower case and byte order: one
  // per variable that is not empty and is named as an override is (a dotted
  // key in capitals: parts of A-Z, 0-9, '_' and '-' joined by points, as
  // "SERVER.IDLE_TIMEOUT"), be it a key that is read or not. Other
  // variables ("PATH", "MALL_RUN_DIR") are none of the store's.
  static std::vector<std::string> EnvironmentKeys();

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
