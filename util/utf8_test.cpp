#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
      {"\xC3\xA9", true},           // é
      {"\xE4\xB8\xAD", true},       // 中
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},        // stray continuation
      {"ok\xE4\xB8", false},  // cut inside a sequence
      {"sixteen ascii ch\xFF", false},
      {"\xFFsixteen ascii ch", false},
      {"seven c\xE4\xB8\xAD"
       "eight ch",
       true},  // a sequence across two words
      {"seven c\xE4\xB8"
       "eight ch",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(Utf8, BoundaryNeverSplitsASequence) {
  const std::string text =
      "ab\xE4\xB8\xAD"
      "cd";  // a b 中 c d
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
  EXPECT_EQ(ToValidUtf8("a\xFF"
                        "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

}  // namespace
}  // namespace mallsvc::util

namespace mallsvc::util {
namespace {

TEST(Utf8, DecodeRuneVisitsEveryByteOnce) {
  const std::string s = "a\xE5\xA4\xA9\xFF\xE5\xA4";
  std::vector<std::pair<char32_t, size_t>> got;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    got.emplace_back(d.rune, d.size);
    i += d.size;
  }
  const std::vector<std::pair<char32_t, size_t>> want = {
      {'a', 1}, {0x5929, 3}, {kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}};
  EXPECT_EQ(got, want);
  std::string out;
  AppendRune(out, 0x5929);
  AppendRune(out, 0x1F600);
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xE5\xA4\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Utf8, TrimSpaceAndFieldsUseUnicodeWhiteSpace) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2009 thin space.
  EXPECT_EQ(TrimSpace("\xE3\x80\x80 \t a b\xC2\xA0\n"), "a b");
  EXPECT_EQ(TrimSpace("\xFF x \xFF"), "\xFF x \xFF");  // bad bytes are no space
  EXPECT_EQ(TrimSpace(" \t\r\n"), "");
  EXPECT_EQ(Fields(" a\xE2\x80\x89 b\t\tc "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(Fields(" \xE3\x80\x80 ").empty());
}

}  // namespace
}  // namespace mallsvc::util
