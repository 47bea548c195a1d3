// Bundles and their checks.
//
// Registered empty under its key; the object graph sets its links (the
// services refer to each other in cycles) before serving starts.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/service_fwd.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::service {

// The members of a bundle as list items, the bundle's display price and the
// members' total worth (display amounts).
struct BundleDetails {
  std::vector<BundleItemData> items;
  double bundlePriceAmount = 0;
  double totalWorth = 0;
};

struct BundleService {
  static constexpr std::string_view kName = "BundleService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallService* MallService = nullptr;
  service::MallBuyService* MallBuyService = nullptr;
  service::MallModel* MallModel = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &BundleService::DBReadOnlyZorvan),
      util::obj_graph::Inject("MallService", &BundleService::MallService),
      util::obj_graph::Inject("MallBuyService", &BundleService::MallBuyService),
      util::obj_graph::Inject("MallModel", &BundleService::MallModel),
      util::obj_graph::Inject("RedisCache", &BundleService::RedisCache)};

  // The members of bundle `bundleCid` in `bigareaStr`, formatted for `uid`.
  // For now no bundle has members: `out` stays empty (prices 0) and there is
  // no error, so the lists leave bundle rows out.
  Error GetBundleDetails(const Context& ctx, uint64_t uid, uint64_t bundleCid,
                         std::string_view userIcon, std::string_view userLang,
                         std::string_view bigareaStr, bool isCheckBundle,
                         BundleDetails& out) const;
};

}  // namespace mallsvc::business::service
