/*
 * Shares a bounded number of places among jobs and hands each job to an idle thread, a new thread
 * or the queue. Submit makes that choice; Work then serves job after job through Next until there
 * is nothing to do. A slot in `threads_` is taken before its thread exists and is given back by
 * Next, by ThreadNotStarted or by a failed start in PlacesFreed. Queue, idle list and counters
 * change together under `mu_`.
 */
#include "platform/httpd/scheduler.h"

#include <algorithm>
#include <utility>

namespace mallsvc::platform::httpd {

Scheduler::Placed Scheduler::Submit(Job* job, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return Placed::kStopped;
  job->waited_ = false;
  // A waiting queue sends newcomers to its end even when a place is free, or they would overtake
  // older jobs before PlacesFreed has run.
  if (!queue_.empty() || TakenLocked() >= max_threads()) {
    // Every place is taken: wait behind the jobs before.
    job->queued_at_ = now;
    // A list iterator stays valid while other jobs come and go, so Withdraw can erase this one
    // without a search.
    job->pos_ = queue_.insert(queue_.end(), job);
    job->queued_ = true;
    queued_.fetch_add(1);
    return Placed::kQueued;
  }
  if (HandToIdleLocked(job)) return Placed::kIdleThread;
  threads_.fetch_add(1);
  return Placed::kNewThread;
}

void Scheduler::Work(Job* job, const std::function<void(Job*)>& serve) {
  // Lives on the thread's stack while `idle_` points to it, so Next must not return before that
  // pointer is gone.
  Idle me;
  while (job != nullptr) {
    serve(job);
    job = Next(me);
  }
}

void Scheduler::ThreadNotStarted() {
  std::lock_guard<std::mutex> lock(mu_);
  threads_.fetch_sub(1);
}

bool Scheduler::HandToIdleLocked(Job* job) {
  if (idle_.empty()) return false;
  Idle* w = idle_.back();
  // Leaving the idle list makes the thread count as taken at once, before it wakes.
  idle_.pop_back();
  idle_count_.fetch_sub(1);
  w->job = job;
  w->cv.notify_one();
  return true;
}

void Scheduler::PlacesFreed() {
  for (;;) {
    Job* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_ || queue_.empty() || TakenLocked() >= max_threads()) return;
      job = PopFrontLocked();
      if (HandToIdleLocked(job)) continue;
      threads_.fetch_add(1);
    }
    // Called without `mu_`, which a starter that calls back into the scheduler would otherwise
    // lock twice.
    if (start_ && start_(job)) continue;
    // No thread: it waits at the queue's head again, from when it came.
    std::lock_guard<std::mutex> lock(mu_);
    threads_.fetch_sub(1);
    job->waited_ = false;
    job->pos_ = queue_.insert(queue_.begin(), job);
    job->queued_ = true;
    queued_.fetch_add(1);
    return;
  }
}

Scheduler::Job* Scheduler::PopFrontLocked() {
  Job* job = queue_.front();
  queue_.pop_front();
  job->queued_ = false;
  job->waited_ = true;
  queued_.fetch_sub(1);
  return job;
}

Scheduler::Job* Scheduler::Next(Idle& me) {
  // The calling thread still counts itself, hence `<=` below: with a bound of 1 and no reply held,
  // 1 <= 1 takes the head; with one held, 2 <= 1 fails.
  std::unique_lock<std::mutex> lock(mu_);
  // Its own place goes on to the queue's head, unless waiting replies hold
  // it meanwhile.
  if (!queue_.empty() && TakenLocked() <= max_threads()) return PopFrontLocked();
  if (!stopped_ && idle_.size() < limits_.max_idle_threads) {
    idle_.push_back(&me);
    idle_count_.fetch_add(1);
    me.cv.wait_for(lock, limits_.thread_linger, [&] { return me.job != nullptr || me.exit; });
    // Looked at before the timeout, so a job handed over at the last moment is not lost.
    if (me.job != nullptr) return std::exchange(me.job, nullptr);
    // Stop has already emptied the list and its count, so only a thread that is still listed
    // lowers it.
    if (std::erase(idle_, &me) > 0) idle_count_.fetch_sub(1);
  }
  // The slot goes back under the lock under which the queue was found
  // empty: a job submitted after this starts a thread of its own.
  threads_.fetch_sub(1);
  return nullptr;
}

bool Scheduler::Withdraw(Job* job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!job->queued_) return false;
  queue_.erase(job->pos_);
  job->queued_ = false;
  queued_.fetch_sub(1);
  return true;
}

Clock::time_point Scheduler::TakeOverdue(Clock::time_point now, std::vector<Job*>& overdue) {
  std::lock_guard<std::mutex> lock(mu_);
  // The head is the oldest, so the first job not yet due ends the search. With a 10s limit and
  // arrivals at 0s, 2s and 3s, a call at 12s takes two and returns 13s.
  while (!queue_.empty() && queue_.front()->queued_at_ + limits_.max_queue_wait <= now) {
    overdue.push_back(PopFrontLocked());
  }
  if (queue_.empty()) return kNever;
  return queue_.front()->queued_at_ + limits_.max_queue_wait;
}

std::vector<Scheduler::Job*> Scheduler::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Threads still serving are not interrupted; they find the queue empty in Next and end there.
  stopped_ = true;
  for (Idle* w : idle_) {
    w->exit = true;
    w->cv.notify_one();
  }
  idle_.clear();
  idle_count_.store(0);
  std::vector<Job*> waiting;
  while (!queue_.empty()) waiting.push_back(PopFrontLocked());
  return waiting;
}

Scheduler::Counts Scheduler::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {threads_.load(), idle_.size(), queue_.size()};
}

}  // namespace mallsvc::platform::httpd
