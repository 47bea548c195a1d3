#include "util/stack_trace.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Each module is given by its path at its first frame, by its file name at
// the frames after.
TEST(StackTrace, NamesTheFramesInOrder) {
  // Frames of functions that are never inlined: with optimisation the test
  // body's own frame may carry its bare name ("TestBody") only.
  const std::vector<std::string> lines = Lines(TraceFromANamedCaller());
  ASSERT_GE(lines.size(), 4u);
  const char* const functions[] = {"TraceFromANamedFunction", "TraceFromANamedCaller", "TestBody"};
  std::vector<std::string> given;  // the modules' paths
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind((i < 10 ? " " : "") + std::to_string(i) + "# ", 0), 0u);
    const std::optional<Frame> f = Parse(lines[i]);
    ASSERT_TRUE(f.has_value());
    if (i < std::size(functions)) {
      EXPECT_TRUE(
          RE2::FullMatch(f->function, ".*" + std::string(functions[i]) + R"(.*\+0x[0-9a-f]+)"));
      EXPECT_EQ(f->module, i == 0 ? Executable() : FileName(Executable()));
    }
    if (f->module.starts_with("/")) {
      EXPECT_EQ(std::count(given.begin(), given.end(), f->module), 0);
      given.push_back(f->module);
    } else {
      EXPECT_EQ(std::count_if(given.begin(), given.end(),
                              [&](const std::string& g) { return FileName(g) == f->module; }),
                1);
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

// A long name keeps its own words, without its arguments; one still too
// long keeps its end.
TEST(StackTrace, LongNamesAreShortened) {
  const std::string aaa(100, 'a');
  struct Case {
    const char* name;
    std::string full;
    std::string written;
  };
  const Case cases[] = {
      {"short: whole", "mallsvc::business::api::APIGetBuying::Handle(mallsvc::Context const&)",
       "mallsvc::business::api::APIGetBuying::Handle(mallsvc::Context const&)"},
      {"template arguments and parameters",
       "std::_Function_handler<void (), mallsvc::util::TaskGroup::Spawn<mallsvc::MallModel::"
       "Load(mallsvc::Context const&)::{lambda()#1}>(mallsvc::MallModel::Load(mallsvc::Context "
       "const&)::{lambda()#1}&&)::{lambda()#1}>::_M_invoke(std::_Any_data const&)",
       "std::_Function_handler<...>::_M_invoke(...)"},
      {"a lambda's call",
       "mallsvc::MallModel::Load(mallsvc::Context const&, std::vector<long, std::allocator<long> "
       "> const&)::{lambda(auto:1&&)#2}::operator()<int>(int&&) const",
       "mallsvc::MallModel::Load(...)::{lambda(...)#2}::operator()<...>(...) const"},
      {"operator<< and the anonymous namespace",
       "std::ostream& mallsvc::(anonymous namespace)::operator<< <std::map<int, std::string>>"
       "(std::ostream&, mallsvc::Row<std::map<int, std::string>> const&)",
       "std::ostream& mallsvc::(anonymous namespace)::operator<< <...>(...)"},
      {"operator-> without parameters",
       "mallsvc::Holder<std::unordered_map<std::string, std::vector<std::pair<int, int>>>>::"
       "operator->() const",
       "mallsvc::Holder<...>::operator->() const"},
      {"operator< and operator[]",
       "mallsvc::Less<std::pair<std::string, std::vector<int>>>::operator<(mallsvc::Key const&) "
       "const, mallsvc::Table<std::string, int>::operator[](unsigned long)",
       "mallsvc::Less<...>::operator<(...) const, mallsvc::Table<...>::operator[](...)"},
      {"still too long: its end", "mallsvc::" + aaa + "::Run(int)",
       "..." + aaa.substr(0, 67) + "::Run(...)"},
      {"cut inside its arguments", "mallsvc::Foo<std::map<int, " + aaa, "mallsvc::Foo<..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::ShortenedName(c.full), c.written);
    EXPECT_LE(c.written.size(), kMaxFunctionNameBytes);
  }
}

// A frame of a long name: its name shortened, its offset, module and address
// kept; addr2line gives the whole name.
template <typename T>
[[gnu::noinline]] std::string TraceFromATemplate() {
  std::string trace = StackTrace();
  asm volatile("" ::: "memory");
  return trace;
}

using ALongType =
    std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>>;

TEST(StackTrace, ALongNameIsShortenedItsPlaceKept) {
  const std::vector<std::string> lines = Lines(TraceFromATemplate<ALongType>());
  ASSERT_FALSE(lines.empty());
  const std::optional<Frame> f = Parse(lines[0]);
  ASSERT_TRUE(f.has_value()) << lines[0];
  std::string name, offset;
  ASSERT_TRUE(RE2::FullMatch(f->function, R"((.+)\+(0x[0-9a-f]+))", &name, &offset)) << f->function;
  EXPECT_TRUE(name.ends_with("TraceFromATemplate<...>()")) << name;
  EXPECT_LE(name.size(), kMaxFunctionNameBytes);
  EXPECT_EQ(f->module, Executable());
  const std::vector<std::string> place = Addr2line(*f);
  ASSERT_FALSE(place.empty());
  EXPECT_NE(place[0].find("TraceFromATemplate<std::map<std::__cxx11::basic_string<"),
            std::string::npos)
      << place[0];
}

// A recursion of `depth` frames of a long name, and the frames boost counts
// at its bottom.
template <typename T>
[[gnu::noinline]] std::pair<std::string, size_t> TraceAtDepth(int depth) {
  if (depth == 0) {
    std::string trace = StackTrace();
    const size_t frames = boost::stacktrace::stacktrace().size();
    return {trace, frames};
  }
  auto got = TraceAtDepth<T>(depth - 1);
  asm volatile("" ::: "memory");
  return got;
}

// A deep stack writes its first frames, counts the others, and stays a few
// KB: its names near the bound, under 3 KB (a line with its stack: under 4).
TEST(StackTrace, ADeepStackWritesItsFirstFramesAndCountsTheRest) {
  const auto [trace, frames] = TraceAtDepth<ALongType>(60);
  const std::vector<std::string> lines = Lines(trace);
  ASSERT_GT(frames, 60u);
  ASSERT_EQ(lines.size(), kMaxStackFrames + 1) << trace;
  for (size_t i = 0; i < kMaxStackFrames; ++i) {
    SCOPED_TRACE(lines[i]);
    const std::optional<Frame> f = Parse(lines[i]);
    ASSERT_TRUE(f.has_value());
    EXPECT_NE(f->function.find("TraceAtDepth<...>(...)+0x"), std::string::npos);
  }
  EXPECT_EQ(lines.back(), " ... and " + std::to_string(frames - kMaxStackFrames) + " more frames");
  EXPECT_LT(trace.size(), 3072u) << trace;
}

TEST(StackTrace, WithoutNamesFramesAreAddresses) {
  internal::SetStackTraceNames(false);
  const std::vector<std::string> lines = Lines(TraceFromANamedFunction());
  internal::SetStackTraceNames(true);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(RE2::FullMatch(lines[0], R"( 0# \?\? in \S+ \(0x[0-9a-f]+\))")) << lines[0];
}

}  // namespace
}  // namespace mallsvc::util
