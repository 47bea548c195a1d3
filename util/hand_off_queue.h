// First come, first served hand-off of pooled resources to waiting threads.
//
// A pool keeps its free resources and a HandOffQueue under one mutex. A caller
// that finds nothing free waits in the queue; whoever frees a resource hands
// it straight to the longest waiter instead of putting it back, so a newcomer
// cannot take it first. Each waiter sleeps on a mutex and condition variable
// of its own and wakes only when it is served, when its context is cancelled
// or at its deadline; a served waiter returns without taking the pool's mutex
// again (the thread that served it still holds it).
//
//   std::unique_lock lk(mu_);
//   if (!waiters_.empty() || free_.empty()) {
//     HandOffQueue<Conn*>::Outcome got = waiters_.Wait(lk, ctx);  // unlocks lk
//     if (got.status != HandOffQueue<Conn*>::Status::kServed) return ctx.Err();
//     return got.value;
//   }
//   ...
//   // giving a connection back, under mu_:
//   if (!waiters_.HandOff(conn)) free_.push_back(conn);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "util/context.h"

namespace mallsvc::util {

template <typename T>
class HandOffQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { kServed, kCancelled, kTimedOut };
  struct Outcome {
    Status status;
    T value{};  // what was handed over (kServed only)
  };

  HandOffQueue() = default;
  HandOffQueue(const HandOffQueue&) = delete;
  HandOffQueue& operator=(const HandOffQueue&) = delete;

  // These three are called with the pool's mutex held.
  bool empty() const { return head_ == nullptr; }
  size_t size() const { return size_; }
  // Hands `value` to the longest waiter and wakes it. False when nobody
  // waits; the caller keeps `value` then.
  bool HandOff(T value) {
    Waiter* w = head_;
    if (w == nullptr) return false;
    Finish(*w, Status::kServed, std::move(value));
    return true;
  }

  // Joins the end of the queue and sleeps until served (kServed, with the
  // value handed over), until `ctx` is cancelled (kCancelled) or until
  // `deadline` (kTimedOut). `lk` holds the pool's mutex on entry and is
  // unlocked on return.
  Outcome Wait(std::unique_lock<std::mutex>& lk, const Context& ctx,
               Clock::time_point deadline = Clock::time_point::max()) {
    Waiter w;
    Push(&w);
    std::mutex& mu = *lk.mutex();
    // The callback takes the pool's mutex, so it is registered, and later
    // dropped, without holding it.
    lk.unlock();
    CancelRegistration on_cancel = ctx.AfterCancel([this, &w, &mu] {
      std::lock_guard guard(mu);
      if (w.queued) Finish(w, Status::kCancelled);
    });
    {
      std::unique_lock own(w.mu);
      while (!w.done) {
        if (deadline == Clock::time_point::max()) {
          w.cv.wait(own);
        } else if (w.cv.wait_until(own, deadline) == std::cv_status::timeout && !w.done) {
          // Leave the queue unless someone is serving this waiter right now
          // (it holds the pool's mutex until it is done): then wait for it.
          own.unlock();
          {
            std::lock_guard guard(mu);
            if (w.queued) Finish(w, Status::kTimedOut);
          }
          own.lock();
          deadline = Clock::time_point::max();
        }
      }
    }
    on_cancel.Reset();
    return Outcome{w.status, std::move(w.value)};
  }

 private:
  struct Waiter {
    // Under the pool's mutex.
    bool queued = true;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    // Under `mu`; `status` and `value` are set before `done`.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Status status = Status::kServed;
    T value{};
  };

  // Ends a wait, under the pool's mutex: takes the waiter out of the queue
  // and wakes it. The waiter returns (and its node vanishes) once it holds
  // its own mutex again, so the node is not touched after that is released.
  void Finish(Waiter& w, Status status, T value = T{}) {
    Remove(&w);
    w.queued = false;
    std::lock_guard own(w.mu);
    w.status = status;
    w.value = std::move(value);
    w.done = true;
    w.cv.notify_one();
  }

  void Push(Waiter* w) {
    w->prev = tail_;
    if (tail_ != nullptr) {
      tail_->next = w;
    } else {
      head_ = w;
    }
    tail_ = w;
    ++size_;
  }

  void Remove(Waiter* w) {
    (w->prev != nullptr ? w->prev->next : head_) = w->next;
    (w->next != nullptr ? w->next->prev : tail_) = w->prev;
    w->prev = w->next = nullptr;
    --size_;
  }

  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  size_t size_ = 0;
};

}  // namespace mallsvc::util
