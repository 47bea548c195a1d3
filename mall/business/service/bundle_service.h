// Bundles and their checks.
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

struct BundleService {
  static constexpr std::string_view kName = "BundleService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallService* MallService = nullptr;
  service::MallBuyService* MallBuyService = nullptr;
  service::MallModel* MallModel = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &BundleService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallService", &BundleService::MallService),
      util::obj_graph::Inject("MallBuyService", &BundleService::MallBuyService),
      util::obj_graph::Inject("MallModel", &BundleService::MallModel),
      util::obj_graph::Inject("RedisCache", &BundleService::RedisCache)};
};

}  // namespace mallsvc::business::service
