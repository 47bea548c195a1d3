// A crash keeps its cause: in a child with the real handlers, the lines
// logged just before a fatal signal or std::terminate are written, then the
// FATAL line naming it and the crashing thread's frames, and the process ends
// by the signal; abort, a segmentation fault and an escaping exception 20
// times each, as a line lost now and then would show only over runs.
#include "util/crash.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/full_pipe.h"
#include "util/log.h"
#include "util/wave.h"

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

// Functions that crash, each a frame of its own.
[[gnu::noinline]] void WriteThroughANullPointer() {
  volatile int* volatile p = nullptr;
  *p = 1;
  asm volatile("" ::: "memory");
}

[[gnu::noinline]] void AbortInANamedFunction() {
  std::abort();
  asm volatile("" ::: "memory");
}

[[gnu::noinline]] void Throw() { throw std::runtime_error("through a noexcept function"); }

[[gnu::noinline]] void ThrowThroughANoexceptFunction() noexcept {
  Throw();
  asm volatile("" ::: "memory");
}

// Faults with its frame pointer at an address that holds nothing: unwinding
// past it, through the frame pointer where the build keeps one (the test
// build does), faults too.
[[gnu::noinline]] void FaultWithAWildFramePointer() {
#if defined(__x86_64__)
  asm volatile("movq $0x10, %%rbp\n\tmovl $1, 0" ::: "memory");
#else
  WriteThroughANullPointer();
#endif
}

// Runs `crash` as a branch of a wave on a stack of its own (the first branch
// runs on the caller's), while the first one waits for a pipe that nobody
// fills.
void InABranch(const std::function<void()>& crash) {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(3);
  Together([&] { (void)WaitReady(fds[0], POLLIN, 0); }, crash);
}

// The child's start: no core file, the handlers installed.
void Prepare() {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  InstallCrashHandlers();
}

// Opens descriptors until none is free; ends the process when that fails
// otherwise.
void UseEveryDescriptor() {
  const rlimit few{64, 64};
  (void)::setrlimit(RLIMIT_NOFILE, &few);
  while (::open("/dev/null", O_RDONLY) >= 0) {
  }
  if (errno != EMFILE) std::_Exit(3);
}

// The last lines, one on each stream.
void LogLast(const std::string& what) {
  log::Info("the last info line before", what);
  log::Err("the last error line before", what);
}

// What `addr2line -f -C -i -e module address` gives: the function, and the
// functions inlined there, each with its "file:line".
std::string Addr2line(const std::string& module, const std::string& address) {
  const std::string command = "addr2line -f -C -i -e '" + module + "' " + address;
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Output whose FATAL line is followed by the crashing thread's frames, among
// which the one at `frame` (-1: any of them) is in `function` as addr2line
// tells it from the frame's module and address.
MATCHER_P2(HasFramesAfterTheFatalLine, function, frame, "") {
  static const RE2 kFrames(R"(\[FATAL\]:\t[^\n]*\n((?: ?\d+# [^\n]*\n)+))");
  static const RE2 kFrame(R"(^ ?(\d+)# .* in (.+) \((0x[0-9a-f]+)\)$)");
  std::string frames;
  if (!RE2::PartialMatch(arg, kFrames, &frames)) {
    *result_listener << "no frames after a FATAL line in:\n" << arg;
    return false;
  }
  std::istringstream lines(frames);
  std::map<std::string, std::string> paths;  // a module's file name: the path given before
  for (std::string line; std::getline(lines, line);) {
    int n = -1;
    std::string module, address;
    if (!RE2::FullMatch(line, kFrame, &n, &module, &address)) continue;
    if (module.starts_with("/")) {
      paths[module.substr(module.rfind('/') + 1)] = module;
    } else if (paths.contains(module)) {
      module = paths[module];
    }
    if (frame >= 0 && n != frame) continue;
    const std::string named = Addr2line(module, address);
    if (named.find(function) != std::string::npos) return true;
    if (frame >= 0) {
      *result_listener << "addr2line gives " << named << " for frame " << line;
      return false;
    }
  }
  *result_listener << "no frame in " << function << " among:\n" << frames;
  return false;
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
      {"a stack overflow in a branch of a wave", SIGSEGV,
       [] { InABranch([] { (void)Recurse(0); }); },
       "fatal signal SIGSEGV \\(segmentation fault\\) at address 0x"},
      {"a write through a null pointer in a branch of a wave", SIGSEGV,
       [] { InABranch(WriteThroughANullPointer); },
       "fatal signal SIGSEGV \\(segmentation fault\\) at address 0x0"},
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

// After the FATAL line, the frames of the thread that crashed, from the
// faulting instruction outwards: addr2line names the function where it
// failed, from the frame's module and address.
TEST(CrashDeathTest, TheFramesSayWhere) {
  struct Case {
    std::string name;
    int signal;
    std::function<void()> crash;
    std::string function;  // as addr2line names it
    int frame;             // where it is; -1: any frame
  };
  const Case cases[] = {
      {"a write through a null pointer", SIGSEGV, [] { WriteThroughANullPointer(); },
       "WriteThroughANullPointer()", 0},
      {"a write through a null pointer in a thread", SIGSEGV,
       [] { std::thread(WriteThroughANullPointer).join(); }, "WriteThroughANullPointer()", 0},
      {"abort", SIGABRT, [] { AbortInANamedFunction(); }, "AbortInANamedFunction()", -1},
      {"an exception thrown through a noexcept function", SIGABRT,
       [] { ThrowThroughANoexceptFunction(); }, "ThrowThroughANoexceptFunction()", -1},
      {"a stack overflow", SIGSEGV, [] { (void)Recurse(0); }, "Recurse(int)", 0},
      {"a write through a null pointer in a branch of a wave", SIGSEGV,
       [] { InABranch(WriteThroughANullPointer); }, "WriteThroughANullPointer()", 0},
      {"a stack overflow in a branch of a wave", SIGSEGV,
       [] { InABranch([] { (void)Recurse(0); }); }, "Recurse(int)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Prepare();
          c.crash();
        },
        ::testing::KilledBySignal(c.signal), HasFramesAfterTheFatalLine(c.function, c.frame));
  }
  SCOPED_TRACE("a stack overflow: the frames past the bound counted");
  EXPECT_EXIT(
      {
        Prepare();
        (void)Recurse(0);
      },
      ::testing::KilledBySignal(SIGSEGV),
      ContainsRegex("\n23# [^\n]*Recurse[^\n]*\n \\.\\.\\. and more than 1000 more frames\n"));
}

// A process that has used every descriptor (one that leaked them) still gets
// its frames' modules and offsets, and the executable's names: what the
// frames need was opened when the handlers were installed.
TEST(CrashDeathTest, TheFramesSayWhereWithNoDescriptorFree) {
  for (const bool in_a_thread : {false, true}) {
    SCOPED_TRACE(in_a_thread ? "in a thread" : "in the main thread");
    EXPECT_EXIT(
        {
          Prepare();
          if (in_a_thread) {
            // Started, and running, first: a thread may need a descriptor to
            // start, and the undefined-behaviour checker one to check its
            // first call.
            std::atomic<bool> running{false};
            std::atomic<bool> used_up{false};
            std::thread faulting([&running, &used_up] {
              running = true;
              while (!used_up.load()) std::this_thread::yield();
              WriteThroughANullPointer();
            });
            while (!running.load()) std::this_thread::yield();
            UseEveryDescriptor();
            used_up = true;
            faulting.join();
          } else {
            UseEveryDescriptor();
            WriteThroughANullPointer();
          }
        },
        ::testing::KilledBySignal(SIGSEGV),
        AllOf(HasFramesAfterTheFatalLine("WriteThroughANullPointer()", 0),
              ::testing::Not(ContainsRegex("\n ?[0-9]+# 0x[0-9a-f]+\n"))));
  }
}

// The child's side of the test below: the handlers installed, the running
// executable left as it is, replaced by another file or deleted, every
// descriptor used, then a fault.
void CrashAfterTheExecutableIs(std::string_view how) {
  Prepare();
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) std::_Exit(4);
  path[n] = '\0';
  const std::string other = std::string(path) + ".other";
  if (how == "replaced") {
    std::ofstream(other) << "not the executable\n";
    if (::rename(other.c_str(), path) != 0) std::_Exit(5);
  } else if (how == "deleted") {
    if (::unlink(path) != 0) std::_Exit(5);
  }
  UseEveryDescriptor();
  WriteThroughANullPointer();
}

// A crash of an executable that was replaced or deleted since it started (an
// upgrade under a running process), with no descriptor free: its frames still
// name the executable's functions, read from the file kept open, under the
// path its mappings give. A copy of this test binary runs as the child, and a
// link to the copy is kept for addr2line.
TEST(CrashDeathTest, TheFramesSayWhereInAReplacedOrDeletedExecutable) {
  if (const char* how = std::getenv("MALL_CRASH_EXECUTABLE")) CrashAfterTheExecutableIs(how);
  char dir_template[] = "/tmp/mall_crash_exe_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr) << std::strerror(errno);
  const std::string dir = dir_template;
  const std::string copy = dir + "/crashing", kept = dir + "/kept";
  {
    std::ifstream from("/proc/self/exe", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
  }
  ASSERT_EQ(::chmod(copy.c_str(), 0700), 0);
  for (const std::string how : {"left", "replaced", "deleted"}) {
    SCOPED_TRACE("the executable " + how);
    ::unlink(kept.c_str());
    ASSERT_EQ(::link(copy.c_str(), kept.c_str()), 0) << std::strerror(errno);
    // Made before the fork: the child only calls what is safe there.
    const std::string filter =
        "--gtest_filter=CrashDeathTest.TheFramesSayWhereInAReplacedOrDeletedExecutable";
    const std::string variable = "MALL_CRASH_EXECUTABLE=" + how;
    char* const argv[] = {const_cast<char*>(copy.c_str()), const_cast<char*>(filter.c_str()),
                          nullptr};
    std::vector<char*> env = {const_cast<char*>(variable.c_str())};
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::dup2(err[1], 1);
      ::execve(copy.c_str(), argv, env.data());
      std::_Exit(127);
    }
    ::close(err[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << "\n" << out;
    // The module's path as the mappings give it, read from the kept link.
    for (const std::string& path : {copy + " (deleted)", copy}) {
      for (size_t at; (at = out.find(path + " (0x")) != std::string::npos;)
        out.replace(at, path.size(), kept);
    }
    EXPECT_THAT(out, AllOf(HasFramesAfterTheFatalLine("WriteThroughANullPointer()", 0),
                           ::testing::Not(ContainsRegex("\n ?[0-9]+# 0x[0-9a-f]+\n"))));
    if (how != "left") {
      ::unlink(copy.c_str());
      ASSERT_EQ(::link(kept.c_str(), copy.c_str()), 0) << std::strerror(errno);
    }
  }
  ::unlink(copy.c_str());
  ::unlink(kept.c_str());
  ::rmdir(dir.c_str());
}

// A fault while the frames are made (in the handler, where the fatal signals
// are blocked) ends the process at once, the FATAL line written before.
TEST(CrashDeathTest, AFaultWhileTheFramesAreMadeEndsTheProcess) {
  EXPECT_EXIT(
      {
        Prepare();
        log::Err("the last error line");
        FaultWithAWildFramePointer();
      },
      ::testing::KilledBySignal(SIGSEGV),
      ContainsRegex("the last error line[^\n]*\n[^\n]*\\[FATAL\\]:\tfatal signal SIGSEGV "
                    "\\(segmentation fault\\) at address 0x0"));
}

// A stream that takes nothing: standard output into a pipe that nobody
// reads, the crash then written on standard error, its frames too; or both
// streams so. The process ends within the bounded waits either way.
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
      ContainsRegex(
          "the last error line[^\n]*\n[^\n]*\\[FATAL\\]:\tfatal signal SIGSEGV[^\n]*\n 0# "));
  EXPECT_EXIT(
      {
        Prepare();
        testenv::FullPipe out;
        testenv::FullPipe err;
        ::dup2(out.write_fd(), 1);
        ::dup2(err.write_fd(), 2);
        for (int i = 0; i < 1000; ++i) log::Info("a line that standard output does not take", i);
        log::Err("a line that standard error does not take");
        WriteThroughANullPointer();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace mallsvc::util
