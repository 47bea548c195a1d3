// The HTTP server's scheduler: the bound on running requests, the
// first-come queue of complete requests that wait for a thread, and the
// hand-off of a request to a thread (an idle one, a new one within the
// bound, or the queue's end). A thread that finishes a request takes the
// queue's head; with nothing to do it waits idle for `thread_linger` while
// fewer than `max_idle_threads` wait, and otherwise ends, giving its slot
// back under the lock under which it found the queue empty.
//
// The bound is on places: a running request holds one, and so may replies
// that requests left waiting without their threads (HeldBy gives how many
// places they hold now): requests and those replies share `max_running`
// places, as they would if each reply waited in its thread. A thread that
// finishes takes the queue's head only while a place is left; the places
// that the replies give back (PlacesFreed) go to the queue's head.
//
// It knows nothing of sockets: what it schedules is a `Job` that the caller
// embeds, and the caller starts the threads and serves the jobs.
//
//   switch (scheduler.Submit(job, Clock::now())) {
//     case Scheduler::Placed::kNewThread:
//       std::thread([&] { scheduler.Work(job, serve); }).detach();
//     ...
//   }
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "platform/httpd/clock.h"

namespace mallsvc::platform::httpd {

class Scheduler {
 public:
  // The server's settings of the same names (ServerConfig).
  struct Limits {
    size_t max_running;  // most threads, hence requests running at once (0: 1)
    size_t max_idle_threads;
    std::chrono::milliseconds thread_linger;
    std::chrono::milliseconds max_queue_wait;
  };

  // The queue's hook, embedded in what is scheduled; the scheduler's own.
  class Job {
   public:
    // Whether the job was taken from the queue (it waited for a thread);
    // read by the thread that serves it.
    bool waited() const { return waited_; }

   private:
    friend class Scheduler;
    Clock::time_point queued_at_;
    std::list<Job*>::iterator pos_;
    bool queued_ = false;
    bool waited_ = false;
  };

  // Where Submit put a job.
  enum class Placed {
    kIdleThread,  // an idle thread serves it
    kNewThread,   // the caller starts a thread that calls Work with it
    kQueued,      // it waits in the queue (`max_queue_wait` from its arrival at most)
    kStopped,     // Stop was called: it is not run
  };

  explicit Scheduler(Limits limits) : limits_(limits) {}
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Places the complete request `job`, which arrived at `now`.
  Placed Submit(Job* job, Clock::time_point now);
  // The loop of a thread started for kNewThread: serves `job` with `serve`,
  // then the queue's head, or what is handed to it while idle; returns when
  // the thread ends (its slot given back).
  void Work(Job* job, const std::function<void(Job*)>& serve);
  // Gives back the slot of a thread that kNewThread asked for but that could
  // not be started.
  void ThreadNotStarted();
  // How many places waiting replies hold now; read under the scheduler's
  // lock, so it takes no lock of the scheduler's. Set before any Submit.
  void HeldBy(std::function<size_t()> held) { held_ = std::move(held); }
  // Starts a thread that calls Work with the job; false when it could not.
  // For the jobs that places given back let run (PlacesFreed).
  void OnNewThread(std::function<bool(Job*)> start) { start_ = std::move(start); }
  // Waiting replies hold fewer places: the queue's head takes those free
  // (an idle thread or a new one serves it; one that cannot be started
  // leaves it at the queue's head).
  void PlacesFreed();
  // Takes `job` out of the queue; false when it is not there (a thread took
  // it, or it was never queued).
  bool Withdraw(Job* job);
  // Takes the jobs that have waited `max_queue_wait` at `now`, oldest first;
  // gives when the next one will have (kNever: none waits).
  Clock::time_point TakeOverdue(Clock::time_point now, std::vector<Job*>& overdue);
  // Stops: idle threads end, threads that finish end, Submit gives kStopped;
  // gives the jobs that were waiting, oldest first.
  std::vector<Job*> Stop();

  // Read without the lock, for a thread deciding whether to wait for its
  // connection's next request: whether a job waits, and whether a thread
  // would be free for another connection.
  bool HasQueued() const { return queued_.load(std::memory_order_relaxed) > 0; }
  bool SpareThread() const {
    const size_t threads = threads_.load(std::memory_order_relaxed);
    const size_t idle = std::min(idle_count_.load(std::memory_order_relaxed), threads);
    return threads - idle + held() < max_threads();
  }

  struct Counts {
    size_t threads = 0;
    size_t idle_threads = 0;
    size_t queued = 0;
  };
  Counts counts() const;

 private:
  struct Idle {
    std::condition_variable cv;
    Job* job = nullptr;
    bool exit = false;
  };
  size_t max_threads() const { return limits_.max_running == 0 ? 1 : limits_.max_running; }
  // The next job for the thread `me`, or nullptr when it ends.
  Job* Next(Idle& me);
  Job* PopFrontLocked();
  // Gives `job` to an idle thread; false when none is idle.
  bool HandToIdleLocked(Job* job);
  size_t held() const { return held_ ? held_() : 0; }
  // Places taken: threads serving jobs, and those waiting replies hold.
  size_t TakenLocked() const { return threads_.load() - idle_.size() + held(); }

  const Limits limits_;
  mutable std::mutex mu_;  // guards what follows; the atomics are written under it
  bool stopped_ = false;
  std::list<Job*> queue_;
  std::vector<Idle*> idle_;
  std::atomic<size_t> threads_{0};
  std::atomic<size_t> idle_count_{0};
  std::atomic<size_t> queued_{0};
  std::function<size_t()> held_;
  std::function<bool(Job*)> start_;
};

}  // namespace mallsvc::platform::httpd
