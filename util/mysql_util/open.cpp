/*
 * Turns a configured data source name into a pool by forcing time parsing on, opening it and
 * ending the process if the name does not parse, either at once or later through a provider.
 */
#include "util/mysql_util/open.h"

#include <fmt/format.h>

#include "util/fatal.h"

namespace mallsvc::util::mysql_util {

std::string WithParseTime(std::string_view dsn) {
  std::string out(dsn);
  // Looks only for the "?" form. A name with "&parseTime=true" gets a second copy, which is
  // harmless because the later parameter wins.
  if (out.find("?parseTime=true") != std::string::npos) return out;
  // A name that already has parameters gets "&": a second "?" would break it.
  out += out.find('?') == std::string::npos ? "?parseTime=true" : "&parseTime=true";
  return out;
}

std::shared_ptr<Pool> OpenNew(const ConfigStore& store, std::string_view prefix) {
  return OpenDsn(prefix, store.GetString(std::string(prefix) + ".dsn"));
}

std::shared_ptr<Pool> OpenDsn(std::string_view prefix, std::string_view configured) {
  std::string dsn = WithParseTime(configured);
  Result<std::shared_ptr<Pool>> pool = OpenPool(dsn);
  if (!pool.ok()) {
    // The parse error never quotes the name, which holds the password.
    FatalStartup(fmt::format("fail to open db {}, err: {}", prefix, pool.error().Text()));
  }
  return std::move(pool).value();
}

PoolProvider GetProviderFor(std::string prefix, std::string dsn) {
  // Nothing is cached: every call of the provider opens another pool.
  return [prefix = std::move(prefix), dsn = std::move(dsn)] { return OpenDsn(prefix, dsn); };
}

PoolProvider GetProviderNew(const ConfigStore& store, std::string prefix) {
  return [&store, prefix = std::move(prefix)] { return OpenNew(store, prefix); };
}

PoolProvider GetProvider(std::string prefix) { return GetProviderNew(Config(), std::move(prefix)); }

}  // namespace mallsvc::util::mysql_util
