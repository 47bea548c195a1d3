#include "util/call_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "testing/matchers.h"

namespace mallsvc::util {
namespace {

using testenv::IsOk;

std::shared_ptr<const std::string> Text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

TEST(CallScope, LivesAndDiesWithTheContextsOfItsCall) {
  std::weak_ptr<const std::string> kept;
  auto memo_total = std::make_shared<ByteBudget>(size_t{1} << 20);
  {
    const Context call = WithCallScope(Context::Background(), {.memo_total = memo_total});
    CallScope* scope = CallScopeOf(call);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(CallScopeOf(call.WithValue("other", 1)), scope);  // derived contexts share it
    EXPECT_EQ(CallMemoOf(call), &scope->memo());
    auto value = Text("v");
    kept = value;
    CallMemo::Fresh fresh(scope->memo(), "a", "GET", scope->memo().Writes());
    ASSERT_TRUE(fresh.Keep(std::move(value), 64));
    EXPECT_EQ(memo_total->used(), scope->memo().held());  // taken from all calls' total
    // Another call has its own.
    const Context next = WithCallScope(Context::Background());
    EXPECT_NE(CallScopeOf(next), scope);
    EXPECT_EQ(CallMemoOf(next)->Find<std::string>("a", "GET"), nullptr);
  }
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(memo_total->used(), 0u);  // and given back when the call goes
  EXPECT_EQ(CallScopeOf(Context::Background()), nullptr);
  EXPECT_EQ(CallMemoOf(Context::Background()), nullptr);
}

TEST(CallScope, HoldsWhatTheSeamKnowsOfTheCall) {
  const auto arrived = CallScope::Clock::time_point(std::chrono::hours(5));
  auto [request, cancel] = Context::Background().WithCancel();
  const Context call = WithCallScope(request, {.arrived = arrived});
  CallScope& scope = *CallScopeOf(call);
  EXPECT_EQ(scope.arrived(), arrived);

  EXPECT_FALSE(scope.ClientLeft());
  cancel.Cancel();
  EXPECT_TRUE(scope.ClientLeft());
  EXPECT_TRUE(scope.FirstFailureAfterLeaving());
  EXPECT_FALSE(scope.FirstFailureAfterLeaving());

  EXPECT_THAT(scope.HungServer("tcp:a:1"), IsOk());
  scope.AddHungServer("tcp:a:1", Error::New("read timed out"));
  scope.AddHungServer("tcp:a:1", Error::New("second"));
  EXPECT_EQ(scope.HungServer("tcp:a:1").Text(), "read timed out");
  EXPECT_THAT(scope.HungServer("tcp:b:1"), IsOk());
}

// A task of the call reaches the call's scope through the context it is
// handed, whatever thread runs it, and sees its client leave.
TEST(CallScope, ATaskOfTheCallHasItsScope) {
  auto [request, cancel] = Context::Background().WithCancel();
  const Context call = WithCallScope(request);
  cancel.Cancel();
  auto task = StartTask(call, [](const Context& ctx) {
    return std::pair(CallScopeOf(ctx), CallScopeOf(ctx)->ClientLeft());
  });
  const auto [scope, client_left] = task.get();
  EXPECT_EQ(scope, CallScopeOf(call));
  EXPECT_TRUE(client_left);
}

// A call's memo takes its share of all calls' total at the call's first read,
// so a call that reads nothing takes none, and gives it back when the call goes.
TEST(CallScope, ItsMemoTakesAShareOnlyOnceTheCallReads) {
  auto memo_total = std::make_shared<ByteBudget>(size_t{1} << 20);
  {
    const Context call = WithCallScope(Context::Background(), {.memo_total = memo_total});
    CallMemoOf(call)->Forget("a");  // a write is no read
    EXPECT_EQ(memo_total->holders(), 0u);
    EXPECT_EQ(CallMemoOf(call)->Find<std::string>("a", "GET"), nullptr);
    EXPECT_EQ(memo_total->holders(), 1u);
    EXPECT_EQ(memo_total->Share(), memo_total->limit());
  }
  EXPECT_EQ(memo_total->holders(), 0u);
}

}  // namespace
}  // namespace mallsvc::util
