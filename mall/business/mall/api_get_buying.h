// The handler of the GetBuying call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/mall_buy_service.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

struct APIGetBuying {
  static constexpr std::string_view kName = "APIGetBuying";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallBuyService* MallBuyService = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APIGetBuying::DBReadOnlyZorvan),
      util::obj_graph::Inject<&APIGetBuying::MallBuyService>(),
      util::obj_graph::Inject("RedisCache", &APIGetBuying::RedisCache)};

  // Answers one GetBuying call: the purchase view of the request's `cid` for
  // the caller, kept in `reply` also when building it failed part way
  // ("APICheckBundleData: buying data error"). No view because there is none
  // (no such commodity, a bundle without members) gives InvalidParam with the
  // bundle-off-shelf text in the caller's language instead; no view because a
  // read failed gives the internal error. Errors of the caller steps as
  // LoadCaller.
  Error Handle(const Context& ctx, const GetBuyingRequest& req, GetBuyingReply& reply) const;
};

}  // namespace mallsvc::business::api
