// The RPC server's call of a method: interceptors and their type adapter,
// aborts, the hooks in their order, and refused calls; on the test contract
// (rpc/testdata/echo.proto).
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "rpc/server.h"
#include "rpc/server_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"

namespace mallsvc::rpc {
namespace {

using testenv::LogCapture;

// Methods pass requests and replies as std::any, so an interceptor can hand on a value of any
// type. The cases show what the server accepts on each side of the interceptor: a mismatch becomes
// an internal error reply with status 500 and not an exception, while an error the interceptor
// gives itself keeps its own code and status.
TEST_F(RpcServerTest, InterceptorAdapterChecksTypes) {
  auto with = [](Interceptor i) -> ServerArg { return WithServerInterceptors({std::move(i)}); };
  struct Case {
    std::string name;
    Interceptor interceptor;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"passes on", [](Method next) { return next; }, 200, R"({"lines":[]})"},
      {"wrong request type",
       [](Method next) -> Method {
         // Calls on with an int where a PingRequest belongs. The check on the way to the service
         // method turns this into an error that comes back through `next`.
         return [next](const Context& c, const std::any&, std::any& out) {
           return next(c, std::any(42), out);
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion req.(*PingRequest) when )"
       R"(calling interceptor"})"},
      {"wrong reply type",
       [](Method) -> Method {
         // Gives both a reply of the wrong type and an error. The expected body names the failed
         // reply type and not "dropped", so the reply's type is checked before the interceptor's
         // error is looked at.
         return [](const Context&, const std::any&, std::any& out) {
           out = std::string("x");
           return Error::New("dropped");
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion resp.(*PingReply) when )"
       R"(calling interceptor"})"},
      {"no reply and no error",
       [](Method) -> Method {
         // Leaves `out` empty and reports success. An empty std::any counts as a nil reply here,
         // not as a reply of the wrong type, hence the other message.
         return [](const Context&, const std::any&, std::any&) { return Error(); };
       },
       500,
       R"({"code":"internal","msg":"received a nil *PingReply and nil error while calling )"
       R"(Ping. nil responses are not supported"})"},
      {"null reply of the right type",
       [](Method) -> Method {
         // Here the std::any holds the right type, std::shared_ptr<PingReply>, but the pointer in
         // it is null. The result must be the same as for an empty `out`, so the server has to
         // test the pointer as well as the type.
         return [](const Context&, const std::any&, std::any& out) {
           out = std::shared_ptr<PingReply>();
           return Error();
         };
       },
       500,
       R"({"code":"internal","msg":"received a nil *PingReply and nil error while calling )"
       R"(Ping. nil responses are not supported"})"},
      {"refuses",
       [](Method) -> Method {
         // An empty `out` is fine as long as an error comes with it: the error is answered with
         // its own status, 401, and the nil reply is not mentioned.
         return [](const Context&, const std::any&, std::any&) {
           return NewError(kUnauthenticated, "Auth Failed");
         };
       },
       401, R"({"code":"unauthenticated","msg":"Auth Failed"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply rep = Post("/go/Echo/Ping", kJson, "{}", {with(c.interceptor)});
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.body, c.body);
  }
}

// Each interceptor writes one entry before and one after the call it wraps, so the list shows the
// nesting and not just who ran first.
TEST_F(RpcServerTest, InterceptorsRunOutermostFirst) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) -> Interceptor {
    // The name is copied into both inner lambdas because they outlive the call of `tag`. `order`
    // is held by reference and must live until the last request is served.
    return [&order, name](Method next) -> Method {
      return [&order, name, next](const Context& c, const std::any& in, std::any& out) {
        order.push_back(name + ">");
        // The error is kept in a variable so that the closing entry is written after the inner
        // call has returned and before the error is passed outward.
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
  // Two interceptor options add up to the list a, null, b. The null one has to be skipped when the
  // chain is built, since calling an empty std::function would throw.
  Post("/go/Echo/Ping", kJson, "{}",
       {WithServerInterceptors({tag("a"), nullptr}), WithServerInterceptors({tag("b")})});
  // "a" was given first and is outermost: it enters first and leaves last, with "b" inside it
  // around the service.
  EXPECT_EQ(order, (std::vector<std::string>{"a>", "b>", "service", "<b", "<a"}));
}

// Three kinds of abort get the same fixed message, so the text of the exception goes to the log at
// most and never into these replies. Each block captures its own logs, so that "panic: boom" of
// the first cannot spoil the second's check that no such line was written.
TEST_F(RpcServerTest, AbortIsAnsweredThenPassedOn) {
  impl_.behaviour = [](const Message&, Message&) -> Error { throw Panic("boom"); };
  {
    LogCapture logs;
    Reply rep = Post("/go/Echo/Ping", kJson, "{}");
    // The exception must still leave the server after the reply is written, as the HTTP layer
    // relies on it to close the connection.
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    // The reply has to be flushed before the exception goes on; otherwise it could be lost with
    // the connection.
    EXPECT_GE(rep.flushes, 1);
    EXPECT_TRUE(logs.Contains("[ERR]"));
    EXPECT_TRUE(logs.Contains("panic: boom"));
  }
  {
    // An abort with an error: same reply, no log line.
    impl_.behaviour = [](const Message&, Message&) -> Error {
      // This Panic is built from an Error and not from a text, which is what makes the log
      // expectation below differ from the first block.
      throw Panic(Error::New("broken invariant"));
    };
    LogCapture logs;
    Reply rep = Post("/go/Echo/Ping", kProto, "");
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    EXPECT_FALSE(logs.Contains("panic:"));
  }
  {
    // Aborts inside interceptors and other exceptions are caught too.
    impl_.behaviour = [](const Message&, Message&) -> Error { throw std::out_of_range("vector"); };
    LogCapture logs;
    // With "format=old" the abort's reply takes the legacy envelope too. The exception is a
    // std::out_of_range and not a Panic, and its what() text "vector" is what the log shows.
    Reply rep = Post("/go/Echo/Ping", "application/json;format=old", "{}",
                     {WithServerInterceptors({[](Method n) { return n; }})});
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"success":false,"msg":"Internal service panic","code":""})");
    EXPECT_TRUE(logs.Contains("panic: vector"));
  }
}

// Records the hook calls of requests.
struct HookLog {
  // One entry per hook call, in the order of the calls. A "?" inside an entry stands for a context
  // value that was not set at that point.
  std::vector<std::string> calls;
  // The hooks hold `this`, so the log must stay in place and outlive every server built with them.
  // With `fail_received` the first hook refuses the request.
  ServerHooks Hooks(bool fail_received = false) {
    ServerHooks h;
    h.RequestReceived = [this, fail_received](const Context& c) -> Result<Context> {
      calls.push_back("received");
      // The entry is written before the refusal, so a failing hook still shows up as "received" in
      // the expected lists.
      if (fail_received) return NewError(kPermissionDenied, "no");
      return c;
    };
    h.RequestRouted = [this](const Context& c) -> Result<Context> {
      // The method name is read from the context and not from the request, which proves that
      // routing had stored it before this hook ran.
      calls.push_back("routed:" + MethodName(c).value_or("?"));
      return c;
    };
    h.ResponsePrepared = [this](const Context& c) {
      calls.push_back("prepared");
      return c;
    };
    h.Error = [this](const Context& c, const Error& e) {
      // The entry reads "error:<status>:<text>:<method>", for example "error:404:nf:Ping". The
      // status must therefore be in the context before the error hook is called, and the method is
      // "?" when the call failed before it was routed.
      calls.push_back("error:" + StatusCode(c).value_or("?") + ":" + e.Text() + ":" +
                      MethodName(c).value_or("?"));
      return c;
    };
    h.ResponseSent = [this](const Context& c) {
      calls.push_back("sent:" + StatusCode(c).value_or("?"));
    };
    return h;
  }
};

// Successful calls go through "prepared" and failed ones through "error" instead, while "sent"
// closes both. The failures in the table happen before routing, so they have no "routed" entry and
// their method is "?".
TEST_F(RpcServerTest, HooksInOrder) {
  struct Case {
    std::string name, method, type;
    bool fail_received;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"success", "POST", kJson, false, {"received", "routed:Ping", "prepared", "sent:200"}},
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
    // The hooks are given directly as a server argument here; the last call of this test passes
    // them through WithServerHooks, and both ways must act alike.
    Do(*Server({log.Hooks(c.fail_received)}), c.method, "/go/Echo/Ping", c.type, "{}");
    EXPECT_EQ(log.calls, c.calls);
  }
  // A service error after routing; hooks passed through the hooks option.
  HookLog log;
  // The service fails after routing, so unlike in the table "routed:Ping" comes first and the
  // error entry knows the method's name. The code kNotFound gives the status 404.
  impl_.behaviour = [](const Message&, Message&) { return NewError(kNotFound, "nf"); };
  Do(*Server({WithServerHooks(log.Hooks())}), "POST", "/go/Echo/Ping", kJson, "{}");
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"received", "routed:Ping", "error:404:nf:Ping", "sent:404"}));
}

// A reply that cannot be written is reported to the error hook after "prepared", and "sent" still
// closes the call.
TEST_F(RpcServerTest, FailedWriteGoesToTheErrorHook) {
  HookLog log;
  const Request r = MakeRequest("POST", "/go/Echo/Ping", kJson, "{}");
  ResponseRecorder w;
  // Must be set before serving, as the reply is written within ServeHTTP.
  w.FailWrites();
  Server({log.Hooks()})->ServeHTTP(Context::Background(), w, r);
  // The status stays 200 because it was settled before the write failed. The 12 bytes are the
  // whole body {"lines":[]}, none of which got out.
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "received", "routed:Ping", "prepared",
                           "error:200:failed to write response, 0 of 12 bytes written: write: "
                           "broken pipe:Ping",
                           "sent:200"}));
}

// The GET fails in routing, and then the write of its error reply fails too. The status is still
// recorded and the sent hook still comes last.
TEST_F(RpcServerTest, FailedErrorWriteIsIgnored) {
  HookLog log;
  const Request r = MakeRequest("GET", "/go/Echo/Ping", "", "");
  ResponseRecorder w;
  w.FailWrites();
  Server({log.Hooks()})->ServeHTTP(Context::Background(), w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(log.calls.back(), "sent:404");
}

// The body is malformed as well, yet the cancellation wins: the reply is "canceled" with 408 and
// not "malformed" with 400.
TEST_F(RpcServerTest, BodyErrorOfACancelledRequest) {
  const Request r = MakeRequest("POST", "/go/Echo/Ping", kJson, "not json");
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before serving starts, so the outcome does not depend on timing.
  cancel.Cancel();
  ResponseRecorder w;
  Server()->ServeHTTP(ctx, w, r);
  EXPECT_EQ(w.status(), 408);
  EXPECT_EQ(w.body(), R"({"code":"canceled","msg":"failed to read request: context canceled"})");
}

// A refusal runs the hooks of a call that ends in an error reply, and reads
// no body, nor calls an interceptor or a handler; a request that does not
// route gets its routing error, as a served one does.
TEST_F(RpcServerTest, RefusalRunsTheHooksOfAnErrorReplyAndRoutesAsServing) {
  const Error busy = NewError(kUnavailable, "server busy: the call waited too long to run");
  HookLog log;
  int intercepted = 0;
  // The count goes up when the interceptor is applied to a method, not when the resulting method
  // is called. It can stay 0 after the server is built only because the server applies its
  // interceptors during a served call; a server that did so in its constructor would fail the
  // checks below.
  auto server = Server({log.Hooks(), WithServerInterceptors({[&intercepted](Method next) {
                          ++intercepted;
                          return next;
                        }})});
  struct Case {
    std::string name;
    // How the refusal is made: directly by Refuse, or through the handler that RefusalHandler
    // gives. Both must answer alike.
    platform::httpd::Handler route;
    std::string target, body;
    int status;
    std::string reply;
    std::vector<std::string> calls;
  };
  // The body "not even json" would give a 400 if it were decoded, so the 503 shows that it is left
  // alone. In the unrouted case the routing error takes the place of `busy`, with the same hook
  // calls as on a served request.
  const Case kCases[] = {
      {"refused",
       [&](const Context& ctx, platform::httpd::ResponseWriter& w, const Request& r) {
         server->Refuse(ctx, w, r, busy);
       },
       "/go/Echo/Say",
       "not even json",
       503,
       R"({"code":"unavailable","msg":"server busy: the call waited too long to run"})",
       {"received", "routed:Say", "error:503:server busy: the call waited too long to run:Say",
        "sent:503"}},
      {"refused through the refusal handler",
       server->RefusalHandler([&] { return busy; }),
       "/go/Echo/Ping",
       "{}",
       503,
       R"({"code":"unavailable","msg":"server busy: the call waited too long to run"})",
       {"received", "routed:Ping", "error:503:server busy: the call waited too long to run:Ping",
        "sent:503"}},
      {"not routed",
       [&](const Context& ctx, platform::httpd::ResponseWriter& w, const Request& r) {
         server->Refuse(ctx, w, r, busy);
       },
       "/go/Echo/Nope",
       "{}",
       404,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Echo/Nope\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/Nope"}})",
       {"received", "error:404:no handler for path \"/go/Echo/Nope\":?", "sent:404"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The server and its log are shared by all cases, so the entries of the case before must go
    // first.
    log.calls.clear();
    const Request r = MakeRequest("POST", c.target, kJson, c.body);
    ResponseRecorder w;
    c.route(Context::Background(), w, r);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.reply);
    EXPECT_EQ(log.calls, c.calls);
  }
  EXPECT_EQ(impl_.last_method, "");  // no handler ran
  EXPECT_EQ(intercepted, 0);         // nor any interceptor

  // The same call, served, reaches both.
  EXPECT_EQ(Do(*server, "POST", "/go/Echo/Ping", kJson, "{}").status, 200);
  // Shows that the empty values checked above come from the refusal and not from a server that
  // cannot reach its handler.
  EXPECT_EQ(impl_.last_method, "Ping");
  EXPECT_EQ(intercepted, 1);
}

}  // namespace
}  // namespace mallsvc::rpc
