/*
 * Exercises Context cancellation with googletest: when a callback given to AfterCancel runs, on
 * which thread, how often, and when it does not run. WithCancel yields a context and its
 * canceller, the callbacks count their runs in locals captured by reference, and the counts are
 * checked after Cancel. Those locals are declared before the registration, so that it is
 * destroyed, and the callback finished, before they are. The last two tests race cancelling
 * against unregistering or registering on other threads.
 */
#include "util/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mallsvc {
namespace {

TEST(ContextCancel, CallbackRunsOnceOnTheCancellingThread) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  int runs = 0;
  std::thread::id ran_on;
  // The derived context has no cancel state of its own, so AfterCancel walks up the chain and
  // registers on its parent's.
  CancelRegistration reg = ctx.WithValue("k", 1).AfterCancel([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 0);
  std::thread canceller([c = cancel] { c.Cancel(); });
  // Read before the join, after which get_id gives the id of no thread.
  const std::thread::id canceller_id = canceller.get_id();
  canceller.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, canceller_id);
  cancel.Cancel();
  EXPECT_EQ(runs, 1) << "a second Cancel runs nothing again";
}

TEST(ContextCancel, AlreadyCancelledRunsAtOnce) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  int runs = 0;
  CancelRegistration reg = ctx.AfterCancel([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(ContextCancel, AncestorOrOwnCancellationRunsItOnce) {
  for (bool parent_first : {true, false}) {
    SCOPED_TRACE(parent_first ? "parent cancelled first" : "child cancelled first");
    auto [parent, cancel_parent] = Context::Background().WithCancel();
    auto [child, cancel_child] = parent.WithValue("k", 1).WithCancel();
    int child_runs = 0;
    int parent_runs = 0;
    // Registered on two cancel states, the child's and the parent's. The first cancellation moves
    // its phase from pending to running, so the second one's Run returns without calling it.
    CancelRegistration on_child = child.AfterCancel([&] { ++child_runs; });
    CancelRegistration on_parent = parent.AfterCancel([&] { ++parent_runs; });
    if (parent_first) {
      cancel_parent.Cancel();
      EXPECT_EQ(child_runs, 1);
      EXPECT_EQ(parent_runs, 1);
      cancel_child.Cancel();
    } else {
      cancel_child.Cancel();
      EXPECT_EQ(child_runs, 1);
      EXPECT_EQ(parent_runs, 0) << "a child's cancellation does not reach its parent";
      cancel_parent.Cancel();
      EXPECT_EQ(parent_runs, 1);
    }
    EXPECT_EQ(child_runs, 1);
  }
}

TEST(ContextCancel, UnregisteredCallbackNeverRuns) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  int runs = 0;
  {
    CancelRegistration reg = ctx.AfterCancel([&] { ++runs; });
  }
  CancelRegistration moved_from = ctx.AfterCancel([&] { ++runs; });
  // The move leaves moved_from empty, so only reset still holds the callback.
  CancelRegistration reset = std::move(moved_from);
  reset.Reset();
  cancel.Cancel();
  EXPECT_EQ(runs, 0);
}

TEST(ContextCancel, NeverCancellableContextRegistersNothing) {
  int runs = 0;
  for (const Context& ctx : {Context(), Context::Background(), Context().WithValue("k", 1)}) {
    CancelRegistration reg = ctx.AfterCancel([&] { ++runs; });
  }
  EXPECT_EQ(runs, 0);
}

TEST(ContextCancel, CallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  int runs = 0;
  // Declared ahead of the assignment because the callback refers to it. Reset inside the callback
  // sees that this thread is running it and returns; waiting for the phase to change would hang.
  CancelRegistration reg;
  reg = ctx.AfterCancel([&] {
    ++runs;
    reg.Reset();
  });
  cancel.Cancel();
  EXPECT_EQ(runs, 1);
}

TEST(ContextCancel, UnregisteringWaitsForARunningCallback) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](const char* e) {
    std::lock_guard lk(mu);
    events.emplace_back(e);
  };
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  // Held by pointer so that another thread can destroy it while the callback runs.
  auto reg = std::make_unique<CancelRegistration>(ctx.AfterCancel([&] {
    started = true;
    while (!release) std::this_thread::yield();
    note("callback returns");
  }));
  std::thread canceller([c = cancel] { c.Cancel(); });
  while (!started) std::this_thread::yield();
  std::thread unregisterer([&] {
    reg.reset();
    note("unregistered");
  });
  // Noted before release is set, so it comes first: the callback cannot return until then, nor can
  // the destructor waiting for it.
  note("releasing");
  release = true;
  canceller.join();
  unregisterer.join();
  std::vector<std::string> want = {"releasing", "callback returns", "unregistered"};
  EXPECT_EQ(events, want);
}

// Registrations come and go on many threads while the context is cancelled:
// every callback runs at most once, and those still registered after the
// cancellation ran exactly once.
TEST(ContextCancel, ConcurrentRegistrationsAndCancel) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  auto [parent, cancel] = Context::Background().WithCancel();
  std::atomic<bool> go{false};
  // Atomic because a callback runs either on the cancelling thread or, registered too late, on its
  // own.
  std::atomic<int> kept_runs{0};
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, ctx = parent] {
      while (!go) std::this_thread::yield();
      std::vector<CancelRegistration> keep;
      for (int i = 0; i < kRounds; ++i) {
        // Fresh each round, and read once r is gone: its destructor has waited for a running
        // callback, so the count is final.
        std::atomic<int> runs{0};
        {
          CancelRegistration r = ctx.AfterCancel([&] { ++runs; });
        }
        EXPECT_LE(runs.load(), 1);
        keep.push_back(ctx.AfterCancel([&] { ++kept_runs; }));
      }
      kept += static_cast<int>(keep.size());
      while (!ctx.Done()) std::this_thread::yield();
    });
  }
  go = true;
  cancel.Cancel();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kept_runs.load(), kept.load());
}

}  // namespace
}  // namespace mallsvc
