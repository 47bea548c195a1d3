// The handler of the CheckGroupOrder call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::api {

struct APICheckGroupOrder {
  static constexpr std::string_view kName = "APICheckGroupOrder";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallGroupPurchaseService* MallGroupPurchaseService = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APICheckGroupOrder::DBReadOnlyZorvan),
      util::obj_graph::Inject<&APICheckGroupOrder::MallGroupPurchaseService>()};

  // Answers one CheckGroupOrder call: the caller's view of the group-purchase
  // order `orderId`. Errors: those of the caller step; every failure of the
  // check, its refusals included, as "APICheckGroupOrder: check purchase
  // order err".
  Error Handle(const Context& ctx, const CheckGroupOrderRequest& req,
               CheckGroupOrderReply& reply) const;
};

}  // namespace mallsvc::business::api
