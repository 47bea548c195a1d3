// A gate for tests of concurrent code: the threads that call Pass wait
// until Release; WaitEntered waits until one of them has called Pass.
//
//   testenv::Gate gate;
//   server handler: gate.Pass();
//   test: gate.WaitEntered(); ...; gate.Release();
#pragma once

#include <condition_variable>
#include <mutex>

namespace mallsvc::testenv {

class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

}  // namespace mallsvc::testenv
