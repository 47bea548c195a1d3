// The settings of the process: every configuration key the service reads,
// read once at start-up into one immutable value that the object graph hands
// out, section by section, to the components that need them.
//
// Each package owns the section of the keys it uses, beside its code:
//
//   auth        common/user/auth/settings.h   the token secrets
//   nobility    common/nobility/settings.h    the badge images' domain
//   image       mall/business/service/image_url.h  the images' base addresses
//   server      mall/server/settings.h        listen address and limits
//   env, logging, the pools' `*.dsn` and redis_cache: below, used here.
//
// A section is a struct with one field per key, one per line, and a static
// `Read(in)` that takes each key, as its type, through a util::SettingsReader
// over the loaded store (an environment variable named like the key in
// capitals, when set and not empty, wins over the file; a key missing or
// empty, "", takes its default); after that the values are plain fields and
// nothing reads the configuration by key again:
//
//   std::shared_ptr<const deps::Settings> settings = deps::LoadConfig();
//   settings->image.image_domain;   // "image.image_domain"
//
// The keys and their types (util/settings_reader.h): texts, any value
// (env.env, image.*, logging.level, nobility.icon_domain); secrets, any value
// never shown (auth.*, redis_cache.pw, the pools' `*.dsn`, which the pools
// parse when they are made); addresses (server.addr, redis_cache.addr);
// whole numbers (redis_cache.db, and server's limits, the rows of
// mall/server/server_keys.h). A value present that does not read as its
// type stops start-up (LoadConfig), naming the key. ReadSettings reads every
// key whatever the values, so that a reader over an empty store learns the
// keys (KeysOfSettings).
//
// Adding a key: a field in its package's section and a line in that
// section's `Read`, both in the byte order of the keys, read as its type
// (missing = "" for a text, Secret for a secret; a number's default is the
// section's); a limit of the server is a row of mall/server/server_keys.h
// instead, naming the member it sets. The key goes into
// config/mall.toml.in too, in the order its header states (tests check
// both). A new table: a section in the
// lowest package that uses it (its `Read` beside it), a member below and a
// line in ReadSettings (settings.cpp), in the byte order of the tables.
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "common/nobility/settings.h"
#include "common/user/auth/settings.h"
#include "mall/business/service/image_url.h"
#include "mall/server/settings.h"
#include "util/config.h"
#include "util/error.h"
#include "util/settings_reader.h"

namespace mallsvc::deps {

// `env`: the environment the error builders run in.
struct EnvSettings {
  std::string env;  // env.env: "dev" adds troubleshooting metadata to built errors

  static EnvSettings Read(util::SettingsReader& in);
};

// `logging`: the log threshold.
struct LoggingSettings {
  // logging.level: "debug", "info", "warn" or "error", compared exactly; any
  // other value is "debug" (LoadConfigFrom warns of one that is not "").
  std::string level;

  static LoggingSettings Read(util::SettingsReader& in);
};

// One MySQL pool's section.
struct DbSettings {
  std::string dsn;  // <table>.dsn: MySQL data source name of the pool

  // The keys of the table `table` ("readonly_db_zorvan").
  static DbSettings Read(util::SettingsReader& in, std::string_view table);
};

// `redis_cache`: the Redis server of the cache client.
struct RedisCacheSettings {
  // redis_cache.addr: "host:port" or a socket's path; missing or "" =
  // localhost:6379.
  std::string addr;
  std::string pw;    // redis_cache.pw: empty = no authentication
  int64_t db = 0;    // redis_cache.db: database number

  static constexpr util::WholeType kDatabase = {
      .what = "a database number", .min = 0, .max = std::numeric_limits<int32_t>::max()};

  static RedisCacheSettings Read(util::SettingsReader& in);
};

struct Settings {
  common::user::auth::AuthSettings auth;
  EnvSettings env;
  business::service::ImageSettings image;
  LoggingSettings logging;
  DbSettings master_db_quava;
  DbSettings master_db_zorvan;
  common::nobility::NobilitySettings nobility;
  DbSettings readonly_db_config;
  DbSettings readonly_db_quava;
  DbSettings readonly_db_zorvan;
  RedisCacheSettings redis_cache;
  server::ServerSettings server;
  // New sections go here, in the byte order of their tables.
};

// Every section of Settings read from `store` (environment overrides
// applied). Gives the error of util::SettingsReader::Done when a value does
// not read as its type: a line per key, "<key>: \"<value>\" is not ...".
Result<Settings> ReadSettings(const util::ConfigStore& store);
// The same through `in`, which then knows every key read (its UnreadKeys
// are the keys of the file that nothing reads).
Result<Settings> ReadSettings(util::SettingsReader& in);

// The keys that ReadSettings reads (lower case).
const std::set<std::string>& KeysOfSettings();

}  // namespace mallsvc::deps
