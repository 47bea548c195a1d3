#include "util/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace mallsvc::util {
namespace {

TEST(Utf8, ValidityOfSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case kCases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},              // é
      {"\xE4\xB8\xAD", true},          // 中
      {"\xF0\x9F\x98\x80", true},      // emoji
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC3", false},                 // truncated
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},                 // stray continuation
      {"ok\xE4\xB8", false},           // cut inside a sequence
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(Utf8, BoundaryNeverSplitsASequence) {
  const std::string text = "ab\xE4\xB8\xAD" "cd";  // a b 中 c d
  EXPECT_EQ(Utf8Boundary(text, 100), text.size());
  EXPECT_EQ(Utf8Boundary(text, 2), 2u);
  EXPECT_EQ(Utf8Boundary(text, 3), 2u);
  EXPECT_EQ(Utf8Boundary(text, 4), 2u);
  EXPECT_EQ(Utf8Boundary(text, 5), 5u);
  EXPECT_EQ(Utf8Boundary(text, 0), 0u);
  // Bytes that are not UTF-8 anyway are cut where the limit says.
  EXPECT_EQ(Utf8Boundary("\x80\x80\x80\x80\x80\x80", 5), 5u);
  EXPECT_EQ(Utf8Boundary("\xFF\xFF\xFF", 1), 1u);
}

TEST(Utf8, ToValidReplacesEveryBadByte) {
  EXPECT_EQ(ToValidUtf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

}  // namespace
}  // namespace mallsvc::util
