// Tabs, types and list formatting of the mall.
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

struct MallService {
  static constexpr std::string_view kName = "MallService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallModel* MallModel = nullptr;
  service::BundleService* BundleService = nullptr;
  service::LimitedPurchaseSvc* LimitedPurchaseSvc = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;
  service::MallDiscountService* MallDiscountService = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;
  service::ChipService* ChipService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallModel", &MallService::MallModel),
      util::obj_graph::Inject("BundleService", &MallService::BundleService),
      util::obj_graph::Inject("LimitedPurchaseSvc", &MallService::LimitedPurchaseSvc),
      util::obj_graph::Inject("RedisCache", &MallService::RedisCache),
      util::obj_graph::Inject("MallDiscountService", &MallService::MallDiscountService),
      util::obj_graph::Inject("MallGroupPurchaseService", &MallService::MallGroupPurchaseService),
      util::obj_graph::Inject("ChipService", &MallService::ChipService)};
};

}  // namespace mallsvc::business::service
