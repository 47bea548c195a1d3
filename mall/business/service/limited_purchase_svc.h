// Limited-time purchase activities.
//
// Registered empty under its key; the object graph sets its links (the
// services refer to each other in cycles) before serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/service_fwd.h"
#include "orm/quelm/executor.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::service {

struct LimitedPurchaseSvc {
  static constexpr std::string_view kName = "LimitedPurchaseSvc";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;
  service::MallService* MallService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &LimitedPurchaseSvc::DBReadOnlyZorvan),
      util::obj_graph::Inject("RedisCache", &LimitedPurchaseSvc::RedisCache),
      util::obj_graph::Inject("MallService", &LimitedPurchaseSvc::MallService)};
};

}  // namespace mallsvc::business::service
