/*
 * Copies each configuration key from a loaded store into its field of a plain Settings value, by
 * its full dotted name spelled out as a string, and keeps one shared Settings with nothing filled
 * in.
 */
#include "util/settings.h"

namespace mallsvc::util {

Settings ReadSettings(const ConfigStore& store) {
  Settings s;
  // One line per key, in the byte order of the keys.
  s.auth.token_key = store.GetString("auth.token_key");
  s.auth.verify_salt = store.GetString("auth.verify_salt");
  s.env.env = store.GetString("env.env");
  s.image.image_domain = store.GetString("image.image_domain");
  s.image.image_proxy_domain = store.GetString("image.image_proxy_domain");
  s.logging.level = store.GetString("logging.level");
  s.master_db_quava.dsn = store.GetString("master_db_quava.dsn");
  s.master_db_zorvan.dsn = store.GetString("master_db_zorvan.dsn");
  s.nobility.icon_domain = store.GetString("nobility.icon_domain");
  s.readonly_db_config.dsn = store.GetString("readonly_db_config.dsn");
  s.readonly_db_quava.dsn = store.GetString("readonly_db_quava.dsn");
  s.readonly_db_zorvan.dsn = store.GetString("readonly_db_zorvan.dsn");
  s.redis_cache.addr = store.GetString("redis_cache.addr");
  // A missing key and a stored 0 both arrive as 0 here, so the two cannot be told apart
  // afterwards.
  s.redis_cache.db = store.GetInt("redis_cache.db");
  s.redis_cache.pw = store.GetString("redis_cache.pw");
  s.server.addr = store.GetString("server.addr");
  s.server.idle_timeout = store.GetInt("server.idle_timeout");
  s.server.max_queue_wait = store.GetInt("server.max_queue_wait");
  s.server.max_request_memory = store.GetInt("server.max_request_memory");
  s.server.max_running_requests = store.GetInt("server.max_running_requests");
  s.server.read_header_timeout = store.GetInt("server.read_header_timeout");
  return s;
}

const std::shared_ptr<const Settings>& EmptySettings() {
  // Built on the first call, once even if threads race, and never deleted, so the reference stays
  // valid for code that runs while the process exits.
  static const auto* empty = new std::shared_ptr<const Settings>(std::make_shared<Settings>());
  return *empty;
}

}  // namespace mallsvc::util
