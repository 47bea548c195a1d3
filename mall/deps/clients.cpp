#include "mall/deps/clients.h"

namespace mallsvc::deps {

std::shared_ptr<util::redis_util::IClient> GetRedisCache(const util::Settings& settings) {
  return util::redis_util::NewClient(settings.redis_cache.addr, settings.redis_cache.pw,
                                     settings.redis_cache.db);
}

}  // namespace mallsvc::deps
