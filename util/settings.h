// The settings of the process: every configuration key the service reads,
// read once at start-up into one immutable value.
//
// `ReadSettings` takes each key from a loaded store (an environment variable
// named like the key in capitals, when set and not empty, wins over the
// file, as for every store read); after that the values are plain fields and
// nothing reads the configuration by key again. Components that need a value
// receive the settings when the object graph is built:
//
//   std::shared_ptr<const util::Settings> settings = deps::LoadConfig();
//   settings->image.image_domain;   // "image.image_domain"
//
// Adding a key: a field in the section named like the key's table (a new
// section struct for a new table), and one line in ReadSettings
// (util/settings.cpp). Keep sections, fields and lines in the byte order of
// the keys, one field per line. Texts read as std::string (missing = ""),
// integers as int64_t (missing or not a number = 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/config.h"

namespace mallsvc::util {

struct Settings {
  struct Auth {
    std::string token_key;    // auth.token_key: secret key of the user token cipher
    std::string verify_salt;  // auth.verify_salt: secret salt of the token's verification code
  };
  struct Env {
    std::string env;  // env.env: "dev" adds troubleshooting metadata to built errors
  };
  struct Image {
    std::string image_domain;        // image.image_domain: base address of unstyled images
    std::string image_proxy_domain;  // image.image_proxy_domain: base address of styled images
  };
  struct Logging {
    std::string level;  // logging.level: "debug", "info", "warn" or "error"
  };
  struct Db {
    std::string dsn;  // <prefix>.dsn: MySQL data source name of the pool
  };
  struct Nobility {
    std::string icon_domain;  // nobility.icon_domain: scheme and host of the badge images
  };
  struct RedisCache {
    std::string addr;  // redis_cache.addr: "host:port"
    std::string pw;    // redis_cache.pw: empty = no authentication
    int64_t db = 0;    // redis_cache.db
  };
  struct Server {
    std::string addr;                // server.addr: listen address "host:port"
    int64_t max_request_memory = 0;  // server.max_request_memory: bytes requests may hold together
    // 0 or less: the server's default for each of these.
    int64_t idle_timeout = 0;    // server.idle_timeout: seconds a keep-alive connection idles
    int64_t max_queue_wait = 0;  // server.max_queue_wait: seconds a request waits for a thread
    int64_t max_running_requests = 0;  // server.max_running_requests: requests running at once
    int64_t read_header_timeout = 0;   // server.read_header_timeout: seconds for a request head
  };

  Auth auth;
  Env env;
  Image image;
  Logging logging;
  Db master_db_quava;
  Db master_db_zorvan;
  Nobility nobility;
  Db readonly_db_config;
  Db readonly_db_quava;
  Db readonly_db_zorvan;
  RedisCache redis_cache;
  Server server;
  // New sections go here, in the byte order of their keys.
};

// Every key of Settings read from `store` (environment overrides applied).
Settings ReadSettings(const ConfigStore& store);

// Settings with every text empty and every number 0: what an empty
// configuration gives. Shared; never null.
const std::shared_ptr<const Settings>& EmptySettings();

}  // namespace mallsvc::util
