// The Redis client of the service, made from the configuration.
#pragma once

#include <memory>

#include "util/redis_util/client.h"

namespace mallsvc::deps {

// A Redis client for `redis_cache.addr`, `redis_cache.pw` and `redis_cache.db`
// of the process configuration. Connects nothing: a wrong address or password
// shows as the error of the first command.
std::shared_ptr<util::redis_util::IClient> GetRedisCache();

}  // namespace mallsvc::deps
