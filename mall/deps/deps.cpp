/*
 * Assembles the component graph of the mall service: it registers a value, a provider or a ready
 * object under each key and returns the graph unpopulated. Providers run only when the graph is
 * populated, after this function has returned, so what they need is captured by value. Database
 * and Redis handles are stacked in layers, with the driver innermost, the optional wrapper around
 * it and the per-call memo outermost. The API handlers, services and server object are constructed
 * here at once, but their links are filled in on population.
 */
#include "mall/deps/deps.h"

#include <memory>

#include "common/user/auth/user_req_auth.h"
#include "mall/business/mall/api_check_bundle_data.h"
#include "mall/business/mall/api_check_group_order.h"
#include "mall/business/mall/api_get_buying.h"
#include "mall/business/mall/api_get_data.h"
#include "mall/business/mall/api_get_data_content.h"
#include "mall/business/mall/api_get_list.h"
#include "mall/business/service/bundle_service.h"
#include "mall/business/service/chip_service.h"
#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "mall/deps/auth.h"
#include "mall/deps/clients.h"
#include "mall/server/mall_server.h"
#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/memo_executor.h"
#include "util/context.h"
#include "util/mysql_util/open.h"
#include "util/redis_util/memo_client.h"

namespace mallsvc::deps {

// `settings` is dereferenced right away and must not be null; `wrap` may hold empty functions.
util::obj_graph::ProviderGraph CreateProviderGraph(std::shared_ptr<const Settings> settings,
                                                   ClientWrappers wrap) {
  namespace api = business::api;
  namespace service = business::service;
  using orm::quelm::ContextExecutor;
  using util::mysql_util::GetProviderFor;
  // The handle of pool `key` over a pool from `open_pool`, through `wrap.db`,
  // answering a call's repeated reads from the call's memo.
  auto db = [&wrap](const char* key, util::mysql_util::PoolProvider open_pool) {
    // One executor provider is made per key and copied into the closure below, so each handle
    // keeps to the pool provider of its own key.
    orm::drivers::ExecutorProvider made = orm::drivers::ExecutorOver(std::move(open_pool));
    // `db` refers to `wrap` only while this function runs; the closure outlives it and therefore
    // copies the key and `wrap.db`.
    return [key = std::string(key), made, w = wrap.db]() -> std::shared_ptr<ContextExecutor> {
      // The wrapper sits under the memo, so it sees only the statements the memo passes on. An
      // empty `w` is tested first, because calling an empty std::function throws.
      return std::make_shared<orm::quelm::MemoExecutor>(key, w ? w(key, made()) : made());
    };
  };

  util::obj_graph::ProviderGraph graph = util::obj_graph::NewProviderGraph();
  graph.AddValue("Ctx", Context::Background())
      .AddProvider("DBReadOnlyZorvan",
                   db("DBReadOnlyZorvan",
                      GetProviderFor("readonly_db_zorvan", settings->readonly_db_zorvan.dsn)))
      .AddProvider(
          "DBMasterZorvan",
          db("DBMasterZorvan", GetProviderFor("master_db_zorvan", settings->master_db_zorvan.dsn)))
      .AddProvider("DBReadOnlyQuava",
                   db("DBReadOnlyQuava",
                      GetProviderFor("readonly_db_quava", settings->readonly_db_quava.dsn)))
      .AddProvider(
          "DBMasterQuava",
          db("DBMasterQuava", GetProviderFor("master_db_quava", settings->master_db_quava.dsn)))
      .AddProvider("DBReadOnlyConfig",
                   db("DBReadOnlyConfig",
                      GetProviderFor("readonly_db_config", settings->readonly_db_config.dsn)))
      .AddProvider("RedisCache",
                   [settings, w = wrap.redis] {
                     // Capturing the shared pointer keeps the settings alive until this runs.
                     std::shared_ptr<util::redis_util::IClient> made =
                         GetRedisCache(settings->redis_cache);
                     // Only one branch of the conditional runs, so `made` is moved once. The outer
                     // conversion makes the lambda return the interface type, under which the
                     // client is looked up.
                     return std::shared_ptr<util::redis_util::IClient>(
                         std::make_shared<util::redis_util::MemoClient>(w ? w(std::move(made))
                                                                          : std::move(made)));
                   })
      .AddProvider([settings] { return GetUserReqAuth(settings->auth); })
      .Add(std::make_shared<api::APIGetDataContent>())
      .Add(std::make_shared<api::APIGetData>())
      .Add(std::make_shared<api::APIGetList>())
      .Add(std::make_shared<api::APIGetBuying>())
      .Add(std::make_shared<api::APICheckBundleData>())
      .Add(std::make_shared<api::APICheckGroupOrder>())
      .Add(std::make_shared<service::MallService>())
      .Add(std::make_shared<service::MallBuyService>(settings->nobility))
      .Add(std::make_shared<service::MallModel>(settings->image))
      .Add(std::make_shared<service::BundleService>())
      .Add(std::make_shared<service::LimitedPurchaseSvc>())
      .Add(std::make_shared<service::MallDiscountService>())
      .Add(std::make_shared<service::DataRecommendService>())
      .Add(std::make_shared<service::MallGroupPurchaseService>())
      .Add(std::make_shared<service::ChipService>())
      .Add(std::make_shared<server::MallServerImpl>(settings->server));
  return graph;
}

}  // namespace mallsvc::deps
