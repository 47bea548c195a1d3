/*
 * Checks heap estimates: HeapBytes against fixed figures and a real malloc block, CopyHeapBytes
 * against sums of HeapBytes calls. A wrong size figure therefore shows up in the first test, a
 * wrong count of blocks in the second.
 */
#include "util/heap_bytes.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mallsvc::util {
namespace {

// Each size's figure, which is never below the usable size of the block that
// this binary's allocator gives for it.
TEST(HeapBytes, TheLargerBlockOfEitherAllocator) {
  struct Case {
    const char* name;
    size_t n;
    size_t bytes;
  };
  // The larger of two roundings wins: 25 bytes need a 40-byte chunk although a 32-byte class would
  // hold them, while 129 bytes take a 160-byte class.
  const Case kCases[] = {
      {"nothing", 0, 0},
      {"the least chunk", 1, 24},
      {"a size class past the least chunk", 24, 32},
      {"a chunk past a size class", 25, 40},
      {"a size class past a chunk", 129, 160},
      {"a chunk beside its size class", 4000, 4096},
      {"a mapped block, its pages and header", 128 << 10, (132 << 10) - 16},
      {"a mapped block at a size class's end", (160 << 10) - 4, (164 << 10) - 16},
      {"a size class past a mapped block", 200000, 224 << 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeapBytes(c.n), c.bytes);
    // malloc(0) may return null, which the assertion below would take for a failure.
    if (c.n == 0) continue;
    void* block = std::malloc(c.n);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(HeapBytes(c.n), ::malloc_usable_size(block));
    std::free(block);
  }
}

TEST(HeapBytes, ACopyHoldsItsTextsAndVectorsAtTheirSize) {
  EXPECT_EQ(CopyHeapBytes(std::string(15, 'x')), 0u);  // in the string itself
  EXPECT_EQ(CopyHeapBytes(std::string(16, 'x')), HeapBytes(17));
  EXPECT_EQ(CopyHeapBytes(std::optional<std::string>()), 0u);
  EXPECT_EQ(CopyHeapBytes(42), 0u);
  std::vector<std::string> texts = {std::string(20, 'a'), "b"};
  texts.reserve(100);  // the copy's capacity is its size
  EXPECT_EQ(CopyHeapBytes(texts), HeapBytes(2 * sizeof(std::string)) + HeapBytes(21));
  // One tree node holds four pointers' worth of links and both strings; "icon" fits inside its
  // string, so only the value's 30 characters and terminator add a block.
  const std::map<std::string, std::string> fields = {{"icon", std::string(30, 'i')}};
  EXPECT_EQ(CopyHeapBytes(fields),
            HeapBytes(4 * sizeof(void*) + 2 * sizeof(std::string)) + HeapBytes(31));
}

}  // namespace
}  // namespace mallsvc::util
