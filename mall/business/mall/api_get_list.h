// The handler of the GetList call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

struct APIGetList {
  static constexpr std::string_view kName = "APIGetList";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallService* MallService = nullptr;
  service::MallModel* MallModel = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APIGetList::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallService", &APIGetList::MallService),
      util::obj_graph::Inject("MallModel", &APIGetList::MallModel),
      util::obj_graph::Inject("RedisCache", &APIGetList::RedisCache)};

  // Answers one GetList call: fills `reply` and gives an error, or none. Not
  // implemented yet: gives "unimplemented" and leaves the reply empty.
  Error Handle(const Context& ctx, const GetListRequest& req, GetListReply& reply) const;
};

}  // namespace mallsvc::business::api
