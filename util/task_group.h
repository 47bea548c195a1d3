// A group of tasks that share one cancellable context.
//
// Each task runs on a thread of its own. The group's context is cancelled as
// soon as a task fails, and again once `Wait` has waited for every task;
// `Wait` gives the first error.
//
//   auto [group, ctx] = TaskGroup::WithContext(parent);
//   group->Go([&] { return server->ListenAndServe(); });
//   Error err = group->Wait();
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/context.h"
#include "util/error.h"

namespace mallsvc::util {

class TaskGroup {
 public:
  // A new group and its context, derived from `parent`.
  static std::pair<std::shared_ptr<TaskGroup>, Context> WithContext(const Context& parent);

  ~TaskGroup();

  // Starts `task` on a new thread.
  void Go(std::function<Error()> task);
  // Waits for every task started so far, cancels the context and gives the
  // first error of a task, or none.
  Error Wait();

 private:
  explicit TaskGroup(Context::Canceller cancel) : cancel_(std::move(cancel)) {}

  Context::Canceller cancel_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  Error first_;
};

}  // namespace mallsvc::util
