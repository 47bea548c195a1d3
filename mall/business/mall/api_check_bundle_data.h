// The handler of the CheckBundleData call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "mall/business/service/bundle_service.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

struct APICheckBundleData {
  static constexpr std::string_view kName = "APICheckBundleData";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::BundleService* BundleService = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APICheckBundleData::DBReadOnlyZorvan),
      util::obj_graph::Inject<&APICheckBundleData::BundleService>(),
      util::obj_graph::Inject("RedisCache", &APICheckBundleData::RedisCache)};

  // Answers one CheckBundleData call: `bundleData` is the active bundle of the
  // caller's area that holds the request's `cid`, absent when there is none.
  // Errors: those of the caller steps (LoadCaller); "APICheckBundleData:
  // bundle data err".
  Error Handle(const Context& ctx, const CheckBundleDataRequest& req,
               CheckBundleDataReply& reply) const;
};

}  // namespace mallsvc::business::api
