// The service of the RPC runtime's test contract (testdata/echo.proto): its
// method table, a fake that answers it, and a one-request driver for the
// server's tests.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/httpd/recorder.h"
#include "platform/httpd/request.h"
#include "rpc/context_values.h"
#include "rpc/rows.h"
#include "rpc/server.h"
#include "rpc/testdata/echo.pb.h"
#include "testing/matchers.h"

namespace mallsvc::rpc {

using google::protobuf::Message;
using platform::httpd::Request;
using platform::httpd::ResponseRecorder;

// The handler components of the Echo service: Say answers its text, Ping one
// line "pong".
struct EchoSay {
  static constexpr std::string_view kName = "EchoSay";
  Error Handle(const Context&, const SayRequest& req, SayReply& reply) const {
    reply.mutable_line()->set_text(req.text());
    return Error();
  }
};
struct EchoPing {
  static constexpr std::string_view kName = "EchoPing";
  Error Handle(const Context&, const PingRequest&, PingReply& reply) const {
    reply.add_lines()->set_text("pong");
    return Error();
  }
};

// The methods of the Echo service, in the contract's order.
using EchoMethods = std::tuple<Row<"Say", &EchoSay::Handle>, Row<"Ping", &EchoPing::Handle>>;

// The service "Echo" of the test contract.
inline const google::protobuf::ServiceDescriptor& EchoService() {
  return *SayRequest::descriptor()->file()->FindServiceByName("Echo");
}

// The Echo service's methods, every one answered by `behaviour` on the
// request and reply.
class FakeEcho {
 public:
  std::function<Error(const Message& req, Message& reply)> behaviour =
      [](const Message&, Message&) { return Error(); };
  std::string last_request;  // text form of the last request seen
  std::string last_method;

  // The rows of EchoMethods answered by this fake (which must outlive them).
  MethodTable Methods() {
    return TableOf<EchoMethods>([this](const Context& ctx, const Message& q, Message& r) {
      last_request = q.ShortDebugString();
      last_method = MethodName(ctx).value_or("(none)");
      return behaviour(q, r);
    });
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

// A request of `method` to `target` with `body`, and a Content-Type when
// `content_type` is not empty.
inline Request MakeRequest(const std::string& method, const std::string& target,
                           const std::string& content_type, const std::string& body) {
  Request r;
  r.method = method;
  EXPECT_THAT(platform::httpd::SetTarget(r, target), testenv::IsOk());
  if (!content_type.empty()) r.header.Set("Content-Type", content_type);
  r.body = body;
  return r;
}

// One request through the server's handler.
inline Reply Do(RPCServer& server, const std::string& method, const std::string& target,
                const std::string& content_type, const std::string& body) {
  const Request r = MakeRequest(method, target, content_type, body);
  ResponseRecorder w;
  Reply out;
  try {
    server.Handler()(Context::Background(), w, r);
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

class RpcServerTest : public ::testing::Test {
 protected:
  // A server of the fake with `args`.
  std::shared_ptr<RPCServer> NewServer(const std::vector<ServerArg>& args) {
    return std::make_shared<RPCServer>(EchoService(), impl_.Methods(), args);
  }
  // A server of the fake at the path prefix "/go", with `extra`.
  std::shared_ptr<RPCServer> Server(std::vector<ServerArg> extra = {}) {
    std::vector<ServerArg> args = {WithServerPathPrefix("/go")};
    args.insert(args.end(), extra.begin(), extra.end());
    return NewServer(args);
  }
  Reply Post(const std::string& target, const std::string& type, const std::string& body,
             std::vector<ServerArg> extra = {}) {
    return Do(*Server(std::move(extra)), "POST", target, type, body);
  }
  FakeEcho impl_;
};

}  // namespace mallsvc::rpc
