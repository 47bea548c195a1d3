/*
 * Checks the rules that a server's construction relies on: how options are stored, read, replaced
 * and added up, and how the context values of a call are set and read. Options are applied by
 * calling them on a ServerOptions, just as building a server does. Reading with a wrong type is a
 * misuse that throws, while a missing key is a normal case that keeps the caller's default.
 */
#include "rpc/server_options.h"

#include <gtest/gtest.h>

#include "rpc/context_values.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/interceptors.h"
#include "testing/matchers.h"

namespace mallsvc::rpc {
namespace {

TEST(ServerOptions, ReadOptOfMissingKeyLeavesVariableAlone) {
  ServerOptions opts;
  bool camel = true;
  EXPECT_FALSE(opts.ReadOpt("jsonCamelCase", &camel));
  EXPECT_TRUE(camel);
  // The first read met no map at all; this store creates one, so the next read takes the other
  // path, where the map exists but the key is not in it.
  opts.SetOpt("other", 1);
  EXPECT_FALSE(opts.ReadOpt("jsonCamelCase", &camel));
  EXPECT_TRUE(camel);
  // A missing key is not checked for the output variable either.
  EXPECT_FALSE(opts.ReadOpt<bool>("jsonCamelCase", nullptr));
}

TEST(ServerOptions, ReadOptGivesStoredValueAndRejectsMisuse) {
  ServerOptions opts;
  opts.SetOpt("jsonSkipDefaults", true);
  opts.SetOpt("jsonSkipDefaults", false);  // replaces
  // Starts as the opposite of the stored value, so that a read that wrote nothing would be
  // noticed.
  bool skip = true;
  EXPECT_TRUE(opts.ReadOpt("jsonSkipDefaults", &skip));
  EXPECT_FALSE(skip);

  // The null check comes only after the key was found, which is why the same call on a missing key
  // gives false instead.
  EXPECT_THAT([&] { opts.ReadOpt<bool>("jsonSkipDefaults", nullptr); },
              testenv::PanicsWith("ReadOpt(key, out); out must be a pointer but it was not"));
  std::string wrong_type;
  EXPECT_THROW(opts.ReadOpt("jsonSkipDefaults", &wrong_type), Panic);
}

// The options' prefix is the one last stored under "pathPrefix", by the
// option or directly, else the default.
TEST(ServerOptions, PathPrefixIsTheLastStoredOrTheDefault) {
  ServerOptions opts;
  EXPECT_EQ(opts.PathPrefix(), "/rpc");
  EXPECT_EQ(kDefaultPathPrefix, "/rpc");
  WithServerPathPrefix("/go")(opts);
  EXPECT_EQ(opts.PathPrefix(), "/go");
  WithServerPathPrefix("/api")(opts);
  EXPECT_EQ(opts.PathPrefix(), "/api");
  // Spelled as std::string because a plain literal would be stored as const char*, and PathPrefix
  // would then throw.
  opts.SetOpt("pathPrefix", std::string("/v2"));
  EXPECT_EQ(opts.PathPrefix(), "/v2");
  // The bad value replaces a good one, and reading it must throw and not fall back to "/rpc".
  opts.SetOpt("pathPrefix", 2);
  EXPECT_THAT([&] { (void)opts.PathPrefix(); },
              testenv::PanicsWith("ReadOpt(pathPrefix, out): stored value has another type"));
}

TEST(ServerOptions, HooksReplaceAndInterceptorsAppend) {
  ServerOptions opts;
  EXPECT_FALSE(opts.Hooks.has_value());
  ServerHooks first;
  // Only the first hooks set ResponseSent. Finding it empty at the end shows that the second hooks
  // replace the whole set and are not merged into it.
  first.ResponseSent = [](const Context&) {};
  ServerHooks second;
  WithServerHooks(first)(opts);
  WithServerHooks(second)(opts);
  ASSERT_TRUE(opts.Hooks.has_value());
  EXPECT_FALSE(opts.Hooks->ResponseSent) << "the second hooks must win";

  std::vector<std::string> names;
  auto named = [&names](std::string name) -> Interceptor {
    return [&names, name](Method next) -> Method {
      return [&names, name, next](const Context& ctx, const std::any& req, std::any& reply) {
        names.push_back(name);
        return next(ctx, req, reply);
      };
    };
  };
  WithServerInterceptors({named("a"), named("b")})(opts);
  WithServerInterceptors({named("c")})(opts);
  ASSERT_EQ(opts.Interceptors.size(), 3u);
  Method call = [](const Context&, const std::any&, std::any&) { return Error(); };
  std::any reply;
  // Each interceptor is applied to `call` on its own, so the names show the order of the list and
  // not a nesting.
  for (const Interceptor& i : opts.Interceptors) (void)i(call)(Context::Background(), {}, reply);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ContextValues, SettersAndReaders) {
  Context base = Context::Background();
  EXPECT_FALSE(MethodName(base));
  EXPECT_FALSE(StatusCode(base));
  EXPECT_EQ(GetResponseWriter(base), nullptr);

  // Every setter gives a new context, so the results are chained; a result that is not kept would
  // be lost.
  Context ctx = ctxsetters::WithMethodName(base, "GetList");
  ctx = ctxsetters::WithServiceName(ctx, "Mall");
  ctx = ctxsetters::WithPackageName(ctx, "");
  ctx = ctxsetters::WithStatusCode(ctx, 404);
  EXPECT_EQ(MethodName(ctx), "GetList");
  EXPECT_EQ(ServiceName(ctx), "Mall");
  EXPECT_EQ(PackageName(ctx), "");
  // The status is set as a number but read back as text.
  EXPECT_EQ(StatusCode(ctx), "404");
  EXPECT_FALSE(MethodName(base)) << "setters must not change the given context";

  // A value of another type under the key does not count.
  Context odd = base.WithValue(ctxsetters::kMethodNameKey, 7);
  EXPECT_FALSE(MethodName(odd));

  // A second status set on top of 404 hides the first, so readers see the latest one.
  EXPECT_EQ(StatusCode(ctxsetters::WithStatusCode(ctx, 200)), "200");
}

}  // namespace
}  // namespace mallsvc::rpc
