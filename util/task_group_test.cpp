/*
 * Checks the two ways a group's context is cancelled, by a failing task and by Wait, and the error
 * that Wait gives in each case.
 */
#include "util/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/matchers.h"

namespace mallsvc::util {
namespace {

using testenv::IsOk;

TEST(TaskGroup, FirstErrorCancelsAndIsGiven) {
  auto [group, ctx] = TaskGroup::WithContext(Context::Background());
  Error first = Error::New("first");
  std::atomic<bool> saw_cancel{false};
  group->Go([&, ctx = ctx] {
    // Waits until the failing task has cancelled the shared context.
    while (!ctx.Done()) std::this_thread::yield();
    saw_cancel = true;
    return Error();
  });
  group->Go([first] { return first; });
  // That Wait returns at all proves the point: the first task spins until the context is
  // cancelled, and Wait itself cancels only after its joins.
  EXPECT_EQ(group->Wait(), first);
  EXPECT_TRUE(saw_cancel);
}

TEST(TaskGroup, WaitCancelsAfterSuccess) {
  auto [group, ctx] = TaskGroup::WithContext(Context::Background());
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    group->Go([&] {
      ++ran;
      return Error();
    });
  // Has to come before Wait, which cancels the context even on success.
  EXPECT_FALSE(ctx.Done()) << "not cancelled while no task failed";
  EXPECT_THAT(group->Wait(), IsOk());
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(Context::Background().Done()) << "the parent is untouched";
}

}  // namespace
}  // namespace mallsvc::util
