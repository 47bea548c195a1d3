// A fake of the Mall service's methods and a fixture that serves it, for the
// tests of what the Mall builds around the RPC server (its routes, the call
// scopes, the metrics hooks). The RPC server's own behaviour is tested in
// rpc/, on a contract of its own.
#pragma once

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mall/server/rpc_mall/mall_rpc.h"
#include "platform/httpd/recorder.h"
#include "rpc/context_values.h"

namespace mallsvc::server::rpc_mall {

using platform::httpd::Request;
using platform::httpd::ResponseRecorder;

// The Mall service's methods, every one answered by `behaviour`.
class FakeMall {
 public:
  // Answers a call with its context; by default with an empty reply.
  std::function<Error(const Context& ctx)> behaviour = [](const Context&) { return Error(); };
  std::string last_method;  // of the last call seen

  // The rows of MallMethods answered by this fake (which must outlive them).
  rpc::MethodTable Methods() {
    return rpc::TableOf<MallMethods>(
        [this](const Context& ctx, const google::protobuf::Message&, google::protobuf::Message&) {
          last_method = rpc::MethodName(ctx).value_or("(none)");
          return behaviour(ctx);
        });
  }
};

class MallRpcTest : public ::testing::Test {
 protected:
  // The Mall server of the fake at the path prefix "/go", with `extra`.
  std::shared_ptr<RPCServer> Server(std::vector<ServerArg> extra = {}) {
    std::vector<ServerArg> args = {rpc::WithServerPathPrefix("/go")};
    args.insert(args.end(), extra.begin(), extra.end());
    return NewMallServer(impl_.Methods(), args);
  }
  FakeMall impl_;
};

}  // namespace mallsvc::server::rpc_mall
