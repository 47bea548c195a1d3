/*
 * Runs JsonReader over short texts to fix which grammar it accepts, where it stops, how escapes
 * decode and how deep it nests. Each test builds its own readers and shares no state. A reader
 * only views its text, so the texts live in variables or literals that outlast it.
 */
#include "platform/protojson/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace mallsvc::platform::protojson {
namespace {

// Nested(2) is "[[1]]"; a scalar `inner` adds no level, so `depth` is exactly the nesting the
// reader counts.
std::string Nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonReader, SkipValueChecksTheGrammar) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case kCases[] = {
      {"{}", true},
      {" \t\r\n{ \"a\" : [1, -2.5e+3, true, false, null, \"x\"] }", true},
      {"0", true},
      {"-0.0E-0", true},
      {"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\"", true},
      {"", false},
      {"{", false},
      {"{\"a\"}", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{,}", false},
      {"{1:2}", false},
      {"01", true},  // one value "0"; the rest is not read
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"'a'", false},
      {"\"a", false},
      {"\"a\tb\"", false},     // raw control character
      {"\"\\x\"", false},      // unknown escape
      {"\"\\u12\"", false},    // short escape
      {"\"\\ud800\"", false},  // lone high surrogate
      {"\"\\udc00\"", false},  // lone low surrogate
      {"\"\\ud800\\u0041\"", false},
      {"\"\xFF\"", false},          // not UTF-8
      {"\"\xED\xA0\x80\"", false},  // encoded surrogate
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    JsonReader r(c.text);
    EXPECT_EQ(r.SkipValue(), c.ok) << r.error();
    // The return value and the stored error must agree, or callers that test only one of them
    // would go wrong.
    EXPECT_EQ(r.failed(), !c.ok);
  }
}

TEST(JsonReader, ReadsOnlyTheFirstValue) {
  JsonReader r("{\"a\":1} trailing [garbage");
  ASSERT_TRUE(r.SkipValue());
  // The object takes seven bytes; the blank after it is left unread.
  EXPECT_EQ(r.pos(), 7u);
}

TEST(JsonReader, DecodesEscapesIntoUtf8) {
  JsonReader r("\"a\\\"\\\\\\u00e9\\u4e2d\\ud83d\\ude00\"");
  std::string s;
  ASSERT_TRUE(r.ReadString(&s));
  EXPECT_EQ(s, "a\"\\\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(JsonReader, NestingIsBounded) {
  {
    const std::string text = Nested(kDefaultMaxDepth);
    JsonReader r(text);
    EXPECT_TRUE(r.SkipValue()) << r.error();
  }
  {
    // One level past the bound, next to the case above that meets it exactly, pins the comparison
    // to "greater than".
    const std::string text = Nested(kDefaultMaxDepth + 1);
    JsonReader r(text);
    EXPECT_FALSE(r.SkipValue());
    EXPECT_NE(r.error().find("nesting too deep"), std::string::npos);
  }
  {
    // A very deep value is refused without exhausting the stack.
    const std::string text = Nested(1'000'000);
    JsonReader r(text);
    EXPECT_FALSE(r.SkipValue());
  }
}

TEST(JsonReader, WalksObjectsMemberByMember) {
  JsonReader r("{\"a\": 1, \"b\": [true]}");
  ASSERT_TRUE(r.BeginObject());
  std::string key;
  bool end = false;
  ASSERT_TRUE(r.NextMember(true, &key, &end));
  EXPECT_FALSE(end);
  EXPECT_EQ(key, "a");
  std::string_view num;
  ASSERT_TRUE(r.ReadNumber(&num));
  EXPECT_EQ(num, "1");
  // Passing false makes the reader demand the comma between the members.
  ASSERT_TRUE(r.NextMember(false, &key, &end));
  EXPECT_EQ(key, "b");
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(r.NextElement(true, &end));
  bool b = false;
  ASSERT_TRUE(r.ReadBool(&b));
  EXPECT_TRUE(b);
  // The array must be closed by its own call before the object can move on.
  ASSERT_TRUE(r.NextElement(false, &end));
  EXPECT_TRUE(end);
  ASSERT_TRUE(r.NextMember(false, &key, &end));
  EXPECT_TRUE(end);
}

}  // namespace
}  // namespace mallsvc::platform::protojson
