// Loading of the configuration file at start-up.
//
// The file has the base name "mall" and lives in the working directory. It
// is searched with the extensions json, toml, yaml, yml, properties, props,
// prop, hcl, tfvars, dotenv, env and ini in this order, then without one;
// the first regular file found is read as TOML whatever its extension. After
// loading, `logging.level` sets the log threshold.
#pragma once

#include <filesystem>
#include <memory>

#include "mall/deps/settings.h"
#include "util/config.h"
#include "util/error.h"

namespace mallsvc::deps {

// Loads the configuration of the working directory into util::Config(), sets
// the log threshold and the environment of the error builders, and gives the
// settings read from it (environment overrides applied now; nothing reads the
// configuration by key afterwards; ReadLoadedSettings). Ends the process with
// status 2 (text "LoadConfig: ..." and a stack trace) when the working
// directory is unknown, the file is missing, unreadable or not valid TOML, or
// a value given does not read as its key's type (ReadSettings: a line per
// such key).
std::shared_ptr<const Settings> LoadConfig();

// Loads the "mall" file of `dir` into `store` and sets the log threshold from
// its `logging.level`; a level that is none of the four words (and not "")
// sets debug and logs a WARN line:
//   LoadConfig: logging.level: "INFO" is not one of "debug", "info", "warn"
//   and "error" (letter case counts), so the level is debug
// Gives an error whose text begins "LoadConfig: " when no file is found (the
// text names "mall" and `dir`), it cannot be read, or it is not valid TOML
// ("LoadConfig: While parsing config: line N: ...", which never quotes a
// line); `store` and the threshold are then unchanged.
Error LoadConfigFrom(const std::filesystem::path& dir, util::ConfigStore& store);

// ReadSettings of `store`, and a WARN line for each key of its file or of the
// environment (util::ConfigStore::EnvironmentKeys) that no setting reads,
// with the nearest key that one does:
//   LoadConfig: unknown key "server.idle_timout" ignored; the nearest known
//   key: server.idle_timeout
//   LoadConfig: unknown key "server.idle_timout" ignored; the nearest known
//   key: server.idle_timeout; from the environment variable SERVER.IDLE_TIMOUT
Result<Settings> ReadLoadedSettings(const util::ConfigStore& store);

}  // namespace mallsvc::deps
