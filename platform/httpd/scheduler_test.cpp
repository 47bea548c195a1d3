// The scheduler without sockets: jobs are plain records, threads are the
// test's own, and time is given.
#include "platform/httpd/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/server_testing.h"
#include "testing/gate.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;

struct NamedJob : Scheduler::Job {
  explicit NamedJob(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Threads started as the scheduler asks, serving jobs with `serve`.
class Threads {
 public:
  Threads(Scheduler& s, std::function<void(NamedJob&)> serve)
      : s_(s), serve_([serve = std::move(serve)](Scheduler::Job* j) {
          serve(static_cast<NamedJob&>(*j));
        }) {}
  ~Threads() {
    for (auto& t : threads_) t.join();
  }
  Scheduler::Placed Submit(NamedJob& job, Clock::time_point now = Clock::now()) {
    Scheduler::Placed placed = s_.Submit(&job, now);
    if (placed == Scheduler::Placed::kNewThread) {
      threads_.emplace_back([this, &job] { s_.Work(&job, serve_); });
    }
    return placed;
  }

 private:
  Scheduler& s_;
  std::function<void(Scheduler::Job*)> serve_;
  std::vector<std::thread> threads_;
};

// Jobs beyond the bound wait and are then served in their order of arrival
// by the threads that finish; no thread beyond the bound is asked for.
TEST(Scheduler, BoundAndFirstComeQueue) {
  Scheduler s(
      {.max_running = 2, .max_idle_threads = 0, .thread_linger = 60s, .max_queue_wait = 10s});
  testenv::Gate gate;
  std::mutex mu;
  std::vector<std::string> order;
  Threads threads(s, [&](NamedJob& j) {
    if (j.name == "a" || j.name == "b") gate.Pass();
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(j.name);
  });
  NamedJob a("a"), b("b"), c("c"), d("d"), e("e");
  EXPECT_EQ(threads.Submit(a), Scheduler::Placed::kNewThread);
  EXPECT_EQ(threads.Submit(b), Scheduler::Placed::kNewThread);
  for (NamedJob* j : {&c, &d, &e}) EXPECT_EQ(threads.Submit(*j), Scheduler::Placed::kQueued);
  EXPECT_EQ(s.counts().threads, 2u);
  EXPECT_EQ(s.counts().queued, 3u);
  EXPECT_TRUE(s.HasQueued());
  EXPECT_FALSE(s.SpareThread());
  gate.Release();
  ASSERT_TRUE(WaitFor([&] { return s.counts().threads == 0; }));
  std::lock_guard<std::mutex> lock(mu);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(s.SpareThread());
}

// With one thread, waiting jobs run strictly in their order of arrival.
TEST(Scheduler, OneThreadServesInArrivalOrder) {
  Scheduler s(
      {.max_running = 1, .max_idle_threads = 0, .thread_linger = 60s, .max_queue_wait = 10s});
  testenv::Gate gate;
  std::vector<std::string> order;  // written by the one thread
  Threads threads(s, [&](NamedJob& j) {
    if (j.name == "0") gate.Pass();
    order.push_back(j.name);
  });
  std::vector<NamedJob> jobs;
  for (int i = 0; i < 6; ++i) jobs.emplace_back(std::to_string(i));
  EXPECT_EQ(threads.Submit(jobs[0]), Scheduler::Placed::kNewThread);
  gate.WaitEntered();
  for (size_t i = 1; i < jobs.size(); ++i) {
    EXPECT_EQ(threads.Submit(jobs[i]), Scheduler::Placed::kQueued);
  }
  gate.Release();
  ASSERT_TRUE(WaitFor([&] { return s.counts().threads == 0; }));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

// A thread with nothing to do waits idle and takes the next job itself.
TEST(Scheduler, IdleThreadTakesTheNextJob) {
  Scheduler s(
      {.max_running = 4, .max_idle_threads = 1, .thread_linger = 60s, .max_queue_wait = 10s});
  std::mutex mu;
  std::vector<std::thread::id> ids;
  Threads threads(s, [&](NamedJob&) {
    std::lock_guard<std::mutex> lock(mu);
    ids.push_back(std::this_thread::get_id());
  });
  NamedJob first("first"), second("second");
  EXPECT_EQ(threads.Submit(first), Scheduler::Placed::kNewThread);
  ASSERT_TRUE(WaitFor([&] { return s.counts().idle_threads == 1; }));
  EXPECT_EQ(threads.Submit(second), Scheduler::Placed::kIdleThread);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return ids.size() == 2;
  }));
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_TRUE(s.Stop().empty());  // the idle thread ends
  ASSERT_TRUE(WaitFor([&] { return s.counts().threads == 0; }));
}

// Waiting jobs leave the queue when withdrawn (their client left), when they
// have waited max_queue_wait (oldest first, at the given time) and at Stop;
// after Stop nothing is placed.
TEST(Scheduler, WaitingJobsLeaveTheQueue) {
  Scheduler s(
      {.max_running = 1, .max_idle_threads = 0, .thread_linger = 60s, .max_queue_wait = 10s});
  testenv::Gate gate;
  Threads threads(s, [&](NamedJob&) { gate.Pass(); });
  const Clock::time_point t0 = Clock::now();
  NamedJob running("running"), a("a"), b("b"), c("c"), d("d");
  ASSERT_EQ(threads.Submit(running, t0), Scheduler::Placed::kNewThread);
  gate.WaitEntered();
  ASSERT_EQ(threads.Submit(a, t0), Scheduler::Placed::kQueued);
  ASSERT_EQ(threads.Submit(b, t0 + 1s), Scheduler::Placed::kQueued);
  ASSERT_EQ(threads.Submit(c, t0 + 2s), Scheduler::Placed::kQueued);
  ASSERT_EQ(threads.Submit(d, t0 + 3s), Scheduler::Placed::kQueued);

  EXPECT_TRUE(s.Withdraw(&b));
  EXPECT_FALSE(s.Withdraw(&b));
  EXPECT_FALSE(s.Withdraw(&running));

  std::vector<Scheduler::Job*> overdue;
  EXPECT_EQ(s.TakeOverdue(t0 + 9s, overdue), t0 + 10s);
  EXPECT_TRUE(overdue.empty());
  EXPECT_EQ(s.TakeOverdue(t0 + 12s, overdue), t0 + 13s);
  EXPECT_EQ(overdue, (std::vector<Scheduler::Job*>{&a, &c}));

  EXPECT_EQ(s.Stop(), (std::vector<Scheduler::Job*>{&d}));
  NamedJob late("late");
  EXPECT_EQ(threads.Submit(late), Scheduler::Placed::kStopped);
  overdue.clear();
  EXPECT_EQ(s.TakeOverdue(t0 + 60s, overdue), kNever);
  gate.Release();
  ASSERT_TRUE(WaitFor([&] { return s.counts().threads == 0; }));
}

// A thread that could not be started gives its slot back.
TEST(Scheduler, ThreadNotStartedGivesTheSlotBack) {
  Scheduler s(
      {.max_running = 1, .max_idle_threads = 64, .thread_linger = 60s, .max_queue_wait = 10s});
  NamedJob a("a"), b("b");
  ASSERT_EQ(s.Submit(&a, Clock::now()), Scheduler::Placed::kNewThread);
  s.ThreadNotStarted();
  EXPECT_EQ(s.Submit(&b, Clock::now()), Scheduler::Placed::kNewThread);
  s.ThreadNotStarted();
  EXPECT_EQ(s.counts().threads, 0u);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
