// A crash keeps its cause: in a child with the real handlers, the lines
// logged just before a fatal signal or std::terminate are written, then the
// FATAL line naming it, and the process ends by the signal; abort, a
// segmentation fault and an escaping exception 20 times each, as a line lost
// now and then would show only over runs.
#include "util/crash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/full_pipe.h"
#include "util/log.h"

namespace mallsvc::util {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

volatile bool g_stop_recursion = false;

// Recurses until the stack is used up.
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursion) return 0;
  return Recurse(depth + 1) + frame[0];
}

// The child's start: no core file, the handlers installed.
void Prepare() {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  InstallCrashHandlers();
}

// The last lines, one on each stream.
void LogLast(const std::string& what) {
  log::Info("the last info line before", what);
  log::Err("the last error line before", what);
}

TEST(CrashDeathTest, TheLinesBeforeAndTheCauseAreWritten) {
  struct Case {
    std::string name;
    int signal;
    std::function<void()> crash;
    std::string cause;  // a regular expression of the FATAL line's message
    int runs = 1;       // each in a fresh process: the lines are there in every one
  };
  const Case cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }, "fatal signal SIGABRT \\(abort\\)", 20},
      {"a write through a null pointer", SIGSEGV,
       [] {
         volatile int* volatile p = nullptr;
         *p = 1;
       },
       "fatal signal SIGSEGV \\(segmentation fault\\) at address 0x0", 20},
      {"SIGSEGV raised", SIGSEGV, [] { (void)::raise(SIGSEGV); },
       "fatal signal SIGSEGV \\(segmentation fault\\)\x1b"},
      {"SIGBUS raised", SIGBUS, [] { (void)::raise(SIGBUS); },
       "fatal signal SIGBUS \\(bus error\\)"},
      {"SIGFPE raised", SIGFPE, [] { (void)::raise(SIGFPE); },
       "fatal signal SIGFPE \\(arithmetic exception\\)"},
      {"SIGILL raised", SIGILL, [] { (void)::raise(SIGILL); },
       "fatal signal SIGILL \\(illegal instruction\\)"},
      {"a stack overflow", SIGSEGV, [] { (void)Recurse(0); },
       "fatal signal SIGSEGV \\(segmentation fault\\) at address 0x"},
      {"a stack overflow in a thread that armed itself", SIGSEGV,
       [] {
         std::thread([] {
           ArmThreadForCrash();
           (void)Recurse(0);
         }).join();
       },
       "fatal signal SIGSEGV \\(segmentation fault\\) at address 0x"},
      {"a std::exception escaping a thread", SIGABRT,
       [] { std::thread([] { throw std::runtime_error("the cause"); }).join(); },
       "terminate: uncaught exception std::runtime_error: the cause", 20},
      {"another exception escaping a thread", SIGABRT, [] { std::thread([] { throw 42; }).join(); },
       "terminate: uncaught exception int\x1b"},
      {"std::terminate without an exception", SIGABRT, [] { std::terminate(); },
       "terminate: called without an active exception"},
  };
  for (const Case& c : cases) {
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(c.name + ", run " + std::to_string(run));
      EXPECT_EXIT(
          {
            Prepare();
            ::dup2(2, 1);  // standard output where the test reads
            LogLast(c.name);
            c.crash();
          },
          ::testing::KilledBySignal(c.signal),
          AllOf(
              HasSubstr("[INFO]:\tthe last info line before " + c.name),
              ContainsRegex("\\[ERR\\]:\tthe last error line before .*\\[FATAL\\]:\t" + c.cause)));
    }
  }
}

// Standard output into a pipe that nobody reads: the crash is written on
// standard error, and the process ends within the bounded wait.
TEST(CrashDeathTest, AStreamThatTakesNothingHoldsNeitherTheCauseNorTheEnd) {
  EXPECT_EXIT(
      {
        Prepare();
        testenv::FullPipe pipe;
        ::dup2(pipe.write_fd(), 1);
        for (int i = 0; i < 1000; ++i) log::Info("a line that standard output does not take", i);
        log::Err("the last error line");
        (void)::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV),
      ContainsRegex("the last error line[^\n]*\n[^\n]*\\[FATAL\\]:\tfatal signal SIGSEGV"));
}

}  // namespace
}  // namespace mallsvc::util
