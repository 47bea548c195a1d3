#include "mall/deps/clients.h"

#include "util/config.h"

namespace mallsvc::deps {

std::shared_ptr<util::redis_util::IClient> GetRedisCache() {
  const util::ConfigStore& cfg = util::Config();
  return util::redis_util::NewClient(cfg.GetString("redis_cache.addr"),
                                     cfg.GetString("redis_cache.pw"), cfg.GetInt("redis_cache.db"));
}

}  // namespace mallsvc::deps
