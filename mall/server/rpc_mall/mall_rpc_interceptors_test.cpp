/*
 * Checks what interceptors, aborts and hooks do to a call on the Mall server, and in which order.
 * Tests set `impl_.behaviour` to decide what the service does and pass interceptors or hooks as
 * server arguments. HookLog turns each hook call into a string, so a whole request can be compared
 * as one list. Some tests build the request themselves and call ServeHTTP directly, because they
 * need a recorder whose writes fail or a cancelled context. The last tests cover the path prefix
 * and the embedded service descriptor.
 */
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mall/server/rpc_mall/mall_rpc.h"
#include "mall/server/rpc_mall/mall_rpc_testing.h"
#include "platform/httpd/recorder.h"
#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::server::rpc_mall {
namespace {

using testenv::IsOk;
// Interceptors pass requests and replies as std::any, so the compiler cannot catch a wrong type.
// Each case breaks one side of that contract and expects a 500 that names the expected type, or
// the plain result where the contract holds.
TEST_F(MallRpcTest, InterceptorAdapterChecksTypes) {
  auto with = [](rpc::Interceptor i) -> ServerArg {
    return rpc::WithServerInterceptors({std::move(i)});
  };
  struct Case {
    std::string name;
    rpc::Interceptor interceptor;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"passes on", [](rpc::Method next) { return next; }, 200, R"({"tab":[],"data":[]})"},
      {"wrong request type",
       [](rpc::Method next) -> rpc::Method {
         return [next](const Context& c, const std::any&, std::any& out) {
           // Swaps the request for an int, which is caught when the call comes back to the typed
           // method, before the service sees it.
           return next(c, std::any(42), out);
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion req.(*GetDataRequest) when )"
       R"(calling interceptor"})"},
      {"wrong reply type",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any& out) {
           // A reply of the wrong type outweighs the error returned with it: "dropped" appears
           // nowhere in the response.
           out = std::string("x");
           return Error::New("dropped");
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion resp.(*GetDataReply) when )"
       R"(calling interceptor"})"},
      {"no reply and no error",
       [](rpc::Method) -> rpc::Method {
         // Leaves the reply empty and reports success, which would give the server nothing to
         // encode.
         return [](const Context&, const std::any&, std::any&) { return Error(); };
       },
       500,
       R"({"code":"internal","msg":"received a nil *GetDataReply and nil error while calling )"
       R"(GetData. nil responses are not supported"})"},
      {"null reply of the right type",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any& out) {
           // The any holds the right pointer type, so the type check passes, but the pointer is
           // null. The result is the same as for an empty any.
           out = std::shared_ptr<GetDataReply>();
           return Error();
         };
       },
       500,
       R"({"code":"internal","msg":"received a nil *GetDataReply and nil error while calling )"
       R"(GetData. nil responses are not supported"})"},
      {"refuses",
       [](rpc::Method) -> rpc::Method {
         // An empty reply is fine when an error comes with it; the error is answered unchanged.
         return [](const Context&, const std::any&, std::any&) {
           return rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
         };
       },
       401, R"({"code":"unauthenticated","msg":"Auth Failed"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply rep = Post("/go/Mall/GetData", kJson, "{}", {with(c.interceptor)});
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.body, c.body);
  }
}

// The first interceptor given is the outermost, and a second option adds to the first instead of
// replacing it. A null interceptor is skipped. With a and b the call goes a>, b>, service, and
// returns through <b, <a.
TEST_F(MallRpcTest, InterceptorsRunOutermostFirst) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) -> rpc::Interceptor {
    return [&order, name](rpc::Method next) -> rpc::Method {
      return [&order, name, next](const Context& c, const std::any& in, std::any& out) {
        order.push_back(name + ">");
        // The entry before this call is made on the way in and the one after it on the way out, so
        // nesting shows as mirrored pairs.
        Error err = next(c, in, out);
        order.push_back("<" + name);
        return err;
      };
    };
  };
  impl_.behaviour = [&order](const Message&, Message&) {
    order.push_back("service");
    return Error();
  };
  Post("/go/Mall/GetData", kJson, "{}",
       {rpc::WithServerInterceptors({tag("a"), nullptr}), rpc::WithServerInterceptors({tag("b")})});
  EXPECT_EQ(order, (std::vector<std::string>{"a>", "b>", "service", "<b", "<a"}));
}

using testenv::LogCapture;

// The server answers 500 itself and then lets the exception go on, so the caller also learns of
// the abort; `threw` records that second part.
TEST_F(MallRpcTest, AbortIsAnsweredThenPassedOn) {
  impl_.behaviour = [](const Message&, Message&) -> Error { throw Panic("boom"); };
  {
    LogCapture logs;
    Reply rep = Post("/go/Mall/GetData", kJson, "{}");
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    // The reply is flushed before the exception leaves, so it does not depend on what the caller
    // does next.
    EXPECT_GE(rep.flushes, 1);
    EXPECT_TRUE(logs.Contains("[ERR]"));
    EXPECT_TRUE(logs.Contains("panic: boom"));
  }
  {
    // An abort with an error: same reply, no log line.
    impl_.behaviour = [](const Message&, Message&) -> Error {
      throw Panic(Error::New("broken invariant"));
    };
    LogCapture logs;
    Reply rep = Post("/go/Mall/GetData", kProto, "");
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    EXPECT_FALSE(logs.Contains("panic:"));
  }
  {
    // Aborts inside interceptors and other exceptions are caught too.
    impl_.behaviour = [](const Message&, Message&) -> Error { throw std::out_of_range("vector"); };
    LogCapture logs;
    // The legacy format is also recognised without a space after the semicolon. The exception
    // starts in the service and passes up through an interceptor.
    Reply rep = Post("/go/Mall/GetData", "application/json;format=old", "{}",
                     {rpc::WithServerInterceptors({[](rpc::Method n) { return n; }})});
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"success":false,"msg":"Internal service panic","code":""})");
    EXPECT_TRUE(logs.Contains("panic: vector"));
  }
}

// Records the hook calls of requests.
struct HookLog {
  std::vector<std::string> calls;
  // The hooks keep a pointer to this log, so it must outlive the server they are given to.
  rpc::ServerHooks Hooks(bool fail_received = false) {
    rpc::ServerHooks h;
    h.RequestReceived = [this, fail_received](const Context& c) -> Result<Context> {
      calls.push_back("received");
      // Returning an error in place of a context ends the request before routing.
      if (fail_received) return rpc::NewError(rpc::kPermissionDenied, "no");
      return c;
    };
    h.RequestRouted = [this](const Context& c) -> Result<Context> {
      // The "?" stands for a value the context does not hold yet, so the log also shows when the
      // method name and the status become available.
      calls.push_back("routed:" + rpc::MethodName(c).value_or("?"));
      return c;
    };
    h.ResponsePrepared = [this](const Context& c) {
      calls.push_back("prepared");
      return c;
    };
    h.Error = [this](const Context& c, const Error& e) {
      // Entries read status, error text, method: a service error "nf" in GetData gives
      // "error:404:nf:GetData".
      calls.push_back("error:" + rpc::StatusCode(c).value_or("?") + ":" + e.Text() + ":" +
                      rpc::MethodName(c).value_or("?"));
      return c;
    };
    h.ResponseSent = [this](const Context& c) {
      calls.push_back("sent:" + rpc::StatusCode(c).value_or("?"));
    };
    return h;
  }
};

TEST_F(MallRpcTest, HooksInOrder) {
  struct Case {
    std::string name, method, type;
    bool fail_received;
    std::vector<std::string> calls;
  };
  // A request that fails before routing has neither a "routed" nor a "prepared" entry, and its
  // error carries no method name. "sent" comes last in every case, failed or not.
  const Case kCases[] = {
      {"success", "POST", kJson, false, {"received", "routed:GetData", "prepared", "sent:200"}},
      {"wrong method",
       "GET",
       kJson,
       false,
       {"received", "error:404:unsupported method \"GET\" (only POST is allowed):?", "sent:404"}},
      {"wrong content type",
       "POST",
       "text/plain",
       false,
       {"received", "error:404:unexpected Content-Type: \"text/plain\":?", "sent:404"}},
      {"received hook fails", "POST", kJson, true, {"received", "error:403:no:?", "sent:403"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HookLog log;
    Do(*Server({log.Hooks(c.fail_received)}), c.method, "/go/Mall/GetData", c.type, "{}");
    EXPECT_EQ(log.calls, c.calls);
  }
  // A service error after routing; hooks passed through the hooks option.
  HookLog log;
  // This failure comes after routing, so the method name is known, but no response is prepared.
  impl_.behaviour = [](const Message&, Message&) { return rpc::NewError(rpc::kNotFound, "nf"); };
  Do(*Server({rpc::WithServerHooks(log.Hooks())}), "POST", "/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"received", "routed:GetData",
                                                 "error:404:nf:GetData", "sent:404"}));
}

// The error hook sees status 200 because the status was already set when the body failed to go
// out. The 20 bytes are the empty reply {"tab":[],"data":[]}. The sent hook still runs.
TEST_F(MallRpcTest, FailedWriteGoesToTheErrorHook) {
  HookLog log;
  Request r;
  r.method = "POST";
  ASSERT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetData"), IsOk());
  r.header.Set("Content-Type", kJson);
  r.body = "{}";
  ResponseRecorder w;
  w.FailWrites();
  // Calling ServeHTTP directly bypasses the WithHTTPRequest wrapper, so the raw request is put
  // into the context by hand. Only its address is passed, so r must live until the call returns.
  Server({log.Hooks()})->ServeHTTP(util::rpc_util::SetHTTPRequest(Context::Background(), &r), w, r);
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{
                "received", "routed:GetData", "prepared",
                "error:200:failed to write response, 0 of 20 bytes written: write: broken "
                "pipe:GetData",
                "sent:200"}));
}

// A GET is refused, so here the write that fails is that of the error reply itself. The recorder
// keeps the 404 and the sent hook still comes last.
TEST_F(MallRpcTest, FailedErrorWriteIsIgnored) {
  HookLog log;
  Request r;
  r.method = "GET";
  ASSERT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetData"), IsOk());
  ResponseRecorder w;
  w.FailWrites();
  Server({log.Hooks()})->ServeHTTP(util::rpc_util::SetHTTPRequest(Context::Background(), &r), w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(log.calls.back(), "sent:404");
}

// The body is not JSON and would normally answer 400 "malformed". Because the context is cancelled
// before the call, the cancellation is reported instead, as a 408.
TEST_F(MallRpcTest, BodyErrorOfACancelledRequest) {
  Request r;
  r.method = "POST";
  ASSERT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetData"), IsOk());
  r.header.Set("Content-Type", kJson);
  r.body = "not json";
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  ResponseRecorder w;
  Server()->ServeHTTP(util::rpc_util::SetHTTPRequest(ctx, &r), w, r);
  EXPECT_EQ(w.status(), 408);
  EXPECT_EQ(w.body(), R"({"code":"canceled","msg":"failed to read request: context canceled"})");
}

TEST_F(MallRpcTest, ServerFacts) {
  EXPECT_EQ(Server()->PathPrefix(), "/go/Mall/");
  EXPECT_EQ(NewMallServer(impl_.Methods(), {})->PathPrefix(), "/rpc/Mall/");
  // The prefix is normalised: the double slash collapses, "." disappears, "b/.." cancels out and
  // the trailing slash goes, leaving /a/c before the service name.
  EXPECT_EQ(
      NewMallServer(impl_.Methods(), {rpc::WithServerPathPrefix("//a/./b/../c/")})->PathPrefix(),
      "/a/c/Mall/");
  EXPECT_EQ(Server()->ProtocGenRPCVersion(), "v8.1.0");
  // The descriptor comes as a gzipped FileDescriptorProto together with the index of the service
  // in that file.
  auto [gz, index] = Server()->ServiceDescriptor();
  EXPECT_EQ(index, 0);
  // The stream reads gz in place without copying it, so gz has to stay alive until parsing is
  // done.
  google::protobuf::io::ArrayInputStream raw(gz.data(), static_cast<int>(gz.size()));
  google::protobuf::io::GzipInputStream in(&raw);
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromZeroCopyStream(&in));
  EXPECT_EQ(file.name(), "mall.proto");
  ASSERT_EQ(file.service_size(), 1);
  EXPECT_EQ(file.service(0).name(), "Mall");
  EXPECT_EQ(file.service(0).method_size(), 6);
  // Pins a message by position, so adding or moving a message ahead of TabMessage in the proto
  // file breaks this line.
  EXPECT_EQ(file.message_type(14).name(), "TabMessage");
}

// Sends a real call under the default prefix, since PathPrefix alone would not prove that routing
// uses it.
TEST_F(MallRpcTest, DefaultPrefixRoutesToo) {
  Reply rep = Do(*NewMallServer(impl_.Methods(), {}), "POST", "/rpc/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.status, 200);
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
