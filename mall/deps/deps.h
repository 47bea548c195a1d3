// Registration of the service's components.
//
// Every shared object is registered under a fixed key; components name their
// dependencies by these keys (see util/obj_graph). The database handles (a
// `MysqlExecutor` over each pool, registered as `orm::quelm::ContextExecutor`)
// and the Redis client (`util::redis_util::IClient`) are made when the graph
// is populated.
#pragma once

#include <memory>

#include "util/obj_graph/provider_graph.h"
#include "util/settings.h"

namespace mallsvc::deps {

// A new graph with the service's 24 registrations: the base context, the five
// MySQL pools, the Redis client, the authenticator, the six handlers, the nine
// services and the service object under "Server". The pools and the Redis
// client are opened from `settings`, and the components that need settings get
// `settings` (kept for the life of the graph). Opens nothing itself.
util::obj_graph::ProviderGraph CreateProviderGraph(std::shared_ptr<const util::Settings> settings);

}  // namespace mallsvc::deps
