/*
 * Keeps a server's options as values of any type under text keys, and makes the option functions
 * that fill them in. Applied in order, a later path prefix or set of hooks replaces the earlier
 * one, while interceptors add up.
 */
#include "rpc/server_options.h"

#include <utility>

namespace mallsvc::rpc {
namespace {

constexpr char kPathPrefixKey[] = "pathPrefix";

}  // namespace

void ServerOptions::SetOpt(const std::string& key, std::any value) {
  // The map is made at the first store; until then ReadOpt finds no key at all.
  if (!m_) m_.emplace();
  (*m_)[key] = std::move(value);
}

std::string ServerOptions::PathPrefix() const {
  std::string prefix(kDefaultPathPrefix);
  // ReadOpt leaves the default in place when nothing is stored. A stored value must be a
  // std::string: a bare literal would be kept as const char* and make this throw.
  ReadOpt(kPathPrefixKey, &prefix);
  return prefix;
}

ServerOption WithServerPathPrefix(std::string prefix) {
  // The prefix is copied, not moved, so one option can be applied to several option sets.
  return [prefix = std::move(prefix)](ServerOptions& o) { o.SetOpt(kPathPrefixKey, prefix); };
}

ServerOption WithServerHooks(ServerHooks hooks) {
  return [hooks = std::move(hooks)](ServerOptions& o) { o.Hooks = hooks; };
}

ServerOption WithServerInterceptors(std::vector<Interceptor> interceptors) {
  return [interceptors = std::move(interceptors)](ServerOptions& o) {
    o.Interceptors.insert(o.Interceptors.end(), interceptors.begin(), interceptors.end());
  };
}

}  // namespace mallsvc::rpc
