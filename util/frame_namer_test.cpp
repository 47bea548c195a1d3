#include "util/frame_namer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mallsvc::util {
namespace {

using namespace std::chrono_literals;

// A function of its own, whose code the look-ups name.
[[gnu::noinline]] int NamedForTheTest(int v) {
  asm volatile("" ::: "memory");
  return v + 1;
}

uintptr_t Pc() { return reinterpret_cast<uintptr_t>(&NamedForTheTest) + 1; }

// The processes whose parent is this one.
int Children() {
  int n = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) {
        if (line.substr(line.find_first_not_of(" \t", 5)) == self) ++n;
        break;
      }
    }
  }
  return n;
}

TEST(FrameNamer, NamesAddressesInOrderAndManyInParts) {
  std::vector<uintptr_t> pcs(600, Pc());
  pcs[1] = 1;  // no code there
  const std::optional<std::vector<FrameName>> names = NameFrames(pcs);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), pcs.size());
  EXPECT_NE((*names)[0].function.find("NamedForTheTest"), std::string::npos);
  if (!(*names)[0].file.empty()) {  // a build with debugging information
    EXPECT_NE((*names)[0].file.find("frame_namer_test.cpp"), std::string::npos);
    EXPECT_GT((*names)[0].line, 0);
  }
  EXPECT_EQ((*names)[1].function, "");
  EXPECT_EQ((*names)[1].line, 0);
  for (size_t i = 2; i < names->size(); ++i) {
    EXPECT_EQ((*names)[i].function, (*names)[0].function) << i;
    EXPECT_EQ((*names)[i].line, (*names)[0].line) << i;
  }
  EXPECT_TRUE(NameFrames({})->empty());
}

// The child ends once idle, and the memory of its reading with it; the next
// look-up makes another.
TEST(FrameNamer, TheChildEndsOnceIdleAndTheNextLookUpMakesAnother) {
  internal::SetFrameNamerIdleForTest(10ms);
  ASSERT_TRUE(NameFrames({Pc()}).has_value());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Children() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Children(), 0) << "the child did not end";
  const std::optional<std::vector<FrameName>> names = NameFrames({Pc()});
  internal::SetFrameNamerIdleForTest(10s);
  ASSERT_TRUE(names.has_value());
  EXPECT_NE((*names)[0].function.find("NamedForTheTest"), std::string::npos);
}

}  // namespace
}  // namespace mallsvc::util
