// The RPC server of one service over its method table (rpc/method_table.h).
//
// Serves POST requests at "<prefix>/<Service>/<Method>" with JSON, Protocol
// Buffers or URL-encoded form bodies: routes them by the table, decodes the
// request, calls the method's handler through the interceptors under a guard
// against aborts, and writes the reply (or the error reply, rpc/error_reply.h)
// in the form the request asks for. The hooks (rpc/hooks.h) run at their
// points of every request.
//
//   auto server = std::make_shared<RPCServer>(
//       *GetDataRequest::descriptor()->file()->service(0), std::move(table),
//       std::vector<ServerArg>{WithServerPathPrefix("/go"), WithServerHooks(hooks)});
//   router.Handle(server->PathPrefix(), rpc_util::WithHTTPRequest(server->Handler()));
//
// A call that the host does not run (it waited too long for a thread, the
// host is stopping) goes to `Refuse` instead: routed and counted by the hooks
// as any call, answered with the host's error, and never given to a handler.
#pragma once

#include <google/protobuf/descriptor.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/httpd/request.h"
#include "platform/httpd/response_writer.h"
#include "rpc/hooks.h"
#include "rpc/interceptors.h"
#include "rpc/method_table.h"
#include "rpc/server_options.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::rpc {

// One argument of a server: an option, or hooks given directly (which become
// the options' hooks). An empty option is skipped.
using ServerArg = std::variant<ServerOption, ServerHooks>;

class RPCServer {
 public:
  // A server of `service` (it must outlive the server) answering the methods
  // of `methods`. Takes the options' path prefix (ServerOptions::PathPrefix)
  // and reads the options "jsonSkipDefaults" and "jsonCamelCase" (bools,
  // false when not stored: fields at their defaults are written, under their
  // declared names); chains the options' interceptors. Throws `Panic` when an
  // option holds a value of another type.
  RPCServer(const google::protobuf::ServiceDescriptor& service, MethodTable methods,
            const std::vector<ServerArg>& args);
  RPCServer(const RPCServer&) = delete;
  RPCServer& operator=(const RPCServer&) = delete;

  // The path under which the server expects its requests: "/go/Mall/".
  std::string PathPrefix() const;
  // The version of the RPC protocol generator the server follows.
  std::string ProtocGenRPCVersion() const;
  // Serves one request; may throw (after writing the reply) when the handler
  // aborted, so that the HTTP layer closes the connection.
  void ServeHTTP(const Context& ctx, platform::httpd::ResponseWriter& w,
                 const platform::httpd::Request& r) const;
  // The gzip-compressed serialised descriptor of the service's file and the
  // index of the service in it.
  std::pair<std::string, int> ServiceDescriptor() const;

  // Answers a call that is not to run: routes it and runs the hooks as
  // ServeHTTP does, and once it is routed to a method writes `why` (an RPC
  // error, or an internal one) as its reply under that method, without
  // reading its body or calling any handler or interceptor. A request that
  // does not route gets its routing error, as from ServeHTTP. Never throws.
  void Refuse(const Context& ctx, platform::httpd::ResponseWriter& w,
              const platform::httpd::Request& r, const Error& why) const;

  // ServeHTTP as a handler (the server must outlive it).
  platform::httpd::Handler Handler() const;
  // Refuse as a handler, with the error that `why` gives at each request.
  platform::httpd::Handler RefusalHandler(std::function<Error()> why) const;

  const MethodTable& methods() const { return methods_; }

 private:
  enum class BodyType { kJson, kProtobuf, kForm };
  struct Routed;

  // The steps shared by ServeHTTP and Refuse up to the routed hook: the
  // routed call, or none when its error reply was written.
  std::optional<Routed> Route(const Context& base, platform::httpd::ResponseWriter& w,
                              const platform::httpd::Request& r) const;
  // The rest of ServeHTTP: decoding, call, reply.
  void Serve(Routed call, platform::httpd::ResponseWriter& w,
             const platform::httpd::Request& r) const;
  void HandleRequestBodyError(const Context& ctx, platform::httpd::ResponseWriter& w,
                              const platform::httpd::Request& r, std::string msg,
                              Error failure) const;
  void WriteReply(Context ctx, platform::httpd::ResponseWriter& w,
                  const platform::httpd::Request& r, BodyType type,
                  const google::protobuf::Message& reply) const;
  // The guard of an aborted call: the "Internal service panic" reply, sent
  // at once; the caller then lets the abort go on.
  void EnsurePanicResponses(const Context& ctx, platform::httpd::ResponseWriter& w,
                            const platform::httpd::Request& r,
                            const std::exception_ptr& abort) const;
  void WriteError(const Context& ctx, platform::httpd::ResponseWriter& w,
                  const platform::httpd::Request& r, const Error& err) const;

  const google::protobuf::ServiceDescriptor& service_;
  const MethodTable methods_;
  Interceptor interceptor_;
  std::optional<ServerHooks> hooks_;
  std::string path_prefix_;
  bool json_skip_defaults_ = false;
  bool json_camel_case_ = false;
  mutable std::once_flag descriptor_once_;
  mutable std::string descriptor_;
};

}  // namespace mallsvc::rpc
