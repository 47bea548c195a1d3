/*
 * Checks the loose conversions to unsigned numbers, floating numbers and text against fixed
 * expected results. Each argument turns into an `Any` implicitly at the call, so the C++ type of a
 * literal decides which reading is tested. Text inputs sit in tables, with the input as the trace
 * of a failure, and the other kinds are single calls. The tests share one constant and no state.
 */
#include "util/gconv/gconv.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace mallsvc::util::gconv {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Digits are tried first, in the base that the prefix names, then the floating reading. "09" is no
// octal number, so it reads as 9.0; "-3" becomes -3.0 and wraps to 2^64-3. The two largest values
// must pass as digits, since a double would round them to 2^64.
TEST(Uint64, FromText) {
  struct Case {
    std::string in;
    uint64_t want;
  };
  const Case cases[] = {
      {"010", 8},
      {"09", 9},
      {"0x1F", 31},
      {"0X1f", 31},
      {"12.9", 12},
      {"1e3", 1000},
      {"-3", 18446744073709551613u},
      {"abc", 0},
      {" 12", 0},
      {"", 0},
      {"0", 0},
      {"0x", 0},
      {"+7", 7},  // not digits, but a floating literal
      {"0x1p4", 16},
      {"18446744073709551615", kMax},
      {"0xFFFFFFFFFFFFFFFF", kMax},
      {"1_000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Uint64(c.in), c.want);
  }
}

TEST(Uint64, FromOtherKinds) {
  EXPECT_EQ(Uint64(Any()), 0u);
  EXPECT_EQ(Uint64(nullptr), 0u);
  EXPECT_EQ(Uint64(true), 1u);
  EXPECT_EQ(Uint64(false), 0u);
  EXPECT_EQ(Uint64(3.99), 3u);
  EXPECT_EQ(Uint64(-1.5), kMax);
  // 1e19 lies above the int64_t range but is exact as a double, so the expected value has no
  // rounding in it.
  EXPECT_EQ(Uint64(1e19), 10000000000000000000u);  // at or above 2^63
  EXPECT_EQ(Uint64(2.5f), 2u);
  EXPECT_EQ(Uint64(int8_t{-1}), kMax);
  EXPECT_EQ(Uint64(-3), 18446744073709551613u);
  EXPECT_EQ(Uint64(uint16_t{65535}), 65535u);
  // The lowest byte comes first: 1 + 2 * 256 = 513.
  EXPECT_EQ(Uint64(Bytes{"\x01\x02"}), 513u);
  // The length is given because the literal holds zero bytes; the ninth byte, 5, lies past the
  // eight that count.
  EXPECT_EQ(Uint64(Bytes{std::string("\x01\0\0\0\0\0\0\0\x05", 9)}), 1u);
  EXPECT_EQ(Uint64(Bytes{}), 0u);
  enum class Small : uint8_t { kThree = 3 };
  EXPECT_EQ(Uint64(Small::kThree), 3u);
  // A nullable value behaves as a pointer: it is read through its text.
  EXPECT_EQ(Uint64(std::optional<int>(42)), 42u);
  EXPECT_EQ(Uint64(std::optional<int>()), 0u);
  EXPECT_EQ(Uint64(std::optional<bool>(true)), 0u);  // "true" is no number
  EXPECT_EQ(Uint64(boost::json::value(-1)), kMax);
  EXPECT_EQ(Uint64(boost::json::value("0x10")), 16u);
  EXPECT_EQ(Uint64(boost::json::parse("[1]")), 0u);
  // The time is read through its text, which starts with digits but does not read as a number as a
  // whole.
  EXPECT_EQ(Uint64(time_util::Time::FromUnix(5)), 0u);
}

// 4294967297 is 2^32 + 1, which leaves 1; "-3" wraps to 2^64-3 first, and its low half is 2^32-3.
TEST(Uint32, LowBits) {
  EXPECT_EQ(Uint32("4294967297"), 1u);
  EXPECT_EQ(Uint32("-3"), 4294967293u);
  EXPECT_EQ(Uint32(Any()), 0u);
  EXPECT_EQ(Uint32(uint32_t{4000000000u}), 4000000000u);
  EXPECT_EQ(Uint32(std::string("17")), 17u);
}

// "0x10" gives 0 here although Uint64 reads it as 16: a hexadecimal floating literal needs its "p"
// exponent. Too large gives an infinity, too small gives 0, and a sign before "nan" does not read.
TEST(Float64, Readings) {
  struct Case {
    std::string in;
    double want;
  };
  const Case cases[] = {
      {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
      {"abc", 0},          {"2.5", 2.5},
      {"-0.5e1", -5},      {"1.", 1},
      {".5", 0.5},         {".", 0},
      {"1e", 0},           {"0x1p-2", 0.25},
      {"0x1.8P1", 3},      {"0x10", 0},
      {"+Inf", HUGE_VAL},  {"-infinity", -HUGE_VAL},
      {"INF", HUGE_VAL},   {" 1", 0},
      {"1 ", 0},           {"+nan", 0},
      {"1e-400", 0},       {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Float64(c.in), c.want);
  }
  // NaN equals nothing, itself included, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(Float64("NaN")));
  EXPECT_EQ(Float64(7), 7.0);
  EXPECT_EQ(Float64(0.1f), static_cast<double>(0.1f));
  // A truth value goes through its text "true" here, whereas Uint64(true) is 1.
  EXPECT_EQ(Float64(true), 0.0);
  EXPECT_EQ(Float64(Any()), 0.0);
  EXPECT_EQ(Float64(std::optional<double>(2.5)), 2.5);
  EXPECT_EQ(Float64(boost::json::value(2.5)), 2.5);
}

TEST(String, Kinds) {
  EXPECT_EQ(String(Any()), "");
  EXPECT_EQ(String(0.1), "0.1");
  // The shortest form is sought at 32 bits; widened to double first, the value would print as
  // 0.10000000149011612.
  EXPECT_EQ(String(0.1f), "0.1");
  EXPECT_EQ(String(1e21), "1000000000000000000000");
  EXPECT_EQ(String(-2.50), "-2.5");
  EXPECT_EQ(String(100.0), "100");
  EXPECT_EQ(String(1e-7), "0.0000001");
  EXPECT_EQ(String(std::nan("")), "NaN");
  EXPECT_EQ(String(-HUGE_VAL), "-Inf");
  EXPECT_EQ(String(int8_t{-1}), "-1");
  EXPECT_EQ(String(kMax), "18446744073709551615");
  EXPECT_EQ(String(true), "true");
  EXPECT_EQ(String("text"), "text");
  EXPECT_EQ(String(Bytes{"ab"}), "ab");
  EXPECT_EQ(String(Any::NullPointer()), "");
  EXPECT_EQ(String(Any::PointerTo(5)), "5");
  EXPECT_EQ(String(std::optional<std::string>("x")), "x");
  EXPECT_EQ(String(time_util::Time()), "");
  EXPECT_EQ(String(time_util::Time::FromUnix(0)), "1970-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(String(boost::json::parse(R"({"a":1,"b":[true,null]})")), R"({"a":1,"b":[true,null]})");
  EXPECT_EQ(String(boost::json::value("plain")), "plain");
  EXPECT_EQ(String(boost::json::value(nullptr)), "");
  EXPECT_EQ(String(boost::json::value(1e21)), "1000000000000000000000");
}

}  // namespace
}  // namespace mallsvc::util::gconv
