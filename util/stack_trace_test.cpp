#include "util/stack_trace.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mallsvc::util {
namespace {

// A frame of its own: not inlined, and its call not a tail call.
[[gnu::noinline]] std::string TraceFromANamedFunction() {
  std::string trace = StackTrace();
  asm volatile("" ::: "memory");
  return trace;
}

// Its caller, a frame of its own too.
[[gnu::noinline]] std::string TraceFromANamedCaller() {
  std::string trace = TraceFromANamedFunction();
  asm volatile("" ::: "memory");
  return trace;
}

std::vector<std::string> Lines(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StackTrace, NamesTheFramesInOrder) {
  // Frames of functions that are never inlined: with optimisation the test
  // body's own frame may carry its bare name ("TestBody") only.
  const std::vector<std::string> lines = Lines(TraceFromANamedCaller());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find("TraceFromANamedFunction"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("TraceFromANamedCaller"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("TestBody"), std::string::npos) << lines[2];
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // " N# " numbering; a frame with a source position ends in ":<line>".
    EXPECT_EQ(lines[i].rfind((i < 10 ? " " : "") + std::to_string(i) + "# ", 0), 0u);
    if (lines[i].find(" at ") != std::string::npos) {
      EXPECT_TRUE(RE2::PartialMatch(lines[i], R"(:\d+$)"));
    }
  }
}

TEST(StackTrace, TheSameSiteGivesTheSameTextFromAnyThread) {
  const std::string first = TraceFromANamedFunction();
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] { seen[t] = Lines(TraceFromANamedFunction())[0]; });
  }
  for (auto& t : threads) t.join();
  for (const std::string& line : seen) EXPECT_EQ(line, Lines(first)[0]);
  // Whole traces from one call site (with line numbers, two sites differ).
  std::string again[2];
  for (std::string& trace : again) trace = TraceFromANamedFunction();
  EXPECT_EQ(again[0], again[1]);
}

// Resident memory of this process, in kB (VmRSS).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Naming the frames reads the binaries' debugging information, tens of
// megabytes (resident and mapped) in a binary built with it; none of that
// stays in the process, not after its first trace either. Run in a process of
// its own (the death test's), where no trace came before.
TEST(StackTrace, NamingKeepsNoMemoryOfTheDebuggingInformation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const long before = ResidentKb();
        const std::vector<std::string> lines = Lines(TraceFromANamedFunction());
        const long grown = ResidentKb() - before;
        const bool named = lines[0].find("TraceFromANamedFunction") != std::string::npos;
        std::fprintf(stderr, "named: %d, grown: %ld kB\n", named ? 1 : 0, grown);
        std::exit(named && before > 0 && grown < 8 * 1024 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "named: 1");
}

TEST(StackTrace, WithoutNamesFramesAreAddresses) {
  internal::SetStackTraceNames(false);
  const std::vector<std::string> lines = Lines(TraceFromANamedFunction());
  internal::SetStackTraceNames(true);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(RE2::PartialMatch(lines[0], R"(^ 0# 0x[0-9A-F]{16} in )")) << lines[0];
}

}  // namespace
}  // namespace mallsvc::util
