// Recommendations' and activities' discounts.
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

struct MallDiscountService {
  static constexpr std::string_view kName = "MallDiscountService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyConfig = nullptr;
  service::MallService* MallService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallDiscountService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBReadOnlyConfig", &MallDiscountService::DBReadOnlyConfig),
      util::obj_graph::Inject("MallService", &MallDiscountService::MallService)};
};

}  // namespace mallsvc::business::service
