/*
 * Pins the text ValueText makes of each kind of Value, and which kind a plain C++ literal becomes.
 * The cases reach the integer limits, shortest-form decimals and non-finite doubles, and a last
 * test tells the nil sentinel from an error with equal text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/redis_util/client.h"

namespace mallsvc::util::redis_util {
namespace {

TEST(ValueText, EncodesEachKindAsARedisString) {
  struct Case {
    const char* name;
    Value value;
    std::string text;
  };
  // The byte string gives its length because a literal alone would end at the zero byte.
  // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992 before
  // ValueText sees it.
  const Case cases[] = {
      {"absent", std::monostate{}, ""},
      {"text", std::string("héllo wörld"), "héllo wörld"},
      {"bytes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty text", std::string(), ""},
      {"int", int64_t{-42}, "-42"},
      {"int min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"uint max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"true", true, "1"},
      {"false", false, "0"},
      {"whole float", 100.0, "100"},
      {"half", 2.5, "2.5"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"tenth", 0.1, "0.1"},
      {"sum with error", 0.1 + 0.2, "0.30000000000000004"},
      {"large", 1e21, "1000000000000000000000"},
      {"small", 1e-7, "0.0000001"},
      {"negative", -1234.5678, "-1234.5678"},
      {"max exact int", 9007199254740993.0, "9007199254740992"},
      {"display price", 19.8, "19.8"},
      {"nan", std::nan(""), "NaN"},
      {"inf", std::numeric_limits<double>::infinity(), "+Inf"},
      {"-inf", -std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValueText(c.value), c.text);
  }
}

TEST(ValueText, ShortestFormReadsBackExactly) {
  // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one, so
  // exponent-free text is tried at both ends.
  for (double d : {1.0 / 3, 2.0 / 3, 1e300, 5e-324, 123456.789e-5, 1.7976931348623157e308}) {
    SCOPED_TRACE(d);
    std::string text = ValueText(d);
    EXPECT_EQ(text.find('e'), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d);
  }
}

TEST(Value, PlainLiteralsPickTheNaturalKind) {
  EXPECT_TRUE(std::holds_alternative<std::string>(Value("text")));
  EXPECT_TRUE(std::holds_alternative<int64_t>(Value(7)));
  EXPECT_TRUE(std::holds_alternative<double>(Value(2.5)));
  EXPECT_TRUE(std::holds_alternative<bool>(Value(true)));
  EXPECT_EQ(ValueText(Value(7)), "7");
}

TEST(ErrNil, IsOneSentinelWithTheNilText) {
  EXPECT_EQ(ErrNil().Text(), "redis: nil");
  EXPECT_TRUE(ErrNil().Is(ErrNil()));
  // Equal text is not enough for Is to match.
  EXPECT_FALSE(Error::New("redis: nil").Is(ErrNil()));
}

}  // namespace
}  // namespace mallsvc::util::redis_util
