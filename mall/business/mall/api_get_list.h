// The handler of the GetList call.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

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
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &APIGetList::DBReadOnlyZorvan),
      util::obj_graph::Inject<&APIGetList::MallService>(),
      util::obj_graph::Inject("RedisCache", &APIGetList::RedisCache)};

  // Answers one GetList call: the items of the tab `tabType` (the bundle tab
  // for `tabType` undefined and `type` bundle) grouped by sub type. Errors:
  // those of the caller step; "APIGetList: type err" without a tab; those of
  // MallService::GetList, unchanged.
  Error Handle(const Context& ctx, const GetListRequest& req, GetListReply& reply) const;

  // `items` in titled sub-lists, one per sub type in display order that has
  // items (their order kept), `timeEnd` -1; items of other sub types are
  // left out.
  static std::vector<MallSubList> GroupBySubType(std::vector<MallCommodity> items,
                                                 std::string_view lang);
};

}  // namespace mallsvc::business::api
