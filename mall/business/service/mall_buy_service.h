// Buying details of one commodity.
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

struct MallBuyService {
  static constexpr std::string_view kName = "MallBuyService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyQuava = nullptr;
  service::MallModel* MallModel = nullptr;
  service::BundleService* BundleService = nullptr;
  service::LimitedPurchaseSvc* LimitedPurchaseSvc = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;
  service::MallDiscountService* MallDiscountService = nullptr;
  service::MallService* MallService = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;
  service::ChipService* ChipService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallBuyService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBReadOnlyQuava", &MallBuyService::DBReadOnlyQuava),
      util::obj_graph::Inject("MallModel", &MallBuyService::MallModel),
      util::obj_graph::Inject("BundleService", &MallBuyService::BundleService),
      util::obj_graph::Inject("LimitedPurchaseSvc", &MallBuyService::LimitedPurchaseSvc),
      util::obj_graph::Inject("RedisCache", &MallBuyService::RedisCache),
      util::obj_graph::Inject("MallDiscountService", &MallBuyService::MallDiscountService),
      util::obj_graph::Inject("MallService", &MallBuyService::MallService),
      util::obj_graph::Inject("MallGroupPurchaseService",
                              &MallBuyService::MallGroupPurchaseService),
      util::obj_graph::Inject("ChipService", &MallBuyService::ChipService)};
};

}  // namespace mallsvc::business::service
