// The Redis client of the service, made from its section of the settings.
#pragma once

#include <memory>

#include "mall/deps/settings.h"
#include "util/redis_util/client.h"

namespace mallsvc::deps {

// A Redis client for `redis_cache.addr`, `redis_cache.pw` and `redis_cache.db`
// of `redis_cache`. Connects nothing: a wrong address or password shows as the
// error of the first command.
std::shared_ptr<util::redis_util::IClient> GetRedisCache(const RedisCacheSettings& redis_cache);

}  // namespace mallsvc::deps
