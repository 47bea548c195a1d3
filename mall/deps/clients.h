// The Redis client of the service, made from the settings.
#pragma once

#include <memory>

#include "util/redis_util/client.h"
#include "util/settings.h"

namespace mallsvc::deps {

// A Redis client for `redis_cache.addr`, `redis_cache.pw` and `redis_cache.db`
// of `settings`. Connects nothing: a wrong address or password shows as the
// error of the first command.
std::shared_ptr<util::redis_util::IClient> GetRedisCache(const util::Settings& settings);

}  // namespace mallsvc::deps
