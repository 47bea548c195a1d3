// The handler of the GetDataContent call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/shop_shelves.h"
#include "mall/business/service/viewer.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

struct APIGetDataContent {
  static constexpr std::string_view kName = "APIGetDataContent";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;
  service::DataRecommendService* DataRecommendService = nullptr;
  service::ShopShelves shelves;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APIGetDataContent::DBReadOnlyZorvan),
      util::obj_graph::Inject("RedisCache", &APIGetDataContent::RedisCache),
      util::obj_graph::Inject<&APIGetDataContent::DataRecommendService>(),
      util::obj_graph::Embed(&APIGetDataContent::shelves)};

  // Answers one GetDataContent call: every item of the requested shelf, none
  // for a shelf that is absent or unknown. Errors: those of the caller step
  // and of GetDataContent, unchanged.
  Error Handle(const Context& ctx, const GetDataContentRequest& req,
               GetDataContentReply& reply) const;

  // The shelf of `section` for the viewer; none for an unknown section.
  // `recommends`: the recommended shelves' reads, when made (ReadRecommends);
  // `area`: the area's lookups for them, when read (ReadAreaServices).
  // Error: "GetDataContent: get list error".
  Error GetDataContent(const Context& ctx, const service::Viewer& viewer, Section section,
                       std::optional<MallSubData>& out,
                       std::optional<service::RecommendReads> recommends = std::nullopt,
                       std::optional<service::AreaServices> area = std::nullopt) const;
};

}  // namespace mallsvc::business::api
