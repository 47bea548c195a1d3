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
// `Read(store)` that takes each key from a loaded store (an environment
// variable named like the key in capitals, when set and not empty, wins over
// the file); after that the values are plain fields and nothing reads the
// configuration by key again:
//
//   std::shared_ptr<const deps::Settings> settings = deps::LoadConfig();
//   settings->image.image_domain;   // "image.image_domain"
//
// Adding a key: a field in its package's section and a line in that
// section's `Read`, both in the byte order of the keys; texts read as
// std::string (missing = ""), integers as int64_t (missing or not a number
// = 0). The key goes into config/mall.toml.in too (a test checks). A new
// table: a section in the lowest package that uses it (its `Read` beside
// it), a member below and a line in ReadSettings (settings.cpp), in the byte
// order of the tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/nobility/settings.h"
#include "common/user/auth/settings.h"
#include "mall/business/service/image_url.h"
#include "mall/server/settings.h"
#include "util/config.h"

namespace mallsvc::deps {

// `env`: the environment the error builders run in.
struct EnvSettings {
  std::string env;  // env.env: "dev" adds troubleshooting metadata to built errors

  static EnvSettings Read(const util::ConfigStore& store);
};

// `logging`: the log threshold.
struct LoggingSettings {
  std::string level;  // logging.level: "debug", "info", "warn" or "error"

  static LoggingSettings Read(const util::ConfigStore& store);
};

// One MySQL pool's section.
struct DbSettings {
  std::string dsn;  // <table>.dsn: MySQL data source name of the pool

  // The keys of the table `table` ("readonly_db_zorvan").
  static DbSettings Read(const util::ConfigStore& store, std::string_view table);
};

// `redis_cache`: the Redis server of the cache client.
struct RedisCacheSettings {
  std::string addr;  // redis_cache.addr: "host:port"
  std::string pw;    // redis_cache.pw: empty = no authentication
  int64_t db = 0;    // redis_cache.db

  static RedisCacheSettings Read(const util::ConfigStore& store);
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

// Every section of Settings read from `store` (environment overrides applied).
Settings ReadSettings(const util::ConfigStore& store);

}  // namespace mallsvc::deps
