// Group-purchase offers and orders.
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

struct MallGroupPurchaseService {
  static constexpr std::string_view kName = "MallGroupPurchaseService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBMasterZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyConfig = nullptr;
  service::MallService* MallService = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallGroupPurchaseService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBMasterZorvan", &MallGroupPurchaseService::DBMasterZorvan),
      util::obj_graph::Inject("DBReadOnlyConfig", &MallGroupPurchaseService::DBReadOnlyConfig),
      util::obj_graph::Inject("MallService", &MallGroupPurchaseService::MallService),
      util::obj_graph::Inject("RedisCache", &MallGroupPurchaseService::RedisCache)};
};

}  // namespace mallsvc::business::service
