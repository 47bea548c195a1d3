// The frames of a stack as a crash writes them, made outside a handler: from
// where they start, named from the symbol tables, within their bounds; and
// the same frames as a stack trace writes them.
#include "util/stack_trace_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <boost/core/demangle.hpp>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "util/stack_trace.h"

namespace mallsvc::util::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The frames from the caller of the function that calls this, as a crash
// writes them.
[[gnu::noinline]] std::string FramesFromTheCaller(size_t room = kFramesRoom) {
  StackFrames frames;
  Unwind(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), 0, frames);
  std::string out(room, '\0');
  out.resize(FormatFrames(frames, FrameRoom::kCrash, WriteMangledName, out.data(), out.size()));
  asm volatile("" ::: "memory");
  return out;
}

// A frame of its own, where the frames start.
[[gnu::noinline]] std::string FramesFromANamedCaller(size_t room = kFramesRoom) {
  std::string frames = FramesFromTheCaller(room);
  asm volatile("" ::: "memory");
  return frames;
}

// `depth` frames of its own above the frames' start.
[[gnu::noinline]] std::string FramesBelowARecursion(int depth) {
  std::string frames = depth == 0 ? FramesFromTheCaller() : FramesBelowARecursion(depth - 1);
  asm volatile("" ::: "memory");
  return frames;
}

// A function whose mangled name is long.
template <typename A, typename B, typename C>
struct ATypeWithAVeryLongNameThatMakesTheNameOfTheFunctionLonger {};
template <typename T>
[[gnu::noinline]] std::string FramesFromALongName(T) {
  std::string frames = FramesFromTheCaller();
  asm volatile("" ::: "memory");
  return frames;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A frame's line: " N# function+0xOFF in module (0xADDR)".
struct Frame {
  std::string function;  // "??" when none is known
  std::string offset;
  std::string module;
  std::string address;
};

Frame Parse(const std::string& line) {
  static const RE2 kFrame(R"(^ ?\d+# (.+?)(?:\+(0x[0-9a-f]+))? in (\S+) \((0x[0-9a-f]+)\)$)");
  Frame f;
  EXPECT_TRUE(RE2::FullMatch(line, kFrame, &f.function, &f.offset, &f.module, &f.address)) << line;
  return f;
}

TEST(StackTraceFrames, StartWhereAskedAndNameTheFunctionsAndTheirModules) {
  const std::string frames = FramesFromANamedCaller();
  const std::vector<std::string> lines = Lines(frames);
  ASSERT_GE(lines.size(), 3u) << frames;
  EXPECT_THAT(lines[0], ::testing::StartsWith(" 0# ")) << frames;
  const Frame first = Parse(lines[0]);
  EXPECT_THAT(first.function, HasSubstr("FramesFromANamedCaller")) << frames;
  EXPECT_EQ(first.module, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_THAT(Parse(lines[1]).function, HasSubstr("TestBody")) << frames;
  EXPECT_EQ(Parse(lines[1]).module, std::filesystem::path(first.module).filename().string())
      << "the path at a module's first frame, its file name after";
  // The process's start, in the C library: named by its exported symbols.
  EXPECT_THAT(frames, ::testing::ContainsRegex("__libc_start_main\\+0x[0-9a-f]+ in \\S*libc"))
      << frames;
}

TEST(StackTraceFrames, AreBoundedInNumberAndLength) {
  {
    SCOPED_TRACE("a stack deeper than the bound: the rest counted");
    const std::string frames = FramesBelowARecursion(100);
    const std::vector<std::string> lines = Lines(frames);
    ASSERT_THAT(lines, SizeIs(kMaxStackFrames + 1)) << frames;
    for (size_t i = 0; i < kMaxStackFrames; ++i) {
      EXPECT_THAT(Parse(lines[i]).function, HasSubstr("FramesBelowARecursion")) << lines[i];
    }
    // 101 frames of the recursion and those of the test's callers.
    int more = 0;
    EXPECT_TRUE(RE2::FullMatch(lines.back(), R"( \.\.\. and (\d+) more frames)", &more))
        << lines.back();
    EXPECT_GT(more, 101 - static_cast<int>(kMaxStackFrames));
  }
  {
    SCOPED_TRACE("a stack deeper than the count: its walk stops there");
    const std::vector<std::string> lines =
        Lines(FramesBelowARecursion(static_cast<int>(kMaxFramesCounted + 100)));
    ASSERT_THAT(lines, SizeIs(kMaxStackFrames + 1));
    EXPECT_EQ(lines.back(),
              " ... and more than " + std::to_string(kMaxFramesCounted) + " more frames");
  }
  {
    SCOPED_TRACE("a long name: cut, its offset kept");
    using Long = ATypeWithAVeryLongNameThatMakesTheNameOfTheFunctionLonger<
        ATypeWithAVeryLongNameThatMakesTheNameOfTheFunctionLonger<int, char, long>,
        ATypeWithAVeryLongNameThatMakesTheNameOfTheFunctionLonger<char, int, short>,
        ATypeWithAVeryLongNameThatMakesTheNameOfTheFunctionLonger<long, short, int>>;
    const std::string frames = FramesFromALongName(Long{});
    const std::string first = Lines(frames).at(0);
    EXPECT_LE(first.size() + 1, kMaxFrameLine);
    const Frame f = Parse(first);
    EXPECT_THAT(f.function, ::testing::EndsWith("...")) << first;
    EXPECT_THAT(f.function, HasSubstr("FramesFromALongName")) << first;
    EXPECT_THAT(f.offset, ::testing::StartsWith("0x")) << first;
  }
  {
    SCOPED_TRACE("little room: whole lines only");
    const std::string all = FramesFromANamedCaller();
    const std::string some = FramesFromANamedCaller(Lines(all).at(0).size() + 10);
    EXPECT_THAT(Lines(some), ElementsAre(Lines(all).at(0)));
  }
}

// The same frames as a crash and as a stack trace write them, from where
// they are taken (the frame after differs in its address only).
struct BothForms {
  std::string crash;
  std::string trace;
};
[[gnu::noinline]] BothForms BothFormsFromANamedCaller() {
  BothForms both{FramesFromTheCaller(), StackTrace()};
  asm volatile("" ::: "memory");
  return both;
}

// One reader and one line for both: the same modules, addresses and
// functions, a crash's names as the symbol table spells them, a trace's
// demangled and shortened.
TEST(StackTraceFrames, ATraceAndACrashWriteTheSameFrames) {
  const BothForms both = BothFormsFromANamedCaller();
  const std::vector<std::string> crash = Lines(both.crash);
  const std::vector<std::string> trace = Lines(both.trace);
  ASSERT_EQ(crash.size(), trace.size()) << both.crash << "\n" << both.trace;
  ASSERT_GE(crash.size(), 3u);
  for (size_t i = 0; i < crash.size(); ++i) {
    SCOPED_TRACE(crash[i] + " | " + trace[i]);
    if (crash[i].starts_with(" ... and ")) {
      EXPECT_EQ(crash[i], trace[i]);
      continue;
    }
    const Frame c = Parse(crash[i]);
    const Frame t = Parse(trace[i]);
    EXPECT_EQ(c.module, t.module);
    if (c.function == "??") {
      EXPECT_EQ(t.function, "??");
    } else if (!c.function.ends_with("...")) {
      EXPECT_EQ(ShortenedName(boost::core::demangle(c.function.c_str())), t.function);
    }
    if (i == 0) {
      EXPECT_THAT(t.function, HasSubstr("BothFormsFromANamedCaller"));
    } else {
      EXPECT_EQ(c.offset, t.offset);
      EXPECT_EQ(c.address, t.address);
    }
  }
}

}  // namespace
}  // namespace mallsvc::util::internal
