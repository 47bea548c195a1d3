// A fake of the Mall service's methods and a one-request driver for the RPC
// layer's tests.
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
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::server::rpc_mall {

using google::protobuf::Message;
using platform::httpd::Request;
using platform::httpd::ResponseRecorder;

// The Mall service's methods, every one answered by `behaviour` on the
// request and reply.
class FakeMall {
 public:
  std::function<Error(const Message& req, Message& reply)> behaviour =
      [](const Message&, Message&) { return Error(); };
  // When set, runs in place of `behaviour`, with the call's context.
  std::function<Error(const Context& ctx)> behaviour_in_call;
  std::string last_request;  // text form of the last request seen
  std::string last_method;

  // The rows of MallMethods answered by this fake (which must outlive them).
  rpc::MethodTable Methods() {
    return rpc::TableOf<MallMethods>(
        [this](const Context& ctx, const Message& q, Message& r) { return Run(ctx, q, r); });
  }

 private:
  Error Run(const Context& ctx, const Message& q, Message& r) {
    last_request = q.ShortDebugString();
    last_method = rpc::MethodName(ctx).value_or("(none)");
    return behaviour_in_call ? behaviour_in_call(ctx) : behaviour(q, r);
  }
};

struct Reply {
  int status = 0;
  std::string content_type;
  std::string content_length;
  std::string body;
  bool threw = false;
  int flushes = 0;
};

// One request through WithHTTPRequest and the server, as the host mounts it.
inline Reply Do(RPCServer& server, const std::string& method, const std::string& target,
                const std::string& content_type, const std::string& body) {
  Request r;
  r.method = method;
  EXPECT_THAT(platform::httpd::SetTarget(r, target), testenv::IsOk());
  if (!content_type.empty()) r.header.Set("Content-Type", content_type);
  r.body = body;
  ResponseRecorder w;
  Reply out;
  try {
    util::rpc_util::WithHTTPRequest(server.Handler())(Context::Background(), w, r);
  } catch (...) {
    out.threw = true;
  }
  out.status = w.status();
  out.content_type = std::string(w.header().Get("Content-Type"));
  out.content_length = std::string(w.header().Get("Content-Length"));
  out.body = w.body();
  out.flushes = w.flushes();
  EXPECT_EQ(out.content_length, std::to_string(out.body.size()));
  return out;
}

inline constexpr char kJson[] = "application/json";
inline constexpr char kJsonType[] = "application/json; charset=UTF-8";
inline constexpr char kProto[] = "application/protobuf";
inline constexpr char kForm[] = "application/x-www-form-urlencoded";

class MallRpcTest : public ::testing::Test {
 protected:
  std::shared_ptr<RPCServer> Server(std::vector<ServerArg> extra = {}) {
    std::vector<ServerArg> args = {rpc::WithServerPathPrefix("/go")};
    args.insert(args.end(), extra.begin(), extra.end());
    return NewMallServer(impl_.Methods(), args);
  }
  Reply Post(const std::string& target, const std::string& type, const std::string& body,
             std::vector<ServerArg> extra = {}) {
    return Do(*Server(std::move(extra)), "POST", target, type, body);
  }
  FakeMall impl_;
};

}  // namespace mallsvc::server::rpc_mall
