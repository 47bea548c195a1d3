/*
 * Checks how interceptors are joined by recording each step in a shared trace. Recording adds an
 * entry before and after the call it wraps, so the order of the trace shows the nesting, with the
 * entry of the method itself in the middle.
 */
#include "rpc/interceptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/matchers.h"

namespace mallsvc::rpc {
namespace {

using testenv::IsOk;

// An interceptor that records "<name>:in" and "<name>:out" around the call.
Interceptor Recording(std::vector<std::string>& trace, std::string name) {
  // The trace is held by reference and must outlive the wrapped method; name is copied, since the
  // lambda is used after Recording returns.
  return [&trace, name](Method next) -> Method {
    return [&trace, name, next](const Context& ctx, const std::any& req, std::any& reply) {
      trace.push_back(name + ":in");
      Error err = next(ctx, req, reply);
      trace.push_back(name + ":out");
      return err;
    };
  };
}

TEST(ChainInterceptors, EmptyOrAllAbsentGivesNone) {
  EXPECT_FALSE(ChainInterceptors({}));
  EXPECT_FALSE(ChainInterceptors({nullptr, nullptr}));
}

TEST(ChainInterceptors, SingleEntryIsGivenUnchanged) {
  std::vector<std::string> trace;
  // The leading null is dropped first, which leaves one entry that comes back without a chain
  // around it.
  Interceptor only = ChainInterceptors({nullptr, Recording(trace, "a")});
  ASSERT_TRUE(only);
  std::any reply;
  Method call = [&](const Context&, const std::any&, std::any& r) {
    trace.push_back("method");
    r = 5;
    return Error();
  };
  EXPECT_THAT(only(call)(Context::Background(), {}, reply), IsOk());
  EXPECT_EQ(trace, (std::vector<std::string>{"a:in", "method", "a:out"}));
  EXPECT_EQ(std::any_cast<int>(reply), 5);
}

TEST(ChainInterceptors, FirstIsOutermostAndErrorsPassThrough) {
  std::vector<std::string> trace;
  Interceptor chain = ChainInterceptors(
      {Recording(trace, "a"), nullptr, Recording(trace, "b"), Recording(trace, "c")});
  ASSERT_TRUE(chain);
  Error failure = Error::New("boom");
  Method call = [&](const Context&, const std::any& req, std::any&) {
    trace.push_back("method:" + std::to_string(std::any_cast<int>(req)));
    return failure;
  };
  std::any reply;
  Error err = chain(call)(Context::Background(), std::any(3), reply);
  EXPECT_EQ(err, failure);
  // The exits come in reverse order, and the 3 shows that the request reaches the method
  // unchanged.
  EXPECT_EQ(trace, (std::vector<std::string>{"a:in", "b:in", "c:in", "method:3", "c:out", "b:out",
                                             "a:out"}));
}

}  // namespace
}  // namespace mallsvc::rpc
