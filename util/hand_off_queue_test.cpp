/*
 * Runs waiting threads against the hand-off queue to check the order of service, cancellation,
 * deadlines and that no value is lost. Most tests go through `Pool`, whose StartWaiter returns
 * only once the new thread is counted in the queue, so that waiters line up in a known order. A
 * waiter's outcome is written by its own thread and read after the join. The last test builds a
 * small token pool of its own around the queue.
 */
#include "util/hand_off_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace mallsvc::util {
namespace {

using Queue = HandOffQueue<int>;
using Status = Queue::Status;

// A queue with its mutex, as a pool holds them.
struct Pool {
  std::mutex mu;
  Queue waiters;

  // Takes `mu`, which is not recursive, so a thread that already holds it must use `waiters`
  // directly.
  size_t Waiting() {
    std::lock_guard lk(mu);
    return waiters.size();
  }
  bool HandOff(int v) {
    std::lock_guard lk(mu);
    return waiters.HandOff(v);
  }
  // The queue unlocks `lk` before it returns, so the lock's destructor has nothing left to
  // release.
  Queue::Outcome Wait(const Context& ctx,
                      Queue::Clock::time_point deadline = Queue::Clock::time_point::max()) {
    std::unique_lock lk(mu);
    return waiters.Wait(lk, ctx, deadline);
  }
  // Starts a thread that waits under `ctx` into `out`, and returns once it is queued.
  std::thread StartWaiter(const Context& ctx, Queue::Outcome& out) {
    // Comparing with the earlier count works only while nobody else joins or leaves the queue
    // during the start.
    size_t before = Waiting();
    // The thread keeps its own copy of the context but writes through `out`, which must therefore
    // outlive the join.
    std::thread t([this, ctx, &out] { out = Wait(ctx); });
    while (Waiting() == before) std::this_thread::yield();
    return t;
  }
};

TEST(HandOffQueue, NobodyWaitingKeepsTheValue) {
  Pool pool;
  EXPECT_FALSE(pool.HandOff(1));
  EXPECT_EQ(pool.Waiting(), 0u);
}

TEST(HandOffQueue, WaitersAreServedInArrivalOrder) {
  constexpr int kWaiters = 16;
  Pool pool;
  // The slots start with an outcome that no served waiter has, so one that was never written fails
  // the checks. The vector keeps its size, so the references given to the threads stay valid.
  std::vector<Queue::Outcome> got(kWaiters, Queue::Outcome{Status::kTimedOut, -1});
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.push_back(pool.StartWaiter(Context::Background(), got[i]));
  }
  // No pause is needed between the calls: HandOff takes the waiter out under the mutex, so the
  // next call meets the next waiter even if the first has not woken yet.
  for (int v = 0; v < kWaiters; ++v) EXPECT_TRUE(pool.HandOff(v));
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].status, Status::kServed);
    EXPECT_EQ(got[i].value, i) << "the i-th value goes to the i-th waiter";
  }
  EXPECT_FALSE(pool.HandOff(99));
}

TEST(HandOffQueue, CancelledWaiterLeavesAtOnce) {
  Pool pool;
  auto [ctx, cancel] = Context::Background().WithCancel();
  Queue::Outcome first{}, cancelled{}, last{};
  std::thread t1 = pool.StartWaiter(Context::Background(), first);
  // The waiter to be cancelled stands in the middle, so its removal has to relink a neighbour on
  // both sides.
  std::thread t2 = pool.StartWaiter(ctx, cancelled);
  std::thread t3 = pool.StartWaiter(Context::Background(), last);
  cancel.Cancel();
  // The cancellation itself took the waiter out of the queue: nothing had to
  // wake up and look at its context.
  EXPECT_EQ(pool.Waiting(), 2u);
  t2.join();
  EXPECT_EQ(cancelled.status, Status::kCancelled);
  EXPECT_TRUE(pool.HandOff(1));
  EXPECT_TRUE(pool.HandOff(2));
  t1.join();
  t3.join();
  EXPECT_EQ(first.status, Status::kServed);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(last.status, Status::kServed);
  EXPECT_EQ(last.value, 2) << "the cancelled waiter got nothing";
}

// Wait queues its node before it registers the cancel callback, so even here the waiter must be
// taken out again. It runs on the test's own thread with no deadline: without the callback it
// would hang.
TEST(HandOffQueue, AlreadyCancelledContextDoesNotWait) {
  Pool pool;
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  Queue::Outcome got = pool.Wait(ctx);
  EXPECT_EQ(got.status, Status::kCancelled);
  EXPECT_EQ(pool.Waiting(), 0u);
}

TEST(HandOffQueue, DeadlineEndsTheWait) {
  Pool pool;
  // The deadline has passed by the time the waiter sleeps, so it times out and leaves the queue by
  // itself.
  Queue::Outcome got = pool.Wait(Context::Background(), Queue::Clock::now());
  EXPECT_EQ(got.status, Status::kTimedOut);
  EXPECT_EQ(pool.Waiting(), 0u);
  EXPECT_FALSE(pool.HandOff(1)) << "a timed-out waiter is no longer served";
}

// A served waiter goes on without the pool's mutex, which the thread that
// served it may hold a while longer; one waiting past its deadline while it
// is being served takes what it is given.
TEST(HandOffQueue, AServedWaiterDoesNotWaitForThePoolsMutex) {
  Pool pool;
  Queue::Outcome got{};
  std::atomic<bool> returned{false};
  size_t before = pool.Waiting();
  std::thread t([&] {
    got = pool.Wait(Context::Background());
    returned = true;
  });
  while (pool.Waiting() == before) std::this_thread::yield();
  {
    std::lock_guard lk(pool.mu);
    // Called on the queue itself, because this thread already holds the mutex that Pool::HandOff
    // would lock.
    EXPECT_TRUE(pool.waiters.HandOff(5));
    // Bounded only against a hang: the waiter returns while the mutex is held.
    for (int i = 0; i < 20000 && !returned; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(returned.load());
  }
  t.join();
  EXPECT_EQ(got.status, Status::kServed);
  EXPECT_EQ(got.value, 5);

  Queue::Outcome late{};
  std::thread u([&] {
    std::unique_lock lk(pool.mu);
    late = pool.waiters.Wait(lk, Context::Background(),
                             Queue::Clock::now() + std::chrono::milliseconds(20));
  });
  while (pool.Waiting() == 0) std::this_thread::yield();
  {
    std::lock_guard lk(pool.mu);
    // The waiter wakes at its deadline and blocks on the mutex held here. When it gets the mutex
    // it is no longer queued, so it does not mark itself timed out and returns the 6.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past its deadline
    EXPECT_TRUE(pool.waiters.HandOff(6));
  }
  u.join();
  EXPECT_EQ(late.status, Status::kServed);
  EXPECT_EQ(late.value, 6);
  EXPECT_EQ(pool.Waiting(), 0u);
}

// HandOff clears `queued`, so a later cancel callback finds nothing to end. The result is the same
// whether the cancellation comes before or after the waiter's thread wakes.
TEST(HandOffQueue, ServedWaiterKeepsItsValueWhenCancelledLater) {
  Pool pool;
  auto [ctx, cancel] = Context::Background().WithCancel();
  Queue::Outcome got{};
  std::thread t = pool.StartWaiter(ctx, got);
  EXPECT_TRUE(pool.HandOff(7));
  cancel.Cancel();
  t.join();
  EXPECT_EQ(got.status, Status::kServed);
  EXPECT_EQ(got.value, 7);
}

// Many threads take and give back two tokens through the queue while some
// are cancelled: no token is lost or duplicated.
TEST(HandOffQueue, TokensSurviveConcurrentWaitsAndCancels) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::mutex mu;
  Queue waiters;
  std::vector<int> free_tokens = {1, 2};
  std::atomic<int> holding{0};
  std::atomic<int> max_holding{0};
  // Returns 0 for a cancelled wait, which cannot be mistaken for a token since those are 1 and 2.
  // A free token is taken directly only when nobody waits, so newcomers do not overtake the queue.
  auto take = [&](const Context& ctx) -> int {
    std::unique_lock lk(mu);
    if (waiters.empty() && !free_tokens.empty()) {
      int v = free_tokens.back();
      free_tokens.pop_back();
      return v;
    }
    Queue::Outcome got = waiters.Wait(lk, ctx);
    return got.status == Status::kServed ? got.value : 0;
  };
  // Offering the token and putting it back happen under one lock; otherwise a waiter could join in
  // between and sleep while a token lies free.
  auto give = [&](int v) {
    std::lock_guard lk(mu);
    if (!waiters.HandOff(v)) free_tokens.push_back(v);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto [ctx, cancel] = Context::Background().WithCancel();
        std::thread canceller;
        // Cancels one round in five, 60 of each thread's 300, shifted by `t` so that the threads
        // do not all do it in the same round.
        if ((i + t) % 5 == 0) canceller = std::thread([c = cancel] { c.Cancel(); });
        int v = take(ctx);
        // Joined before the `continue` below, since destroying a joinable std::thread ends the
        // program. The cancellation may also come too late, and then `v` is a token that must be
        // given back.
        if (canceller.joinable()) canceller.join();
        if (v == 0) continue;
        int now = ++holding;
        int seen = max_holding.load();
        // Raises the maximum to `now`; a failed exchange reloads `seen`, and the loop ends once
        // another thread has stored at least as much.
        while (now > seen && !max_holding.compare_exchange_weak(seen, now)) {
        }
        // Counted down before the token is given back: the next holder could otherwise count
        // itself first and push the maximum to 3 with only two tokens.
        --holding;
        give(v);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(max_holding.load(), 2);
  // The tokens come back in no fixed order, so they are sorted before the check that each is there
  // exactly once.
  std::sort(free_tokens.begin(), free_tokens.end());
  EXPECT_EQ(free_tokens, (std::vector<int>{1, 2}));
  EXPECT_TRUE(waiters.empty());
}

}  // namespace
}  // namespace mallsvc::util
