// Chips and chip combinations.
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

struct ChipService {
  static constexpr std::string_view kName = "ChipService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallModel* MallModel = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &ChipService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallModel", &ChipService::MallModel)};
};

}  // namespace mallsvc::business::service
