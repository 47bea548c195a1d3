// Registration of the service's components.
//
// Every shared object is registered under a fixed key; components name their
// dependencies by these keys (see util/obj_graph). The database handles (a
// `MysqlExecutor` over each pool, registered as `orm::quelm::ContextExecutor`)
// and the Redis client (`util::redis_util::IClient`) are made when the graph
// is populated.
#pragma once

#include "util/obj_graph/provider_graph.h"

namespace mallsvc::deps {

// A new graph with the service's 24 registrations: the base context, the five
// MySQL pools, the Redis client, the authenticator, the six handlers, the nine
// services and the service object under "Server". Reads no configuration and
// opens nothing itself.
util::obj_graph::ProviderGraph CreateProviderGraph();

}  // namespace mallsvc::deps
