/*
 * Joins interceptors by nesting their wrappers around a method.
 */
#include "rpc/interceptors.h"

#include <utility>

namespace mallsvc::rpc {

Interceptor ChainInterceptors(std::vector<Interceptor> interceptors) {
  std::erase_if(interceptors, [](const Interceptor& i) { return !i; });
  if (interceptors.empty()) return nullptr;
  if (interceptors.size() == 1) return std::move(interceptors.front());
  return [chain = std::move(interceptors)](Method next) -> Method {
    // Wraps from the back: for {a, b}, next becomes b(next), then a(b(next)), so a runs first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) next = (*it)(std::move(next));
    return next;
  };
}

}  // namespace mallsvc::rpc
