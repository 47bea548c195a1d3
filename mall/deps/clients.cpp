/*
 * Turns the address, password and database number of the settings into a shared client.
 */
#include "mall/deps/clients.h"

namespace mallsvc::deps {

std::shared_ptr<util::redis_util::IClient> GetRedisCache(const RedisCacheSettings& redis_cache) {
  return util::redis_util::NewClient(redis_cache.addr, redis_cache.pw, redis_cache.db);
}

}  // namespace mallsvc::deps
