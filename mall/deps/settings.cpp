#include "mall/deps/settings.h"

namespace mallsvc::deps {

EnvSettings EnvSettings::Read(const util::ConfigStore& store) {
  return {.env = store.GetString("env.env")};
}

LoggingSettings LoggingSettings::Read(const util::ConfigStore& store) {
  return {.level = store.GetString("logging.level")};
}

DbSettings DbSettings::Read(const util::ConfigStore& store, std::string_view table) {
  return {.dsn = store.GetString(std::string(table) + ".dsn")};
}

RedisCacheSettings RedisCacheSettings::Read(const util::ConfigStore& store) {
  RedisCacheSettings s;
  s.addr = store.GetString("redis_cache.addr");
  s.db = store.GetInt("redis_cache.db");
  s.pw = store.GetString("redis_cache.pw");
  return s;
}

Settings ReadSettings(const util::ConfigStore& store) {
  Settings s;
  // One line per section, in the byte order of the tables.
  s.auth = common::user::auth::AuthSettings::Read(store);
  s.env = EnvSettings::Read(store);
  s.image = business::service::ImageSettings::Read(store);
  s.logging = LoggingSettings::Read(store);
  s.master_db_quava = DbSettings::Read(store, "master_db_quava");
  s.master_db_zorvan = DbSettings::Read(store, "master_db_zorvan");
  s.nobility = common::nobility::NobilitySettings::Read(store);
  s.readonly_db_config = DbSettings::Read(store, "readonly_db_config");
  s.readonly_db_quava = DbSettings::Read(store, "readonly_db_quava");
  s.readonly_db_zorvan = DbSettings::Read(store, "readonly_db_zorvan");
  s.redis_cache = RedisCacheSettings::Read(store);
  s.server = server::ServerSettings::Read(store);
  return s;
}

}  // namespace mallsvc::deps
