/*
 * Pins the exact results of the ASCII, percent-coding and quoting helpers, down to single bytes
 * and error texts. The table loops set SCOPED_TRACE, so a failure names its row. Texts that hold a
 * NUL are built with an explicit length, since a string made from a bare literal ends at the first
 * NUL. Percent-coding is also run over all 256 byte values, there and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/matchers.h"
#include "util/strings/ascii.h"
#include "util/strings/percent.h"
#include "util/strings/quote.h"

namespace mallsvc::util::strings {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

TEST(Ascii, LetterCaseTouchesOnlyAsciiLetters) {
  // The characters @ [ ` { sit just outside A-Z and a-z, so a range check that is off by one would
  // change one of them. The bytes after them, É in UTF-8 and a lone FF, must come through as they
  // are.
  const std::string all = std::string("AZaz09@[`{\x7f", 11) + "\xc3\x89\xff";
  EXPECT_EQ(ToLower(all), std::string("azaz09@[`{\x7f", 11) + "\xc3\x89\xff");
  EXPECT_EQ(ToUpper(all), std::string("AZAZ09@[`{\x7f", 11) + "\xc3\x89\xff");
  EXPECT_EQ(ToLower(""), "");
}

TEST(Ascii, CaseInsensitiveComparison) {
  struct Case {
    std::string_view a, b;
    bool equal, a_starts_with_b;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true, true},
      {"", "", true, true},
      {"SELECT *", "select", false, true},
      {"sel", "select", false, false},
      {"abc", "abd", false, false},
      {"@", "`", false, false},  // neighbours of the letters do not fold
      {"[", "{", false, false},
      {"\xc3\x89", "\xc3\xa9", false, false},  // É and é: not ASCII
      {"NULL", "null", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal);
    // Equality is checked both ways round, but the prefix test has a direction: "SELECT *" starts
    // with "select", not the reverse.
    EXPECT_EQ(StartsWithIgnoreCase(c.a, c.b), c.a_starts_with_b);
  }
}

TEST(Ascii, HexDigits) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(digits[i]);
    // Indexes 16 to 21 hold 'A' to 'F', six places after their lower-case forms: 'A' at 16 gives
    // 10.
    EXPECT_EQ(HexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6);
    EXPECT_TRUE(IsHexDigit(digits[i]));
  }
  // The characters / : @ ` and g, G border the ranges of hex digits. The byte FF is negative where
  // char is signed, so it must not be taken for a small value.
  for (char c : std::string_view("gG/:@`x \0\xff", 11)) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(HexDigitValue(c), -1);
    EXPECT_FALSE(IsHexDigit(c));
  }
}

TEST(Ascii, Trim) {
  struct Case {
    std::string_view in, cut, want;
  };
  // The second column is a set of characters, not a sequence: ": " strips colons and blanks in any
  // order, and an empty set strips nothing. The no-break space C2 A0 stays, as neither of its
  // bytes is ASCII white space.
  const Case cases[] = {
      {"  a b  ", " ", "a b"}, {"::a: ", ": ", "a"},
      {":: ", ": ", ""},       {"", ": ", ""},
      {"a", "", "a"},          {"\t\n x \v\f\r", kAsciiSpace, "x"},
      {"\"\"n\"", "\"", "n"},  {"\xc2\xa0x", kAsciiSpace, "\xc2\xa0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(Trim(c.in, c.cut), c.want);
  }
  EXPECT_EQ(TrimAsciiSpace(" \t x y \r\n"), "x y");
}

TEST(Ascii, SplitKeepsEmptyParts) {
  using V = std::vector<std::string_view>;
  // A text with n separators gives n + 1 parts, so the empty text gives one empty part and not an
  // empty list.
  EXPECT_EQ(Split("", ','), V{""});
  EXPECT_EQ(Split("a", ','), V{"a"});
  // The outer parentheses keep the commas in the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(Split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(Split(",a,", ','), (V{"", "a", ""}));
  EXPECT_EQ(Split("l1\nl2", '\n'), (V{"l1", "l2"}));
}

TEST(Percent, Decode) {
  struct Case {
    std::string_view in;
    Plus plus;
    std::string want;  // the decoded text, or the error text
    bool ok;
  };
  // The error quotes the first bad escape alone, as the percent sign and up to two bytes after it:
  // "ok%4g%41" reports "%4g", and "a=%4" has just "%4" left to show. The quoted part is itself
  // escaped, so a line feed appears as \n.
  const Case cases[] = {
      {"a%20b+c", Plus::kBlank, "a b c", true},
      {"a%20b+c", Plus::kKeep, "a b+c", true},
      {"%41%3d%3D%e4%b8%ad", Plus::kKeep, "A==\xe4\xb8\xad", true},
      {"%00%ff", Plus::kKeep, std::string("\0\xff", 2), true},
      {"", Plus::kBlank, "", true},
      {"%zz", Plus::kBlank, "invalid URL escape \"%zz\"", false},
      {"a=%4", Plus::kBlank, "invalid URL escape \"%4\"", false},
      {"%", Plus::kKeep, "invalid URL escape \"%\"", false},
      {"ok%4g%41", Plus::kKeep, "invalid URL escape \"%4g\"", false},
      {"%\"x", Plus::kKeep, "invalid URL escape \"%\\\"x\"", false},
      {"%\n", Plus::kKeep, "invalid URL escape \"%\\n\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    Result<std::string> got = PercentDecode(c.in, c.plus);
    // Must stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().Text(), c.want);
  }
  std::string out;
  // The result 6 is the offset of the bad escape: "ab+" takes offsets 0 to 2 and "%41" takes 3 to
  // 5.
  EXPECT_EQ(PercentDecodeTo("ab+%41%", Plus::kBlank, &out), 6u);
  EXPECT_EQ(out, "ab A");  // what came before the bad escape
}

TEST(Percent, Encode) {
  // A blank becomes +, so a real + has to become %2B or the two could not be told apart when
  // decoded.
  EXPECT_EQ(QueryEscape("a b&c=d/é~-._*+"), "a+b%26c%3Dd%2F%C3%A9~-._%2A%2B");
  EXPECT_EQ(QueryEscape(std::string("\0\n", 2)), "%00%0A");
  EXPECT_EQ(PercentEncode("/a b/c", "/"), "/a%20b/c");
  const std::string every = [] {
    std::string s;
    // The counter is an int because an unsigned char would wrap to 0 before reaching 256, and the
    // loop would not end.
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  Result<std::string> back = PercentDecode(QueryEscape(every), Plus::kBlank);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, every);
}

TEST(QueryEscape, KeepsUnreservedBytesAndRoundTrips) {
  EXPECT_EQ(QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(QueryEscape("google play"), "google+play");
  EXPECT_EQ(QueryEscape("c=&p+/%\xc3\xa9"), "c%3D%26p%2B%2F%25%C3%A9");
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  Result<std::string> back = PercentDecode(QueryEscape(all), Plus::kBlank);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, all);
  EXPECT_EQ(*PercentDecode("a+b%2b%2B", Plus::kBlank), "a b++");
  // Covers an escape cut after the percent sign, one cut after a single digit, and bad digits in
  // the middle of a text.
  for (std::string_view bad : {"%", "%2", "%zz", "ab%g1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(PercentDecode(bad, Plus::kBlank), HasErrorText(StartsWith("invalid URL escape ")));
  }
}

TEST(Quote, EscapesWhatCannotBePrinted) {
  struct Case {
    std::string in, want;
  };
  // Raw strings show the expected backslashes as they are written. In malformed text each byte is
  // escaped by itself, so F4 90 80 80 gives four escapes, not one.
  const Case cases[] = {
      {"", R"("")"},
      {"GET", R"("GET")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"é中😀", "\"é中😀\""},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},  // C1 controls; NBSP stays
      {"\xff\xc3", R"("\xff\xc3")"},                               // not UTF-8
      {"\xe4\xb8", R"("\xe4\xb8")"},                               // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                               // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                       // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},               // above U+10FFFF
      {"'<>&%", R"("'<>&%")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::util::strings
