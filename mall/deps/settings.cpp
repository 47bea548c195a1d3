/*
 * Reads the configuration into one Settings value, section by section, through a single
 * util::SettingsReader that gathers both the keys asked for and the values that do not parse. The
 * sections' own `Read` functions return no error; ReadSettings asks the reader for it once they
 * have all run. KeysOfSettings takes the same path over an empty store to learn the keys.
 */
#include "mall/deps/settings.h"

#include "util/redis_util/client.h"

namespace mallsvc::deps {

EnvSettings EnvSettings::Read(util::SettingsReader& in) { return {.env = in.Text("env.env")}; }

LoggingSettings LoggingSettings::Read(util::SettingsReader& in) {
  return {.level = in.Text("logging.level")};
}

// For "readonly_db_quava" the key read is "readonly_db_quava.dsn".
DbSettings DbSettings::Read(util::SettingsReader& in, std::string_view table) {
  return {.dsn = in.Secret(std::string(table) + ".dsn")};
}

RedisCacheSettings RedisCacheSettings::Read(util::SettingsReader& in) {
  RedisCacheSettings s;
  s.addr = in.Checked("redis_cache.addr", "a Redis address", util::redis_util::CheckAddr);
  // The range is 0 to 2147483647; when the reader gives no number, 0 is used.
  s.db = in.Whole("redis_cache.db", kDatabase).value_or(0);
  s.pw = in.Secret("redis_cache.pw");
  return s;
}

Result<Settings> ReadSettings(const util::ConfigStore& store) {
  util::SettingsReader in(store);
  return ReadSettings(in);
}

Result<Settings> ReadSettings(util::SettingsReader& in) {
  Settings s;
  // One line per section, in the byte order of the tables.
  s.auth = common::user::auth::AuthSettings::Read(in);
  s.env = EnvSettings::Read(in);
  s.image = business::service::ImageSettings::Read(in);
  s.logging = LoggingSettings::Read(in);
  s.master_db_quava = DbSettings::Read(in, "master_db_quava");
  s.master_db_zorvan = DbSettings::Read(in, "master_db_zorvan");
  s.nobility = common::nobility::NobilitySettings::Read(in);
  s.readonly_db_config = DbSettings::Read(in, "readonly_db_config");
  s.readonly_db_quava = DbSettings::Read(in, "readonly_db_quava");
  s.readonly_db_zorvan = DbSettings::Read(in, "readonly_db_zorvan");
  s.redis_cache = RedisCacheSettings::Read(in);
  s.server = server::ServerSettings::Read(in);
  // Asked last, so that one error covers the bad values of every section.
  if (Error err = in.Done(); err) return err;
  return s;
}

const std::set<std::string>& KeysOfSettings() {
  // Built once, on the first call, and never freed, so the returned reference stays valid until
  // the process ends.
  static const std::set<std::string>* const keys = [] {
    const util::ConfigStore empty;
    util::SettingsReader in(empty);
    (void)ReadSettings(in);  // an environment value may not read: only the keys count
    return new std::set<std::string>(in.KeysRead());
  }();
  return *keys;
}

}  // namespace mallsvc::deps
