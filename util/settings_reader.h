// Reading the settings of a loaded ConfigStore, each key as its type.
//
// A key that is missing (in the file and the environment), or whose value
// is empty (""), gives its caller's default. A key that is present but does
// not read as its type is an error: the reader records it, naming the key,
// the value (quoted) and, for an environment override, the variable, and
// goes on, so that one start-up names every setting to fix. Secrets are read
// as Secret, which never fails, so no error ever quotes one. Types:
//
//   Text     any value, as its text (a TOML number in decimal)
//   Secret   the same, for a value that must never show
//   Whole    a whole number within a range: a TOML integer or its decimal
//            text ("-"? digits); "10s", "1.5", "64MiB", "+1", " 1" do not
//            read
//   Checked  a text that a given check accepts
//
// The reader also notes every key read, so that the keys of the file and the
// environment that nothing reads can be named (UnreadKeys).
//
//   util::SettingsReader in(util::Config());
//   std::optional<int64_t> db = in.Whole("redis_cache.db", {"a database number", 0, 15});
//   if (Error err = in.Done(); err) ...  // "redis_cache.db: \"x\" is not ..."
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/config.h"
#include "util/error.h"

namespace mallsvc::util {

// A whole-number type: what it is, in words, for the error text ("a whole
// number of seconds"), and the range of values that read.
struct WholeType {
  std::string_view what;
  int64_t min = 0;
  int64_t max = std::numeric_limits<int64_t>::max();
};

// Parses `text` as a whole number of `type`: "-"? followed by decimal digits,
// within int64 and [type.min, type.max]. Gives nullopt for anything else.
std::optional<int64_t> ParseWhole(std::string_view text, const WholeType& type);

// The line that names `value` of `key` as not being what it should:
//   <key>: "<value>" is not <what>
// followed, for an environment override, by
//   ; from the environment variable <KEY>
// What a value holds up to its last '@' (a user and password, as in
// "redis://u:pw@host") shows as "...@".
std::string ValueLine(std::string_view key, const ConfigStore::Value& value, std::string_view what);

// A key of a file or of the environment (ConfigStore::EnvironmentKeys) that
// no reader read, and the key read nearest to it: of the keys read with the
// same last part, the one whose table is nearest ("server.level":
// "logging.level"); without one, the nearest key ("server.idle_timout":
// "server.idle_timeout"). Nearest: the fewest characters to insert or
// delete, the first in byte order among equals.
struct UnreadKey {
  std::string key;
  std::string nearest;
  std::string variable;  // the environment variable that gives it; "" for the file
};

class SettingsReader {
 public:
  // `store` must outlive the reader.
  explicit SettingsReader(const ConfigStore& store) : store_(store) {}

  // The value of `key` as text; missing = "". Never an error.
  std::string Text(std::string_view key);
  // The same, for a key that holds a secret.
  std::string Secret(std::string_view key);

  // The value of `key` as a whole number of `type`; nullopt when missing, and
  // when it does not read (an error is then recorded, ValueLine):
  //   <key>: "<value>" is not <what> (<min> or more | <min> to <max>)
  std::optional<int64_t> Whole(std::string_view key, const WholeType& type);

  // The value of `key` when `check` accepts it (an error's text says why
  // not); missing = "" without a check. A refused value gives "" and records
  //   <key>: "<value>" is not <what> (<check's text>)
  std::string Checked(std::string_view key, std::string_view what,
                      const std::function<Error(std::string_view)>& check);

  // No error when every value read so far read as its type; else an error
  // whose text gives each one that did not, a line each, in reading order.
  Error Done() const;

  // The keys read so far (lower case).
  const std::set<std::string>& KeysRead() const { return read_; }

  // The keys of the store's document, then those of the environment, that
  // were not read so far, each in byte order, with the nearest key read (none
  // when nothing was read).
  std::vector<UnreadKey> UnreadKeys() const;

 private:
  ConfigStore::Value Find(std::string_view key);
  void Refuse(std::string_view key, const ConfigStore::Value& value, std::string_view why);

  const ConfigStore& store_;
  std::set<std::string> read_;  // lower case
  std::vector<std::string> errors_;
};

}  // namespace mallsvc::util
