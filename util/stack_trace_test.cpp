#include "util/stack_trace.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MALL_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MALL_SANITIZER_ALLOCATOR 1
#endif
#ifdef MALL_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace mallsvc::util {
namespace {

// The line of the StackTrace call in TraceFromANamedFunction.
constexpr int kTraceLine = __LINE__ + 4;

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

// A frame's function, module and address in it.
struct Frame {
  std::string function;  // with "+0x..."; "??" when none is known
  std::string module;
  std::string address;
};

// The parts of a frame's line " N# function+0xOFF in module (0xADDR)".
std::optional<Frame> Parse(const std::string& line) {
  static const RE2 kFrame(R"(^ ?\d+# (.+) in (\S+) \((0x[0-9a-f]+)\)$)");
  Frame f;
  if (!RE2::FullMatch(line, kFrame, &f.function, &f.module, &f.address)) return std::nullopt;
  return f;
}

std::string Executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// What `addr2line -f -C -e module address` prints: the function, and
// "file:line" ("file:?" or "??:?" without debugging information).
std::vector<std::string> Addr2line(const Frame& f) {
  const std::string command = "addr2line -f -C -e '" + f.module + "' " + f.address;
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return Lines(out);
}

TEST(StackTrace, NamesTheFramesInOrder) {
  // Frames of functions that are never inlined: with optimisation the test
  // body's own frame may carry its bare name ("TestBody") only.
  const std::vector<std::string> lines = Lines(TraceFromANamedCaller());
  ASSERT_GE(lines.size(), 4u);
  const char* const functions[] = {"TraceFromANamedFunction", "TraceFromANamedCaller", "TestBody"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind((i < 10 ? " " : "") + std::to_string(i) + "# ", 0), 0u);
    const std::optional<Frame> f = Parse(lines[i]);
    ASSERT_TRUE(f.has_value());
    if (i < std::size(functions)) {
      EXPECT_TRUE(
          RE2::FullMatch(f->function, ".*" + std::string(functions[i]) + R"(.*\+0x[0-9a-f]+)"));
      EXPECT_EQ(f->module, Executable());
    }
  }
}

// The address given is the one that addr2line maps to the frame's function
// and, in a build with debugging information, to the line of its call.
TEST(StackTrace, Addr2lineGivesTheFunctionAndTheLineOfTheCall) {
  const std::vector<std::string> lines = Lines(TraceFromANamedFunction());
  ASSERT_FALSE(lines.empty());
  const std::optional<Frame> f = Parse(lines[0]);
  ASSERT_TRUE(f.has_value()) << lines[0];
  const std::vector<std::string> place = Addr2line(*f);
  ASSERT_EQ(place.size(), 2u) << lines[0] << " gives " << ::testing::PrintToString(place);
  EXPECT_NE(place[0].find("TraceFromANamedFunction"), std::string::npos) << place[0];
  if (!place[1].ends_with(":?")) {
    EXPECT_TRUE(place[1].ends_with("stack_trace_test.cpp:" + std::to_string(kTraceLine)))
        << place[1];
  }
}

// Shared libraries are named by their exported symbols: the main thread
// starts in the C library's __libc_start_main.
TEST(StackTrace, FramesOfSharedLibrariesHaveTheirModuleAndSymbol) {
  const std::vector<std::string> lines = Lines(TraceFromANamedFunction());
  bool found = false;
  for (const std::string& line : lines) {
    const std::optional<Frame> f = Parse(line);
    ASSERT_TRUE(f.has_value()) << line;
    if (f->module.find("libc.so") == std::string::npos) continue;
    found = found || RE2::FullMatch(f->function, R"(__libc_start_main\+0x[0-9a-f]+)");
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(lines);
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
  // Whole traces from one call site (two sites differ in their addresses).
  std::string again[2];
  for (std::string& trace : again) trace = TraceFromANamedFunction();
  EXPECT_EQ(again[0], again[1]);
}

// What a piece of work holds, in kB: at most while it runs, and still after.
struct Held {
  long peak = 0;
  long grown = 0;
};

#ifdef MALL_SANITIZER_ALLOCATOR
// Under a sanitizer the resident memory also holds the runtime's shadow of
// every page touched and the blocks its allocator keeps aside, which a bound
// of a megabyte cannot tell from the work's own: the heap bytes in use
// that the allocator reports are measured instead, their peak taken at each
// allocation.
std::atomic<size_t> heap_peak{0};
void NoteHeapPeak(const volatile void*, size_t) {
  const size_t now = __sanitizer_get_current_allocated_bytes();
  for (size_t peak = heap_peak.load(); now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
  }
}
void NoteFree(const volatile void*) {}

template <typename Work>
Held Measure(Work work) {
  const size_t before = __sanitizer_get_current_allocated_bytes();
  heap_peak = before;
  if (__sanitizer_install_malloc_and_free_hooks(NoteHeapPeak, NoteFree) == 0) return {-1, -1};
  work();
  const auto kb = [&](size_t bytes) {
    return (static_cast<long>(bytes) - static_cast<long>(before)) / 1024;
  };
  return {kb(heap_peak.load()), kb(__sanitizer_get_current_allocated_bytes())};
}
#else
// A figure of /proc/self/status, in kB.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// In the resident memory, where a symbol table held whole shows, be it read
// into the heap or mapped from the file.
template <typename Work>
Held Measure(Work work) {
  // Resets the peak (VmHWM) to the resident memory now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  if (before <= 0) return {-1, -1};
  work();
  return {StatusKb("VmHWM") - before, StatusKb("VmRSS") - before};
}
#endif

// Naming the frames reads the executable's symbol table (megabytes) in small
// pieces: the memory it holds grows by little while it is read, and by less
// after. Run in a process of its own (the death test's), where no trace came
// before.
TEST(StackTrace, NamingHoldsLittleMemoryWhileAndAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::string> lines;
        const Held held = Measure([&] { lines = Lines(TraceFromANamedFunction()); });
        const bool named =
            !lines.empty() && lines[0].find("TraceFromANamedFunction") != std::string::npos;
        std::fprintf(stderr, "named: %d, peak: %ld kB, grown: %ld kB\n", named ? 1 : 0, held.peak,
                     held.grown);
        std::exit(named && held.peak >= 0 && held.peak < 2048 && held.grown < 1024 ? 0 : 1);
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
