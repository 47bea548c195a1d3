// The strict decimal readings of numbers kept as text.
#include "mall/business/service/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

// Runs each text through a signed 64-bit and an unsigned 32-bit reader, so one row shows where the
// two differ: "+5" and "-5" are numbers only for the signed one.
TEST(Strconv, DecimalReadings) {
  struct Case {
    std::string text;
    // An empty optional means that the reader must give an error, not a zero.
    std::optional<int64_t> i64;
    std::optional<uint32_t> u32;
  };
  // The large values sit on both sides of a limit: 4294967295 is the last that fits 32 bits, and
  // 4294967296 fits only the 64-bit reader. Leading zeros are plain decimal digits, so "007" is 7.
  for (const Case& c : std::vector<Case>{
           {"0", 0, 0},
           {"200", 200, 200},
           {"007", 7, 7},
           {"+5", 5, std::nullopt},
           {"-5", -5, std::nullopt},
           {"4294967295", 4294967295, 4294967295u},
           {"4294967296", 4294967296, std::nullopt},
           {"9223372036854775807", INT64_MAX, std::nullopt},
           {"-9223372036854775808", INT64_MIN, std::nullopt},
           {"9223372036854775808", std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"-", std::nullopt, std::nullopt},
           {"+-1", std::nullopt, std::nullopt},
           {"1.5", std::nullopt, std::nullopt},
           {" 1", std::nullopt, std::nullopt},
           {"1 ", std::nullopt, std::nullopt},
           {"abc", std::nullopt, std::nullopt},
           {"0x10", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    Result<int64_t> i = ParseDecimalInt64(c.text);
    EXPECT_EQ(i.ok(), c.i64.has_value());
    // Reads the value only when both sides have one; a mismatch has been reported by the line
    // above, and the remaining texts still run.
    if (i.ok() && c.i64) {
      EXPECT_EQ(*i, *c.i64);
    }
    Result<uint32_t> u = ParseDecimalUint32(c.text);
    EXPECT_EQ(u.ok(), c.u32.has_value());
    if (u.ok() && c.u32) {
      EXPECT_EQ(*u, *c.u32);
    }
  }
  // The two errors differ only in their last words, so both are compared in full, with the quoted
  // input.
  EXPECT_EQ(ParseDecimalInt64("x1").error().Text(), "parsing \"x1\": invalid syntax");
  EXPECT_EQ(ParseDecimalUint32("4294967296").error().Text(),
            "parsing \"4294967296\": value out of range");
}

// An empty `want` means that the text must be rejected. Blanks, a second sign, trailing letters
// and hexadecimal fail, while a missing leading digit, as in ".5", is accepted.
TEST(Strconv, Float64ReadsDecimalNumbersOnly) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"1.5", 1.5}, {"0", 0},    {"-2", -2},  {"+3.25", 3.25}, {"1e3", 1000},
      {".5", 0.5},  {"x", {}},   {"", {}},    {" 1", {}},      {"1 ", {}},
      {"1.5x", {}}, {"--1", {}}, {"+-1", {}}, {"0x10", {}},    {"1e400", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<double> got = ParseFloat64(c.text);
    // An assertion rather than an expectation, because the lines below read `*got` whenever a
    // value is wanted. It ends the whole test at the first mismatch.
    ASSERT_EQ(got.ok(), c.want.has_value());
    if (c.want) {
      // Exact comparison works because the values, such as 3.25 and 0.5, have an exact binary
      // form.
      EXPECT_EQ(*got, *c.want);
    }
  }
  // Infinity is a valid reading when it is written out, whereas "1e400", which is too large for a
  // double, is an error.
  EXPECT_TRUE(std::isinf(*ParseFloat64("inf")));
  EXPECT_EQ(ParseFloat64("x").error().Text(), "parsing \"x\": invalid syntax");
  EXPECT_EQ(ParseFloat64("1e400").error().Text(), "parsing \"1e400\": value out of range");
}

}  // namespace
}  // namespace mallsvc::business::service
