// Opening the service's MySQL pools from the configuration.
//
// The pool of prefix P is opened from the data source name under "P.dsn",
// with DATE/DATETIME/TIMESTAMP columns read as time values, and the fixed
// limits of `PoolLimits` (3 s idle, 30 s lifetime, 50 open connections).
// Opening connects nothing; a name that cannot be parsed stops start-up.
//
//   graph.AddProvider("DBReadOnlyZorvan", mysql_util::GetProvider("readonly_db_zorvan"));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/config.h"
#include "util/mysql_util/pool.h"

namespace mallsvc::util::mysql_util {

// Makes a pool when called.
using PoolProvider = std::function<std::shared_ptr<Pool>()>;

// `dsn` with the parameter "parseTime=true" added unless it already holds the
// text "?parseTime=true": after "?" when it has no parameters yet, else after "&".
std::string WithParseTime(std::string_view dsn);

// Opens the pool of `prefix` from "<prefix>.dsn" in `store`. A name that cannot
// be parsed (an empty one included) is a fatal start-up error:
// "fail to open db <prefix>, err: <parse error>" and exit status 2.
std::shared_ptr<Pool> OpenNew(const ConfigStore& store, std::string_view prefix);

// OpenNew with the data source name `dsn` in place of "<prefix>.dsn" of a store.
std::shared_ptr<Pool> OpenDsn(std::string_view prefix, std::string_view dsn);

// A provider that runs OpenDsn(prefix, dsn) when called.
PoolProvider GetProviderFor(std::string prefix, std::string dsn);

// A provider that runs OpenNew(store, prefix) when called; `store` must outlive it.
PoolProvider GetProviderNew(const ConfigStore& store, std::string prefix);

// GetProviderNew with the process-wide configuration store.
PoolProvider GetProvider(std::string prefix);

}  // namespace mallsvc::util::mysql_util
