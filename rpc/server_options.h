// The option set from which an RPC server is built.
//
// Options are applied once, before serving, and only read afterwards:
//
//   ServerOptions opts;
//   for (const ServerOption& o : {WithServerPathPrefix("/go"), WithServerHooks(hooks)}) o(opts);
//   std::string prefix = opts.PathPrefix();  // "/go"
//   bool camel = false;
//   opts.ReadOpt("jsonCamelCase", &camel);
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/hooks.h"
#include "rpc/interceptors.h"
#include "util/error.h"

namespace mallsvc::rpc {

// The path prefix of a server whose options store none.
inline constexpr std::string_view kDefaultPathPrefix = "/rpc";

class ServerOptions {
 public:
  // Stores `value` under `key`, replacing an earlier value.
  void SetOpt(const std::string& key, std::any value);

  // When `key` was stored: copies its value into `*out` and gives true.
  // Otherwise gives false and leaves `*out` alone. Throws `Panic` with
  // "ReadOpt(key, out); out must be a pointer but it was not" when `out` is
  // null, and a `Panic` when the stored value is not a T.
  template <typename T>
  bool ReadOpt(const std::string& key, T* out) const {
    if (!m_) return false;
    auto it = m_->find(key);
    if (it == m_->end()) return false;
    if (out == nullptr) throw Panic("ReadOpt(key, out); out must be a pointer but it was not");
    const T* v = std::any_cast<T>(&it->second);
    if (v == nullptr) throw Panic("ReadOpt(" + key + ", out): stored value has another type");
    *out = *v;
    return true;
  }

  // The path prefix stored under "pathPrefix", or kDefaultPathPrefix when
  // none was stored. Throws `Panic` when the stored value is not a text.
  std::string PathPrefix() const;

  std::optional<ServerHooks> Hooks;
  std::vector<Interceptor> Interceptors;

 private:
  std::optional<std::map<std::string, std::any>> m_;
};

using ServerOption = std::function<void(ServerOptions&)>;

// Stores `prefix` under "pathPrefix", the options' path prefix.
ServerOption WithServerPathPrefix(std::string prefix);
// Sets the hooks, replacing earlier ones.
ServerOption WithServerHooks(ServerHooks hooks);
// Appends `interceptors` to the options' list, keeping their order.
ServerOption WithServerInterceptors(std::vector<Interceptor> interceptors);

}  // namespace mallsvc::rpc
