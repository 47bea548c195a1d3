// The scheduler without sockets: jobs are plain records, threads are the
// test's own, and time is given.
#include "platform/httpd/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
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

Scheduler::Limits Bound(size_t running, size_t idle) {
  return {.max_running = running,
          .max_idle_threads = idle,
          .thread_linger = 60s,
          .max_queue_wait = 10s};
}

// Places held by replies that wait for room, without threads (the count
// HeldBy reads, moved by the steps): the thread starter records the jobs it
// is given and starts none (or fails).
TEST(Scheduler, HeldPlacesCountAsRunning) {
  enum Op { kSubmit, kHold, kGiveBack, kStop, kFailStarts };
  struct Step {
    Op op;
    std::string job = {};  // kSubmit: the job; kGiveBack: the job it starts ("": none)
    Scheduler::Placed placed = Scheduler::Placed::kNewThread;  // kSubmit's
    std::vector<std::string> stopped = {};                     // kStop: the jobs it gives
  };
  struct Case {
    std::string name;
    size_t max_running;
    std::vector<Step> steps;
    bool spare_at_end;
  };
  using P = Scheduler::Placed;
  const std::vector<Case> cases = {
      {"no place held: requests run up to the bound, then wait",
       2,
       {{kSubmit, "a", P::kNewThread}, {kSubmit, "b", P::kNewThread}, {kSubmit, "c", P::kQueued}},
       false},
      {"a request while places are free beside held ones runs at once",
       3,
       {{kHold}, {kSubmit, "a", P::kNewThread}, {kSubmit, "b", P::kNewThread}},
       false},
      {"places full of held replies: the next request waits, then runs when one goes",
       2,
       {{kHold},
        {kHold},
        {kSubmit, "a", P::kQueued},
        {kSubmit, "b", P::kQueued},
        {kGiveBack, "a"},
        {kSubmit, "c", P::kQueued},
        {kGiveBack, "b"}},
       false},
      {"running requests and held replies share the places",
       2,
       {{kSubmit, "a", P::kNewThread}, {kHold}, {kSubmit, "b", P::kQueued}, {kGiveBack, "b"}},
       false},
      {"a held reply leaving with nothing queued frees its place",
       1,
       {{kHold}, {kGiveBack, ""}},
       true},
      {"after that place is given back, a request runs at once",
       1,
       {{kHold}, {kGiveBack, ""}, {kSubmit, "a", P::kNewThread}},
       false},
      {"a stop while requests wait for held places: they are given back, nothing starts",
       1,
       {{kHold},
        {kSubmit, "a", P::kQueued},
        {kSubmit, "b", P::kQueued},
        {kStop, "", P::kNewThread, {"a", "b"}},
        {kGiveBack, ""},
        {kSubmit, "c", P::kStopped}},
       true},
      {"a thread that cannot be started leaves its job at the queue's head",
       1,
       {{kHold},
        {kSubmit, "a", P::kQueued},
        {kSubmit, "b", P::kQueued},
        {kFailStarts},
        {kGiveBack, "a"},
        {kStop, "", P::kNewThread, {"a", "b"}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scheduler s(Bound(c.max_running, 0));
    std::vector<std::string> started;
    bool fail = false;
    size_t held = 0;
    s.HeldBy([&] { return held; });
    s.OnNewThread([&](Scheduler::Job* j) {
      started.push_back(static_cast<NamedJob*>(j)->name);
      return !fail;
    });
    std::list<NamedJob> jobs;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case kSubmit:
          EXPECT_EQ(s.Submit(&jobs.emplace_back(step.job), Clock::now()), step.placed)
              << step.job;
          break;
        case kHold:
          ++held;
          break;
        case kGiveBack:
          started.clear();
          --held;
          s.PlacesFreed();
          EXPECT_EQ(started, step.job.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{step.job});
          break;
        case kStop: {
          std::vector<std::string> names;
          for (Scheduler::Job* j : s.Stop()) names.push_back(static_cast<NamedJob*>(j)->name);
          EXPECT_EQ(names, step.stopped);
          break;
        }
        case kFailStarts:
          fail = true;
          break;
      }
    }
    EXPECT_EQ(s.SpareThread(), c.spare_at_end);
  }
}

// A thread that ends its request while held replies fill the places does
// not take the queue's head: it waits idle, and serves it once a held place
// is given back.
TEST(Scheduler, FinishedThreadWaitsForAHeldPlace) {
  Scheduler s(Bound(1, 1));
  testenv::Gate gate;
  std::mutex mu;
  std::vector<std::string> served;
  std::atomic<size_t> held{0};
  s.HeldBy([&] { return held.load(); });
  Threads threads(s, [&](NamedJob& j) {
    if (j.name == "parks") {
      held = 1;  // its reply waits for room after it
      gate.Pass();
    }
    std::lock_guard<std::mutex> lock(mu);
    served.push_back(j.name);
  });
  s.OnNewThread([](Scheduler::Job*) { return false; });  // the idle thread is there
  NamedJob parks("parks"), next("next");
  ASSERT_EQ(threads.Submit(parks), Scheduler::Placed::kNewThread);
  gate.WaitEntered();
  EXPECT_EQ(threads.Submit(next), Scheduler::Placed::kQueued);
  gate.Release();
  ASSERT_TRUE(WaitFor([&] { return s.counts().idle_threads == 1; }));
  EXPECT_EQ(s.counts().queued, 1u);
  held = 0;
  s.PlacesFreed();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return served.size() == 2;
  }));
  EXPECT_EQ(served, (std::vector<std::string>{"parks", "next"}));
  EXPECT_TRUE(s.Stop().empty());
  ASSERT_TRUE(WaitFor([&] { return s.counts().threads == 0; }));
}

}  // namespace
}  // namespace mallsvc::platform::httpd
