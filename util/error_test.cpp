/*
 * Checks errors as values and the contexts that report them. The error tests cover identity along
 * a cause chain and a Result that holds either a value or a non-null error. The context tests
 * cover how values and cancellation pass from parent to child but not back.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "testing/matchers.h"
#include "util/context.h"

namespace mallsvc {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndSentinelIdentity) {
  static const Error kSentinel = Error::New("sql: no rows in result set");
  Error wrapped = Error::Wrap("zorvan: failed to execute a one query", kSentinel);
  EXPECT_EQ(wrapped.Text(), "zorvan: failed to execute a one query: sql: no rows in result set");
  EXPECT_TRUE(wrapped.Is(kSentinel));
  EXPECT_FALSE(
      Error::New("sql: no rows in result set").Is(kSentinel));  // same text, other identity
  EXPECT_EQ(wrapped.Cause(), kSentinel);
  // As starts at the error itself, so the wrapper already matches and the sentinel is not reached.
  EXPECT_NE(wrapped.As<TextError>(), nullptr);
  EXPECT_THAT(Error(), testenv::IsOk());
  EXPECT_EQ(Error().Text(), "");
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_THAT(good, testenv::IsOk());
  EXPECT_EQ(*good, 7);
  // On a value, error() returns a static null Error, so it can be read without testing ok() first.
  EXPECT_THAT(good.error(), testenv::IsOk());
  Result<int> bad = Error::New("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "boom");
}

// A Result is tested with ok() only: it converts to no truth value.
static_assert(!std::is_constructible_v<bool, Result<int>>);
// Checked apart because the held value is itself a bool, the case where a conversion would be most
// easily misread.
static_assert(!std::is_constructible_v<bool, Result<bool>>);

TEST(ErrorTest, ResultFromANullErrorPanics) {
  EXPECT_THAT([] { Result<int> r{Error()}; },
              testenv::PanicsWith("Result built from a null Error"));
  Error none;
  EXPECT_THROW((void)Result<std::string>{none}, Panic);
}

TEST(ContextTest, ValuesShadowAndParentUnchanged) {
  Context root = Context::Background();
  Context a = root.WithValue("k", 1);
  Context b = a.WithValue("k", std::string("two"));
  EXPECT_EQ(root.Value<int>("k"), nullptr);
  ASSERT_NE(a.Value<int>("k"), nullptr);
  EXPECT_EQ(*a.Value<int>("k"), 1);
  EXPECT_EQ(b.Value<int>("k"), nullptr);  // innermost value has another type
  ASSERT_NE(b.Value<std::string>("k"), nullptr);
  EXPECT_EQ(*b.Value<std::string>("k"), "two");
}

TEST(ContextTest, CancelReachesChildrenOnly) {
  Context root = Context::Background();
  auto [ctx, cancel] = root.WithCancel();
  // This context adds only a value, so the cancellation it reports below must come through its
  // parent.
  Context child = ctx.WithValue("x", 1);
  EXPECT_FALSE(child.Done());
  cancel.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_THAT(child.Err(), testenv::IsError(Context::ErrCanceled()));
  EXPECT_FALSE(root.Done());
  EXPECT_THAT(root.Err(), testenv::IsOk());
}

}  // namespace
}  // namespace mallsvc
