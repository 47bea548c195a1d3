// Recommended commodities of the shelves.
//
// Registered empty under its key; the object graph sets its links (the
// services refer to each other in cycles) before serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/service_fwd.h"
#include "orm/quelm/executor.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

struct DataRecommendService {
  static constexpr std::string_view kName = "DataRecommendService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallService* MallService = nullptr;
  service::MallDiscountService* MallDiscountService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &DataRecommendService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallService", &DataRecommendService::MallService),
      util::obj_graph::Inject("MallDiscountService", &DataRecommendService::MallDiscountService)};
};

}  // namespace mallsvc::business::service
