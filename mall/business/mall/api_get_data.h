// The handler of the GetData call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_shelves.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

struct APIGetData {
  static constexpr std::string_view kName = "APIGetData";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;
  service::DataRecommendService* DataRecommendService = nullptr;
  service::MallModel* MallModel = nullptr;
  service::ShopShelves shelves;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APIGetData::DBReadOnlyZorvan),
      util::obj_graph::Inject("RedisCache", &APIGetData::RedisCache),
      util::obj_graph::Inject<&APIGetData::DataRecommendService>(),
      util::obj_graph::Inject<&APIGetData::MallModel>(),
      util::obj_graph::Embed(&APIGetData::shelves)};

  // Answers one GetData call: the caller's tabs, then the shelves in the order
  // of GetDataOrder, each but the limited-purchase shelf cut to three items
  // (`hasMore` set when cut); a cut shelf is built only as far as its
  // fourth item. Errors: those of the caller step; "APIGetList:
  // " + "get data tab error", "get recommend list error", "get discount list
  // error", "get group purchase list error" or "get limit list error".
  Error Handle(const Context& ctx, const GetDataRequest& req, GetDataReply& reply) const;

  // The sections of the page in shelf order.
  static std::vector<Section> GetDataOrder();
};

}  // namespace mallsvc::business::api
