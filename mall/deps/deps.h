// Registration of the service's components.
//
// Every shared object is registered under a fixed key: a component under its
// `kName`, the handles without a type of their own under the names below, by
// which components link them (see util/obj_graph). The database handles (a
// `MysqlExecutor` over each pool, registered as `orm::quelm::ContextExecutor`)
// and the Redis client (`util::redis_util::IClient`) are made when the graph
// is populated, each wrapped so that a call's repeated reads are answered from
// the call's memo (orm::quelm::MemoExecutor, util::redis_util::MemoClient).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mall/deps/settings.h"
#include "orm/quelm/executor.h"
#include "util/obj_graph/provider_graph.h"
#include "util/redis_util/client.h"

namespace mallsvc::deps {

// Wrappers of the database handles and the Redis client, applied as the graph
// makes them: each gets the object made (and a handle's key, e.g.
// "DBReadOnlyZorvan") and gives the object wrapped in its place. Empty
// wrappers leave the objects as made. The service uses none; benchmarks
// record the statements and commands of a call through them (what the memo
// of a call does not answer).
struct ClientWrappers {
  std::function<std::shared_ptr<orm::quelm::ContextExecutor>(
      const std::string& key, std::shared_ptr<orm::quelm::ContextExecutor>)>
      db;
  std::function<std::shared_ptr<util::redis_util::IClient>(
      std::shared_ptr<util::redis_util::IClient>)>
      redis;
};

// A new graph with the service's 24 registrations: the base context, the five
// MySQL pools, the Redis client, the authenticator, the six handlers, the nine
// services and the service object under "Server". The pools, the Redis client
// and the authenticator are made from their sections of `settings`, and the
// components that need settings get a copy of their section; `wrap` is applied
// to the database handles and the Redis client. Opens nothing itself.
util::obj_graph::ProviderGraph CreateProviderGraph(std::shared_ptr<const Settings> settings,
                                                   ClientWrappers wrap = {});

}  // namespace mallsvc::deps
