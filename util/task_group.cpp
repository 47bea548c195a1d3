/*
 * Runs each task on its own thread, keeps the first failure under the mutex and cancels the shared
 * context, and lets Wait join the threads before it reads that failure.
 */
#include "util/task_group.h"

namespace mallsvc::util {

std::pair<std::shared_ptr<TaskGroup>, Context> TaskGroup::WithContext(const Context& parent) {
  auto [ctx, cancel] = parent.WithCancel();
  // The constructor is private, so std::make_shared could not call it.
  return {std::shared_ptr<TaskGroup>(new TaskGroup(cancel)), ctx};
}

TaskGroup::~TaskGroup() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

void TaskGroup::Go(std::function<Error()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  threads_.emplace_back([this, task = std::move(task)] {
    Error err = task();
    if (!err) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!first_) {
      first_ = err;
      cancel_.Cancel();
    }
  });
}

Error TaskGroup::Wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The threads are moved out so that the joins run without mu_, which a failing task needs to
    // store its error.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  cancel_.Cancel();
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace mallsvc::util
