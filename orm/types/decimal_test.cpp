/*
 * Checks the decimal number and the two column types built on it, from text parsing up to reading
 * a row. The first tests pin down the notation, error texts and conversions of the number alone.
 * The later ones cover scanning, writing, JSON and random filling, where Decimal and NullDecimal
 * differ mainly in how they treat a missing number. Most expectations compare exact text, since
 * trailing zeros and the choice of notation are part of the behaviour.
 */
#include "orm/types/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orm/quelm/executor.h"
#include "orm/types/nullable.h"
#include "testing/matchers.h"

namespace mallsvc::orm::types {
namespace {

using quelm::Cell;
using testenv::HasErrorText;
using testenv::IsOk;

// Each input is parsed and printed again, so a row covers both directions at once.
TEST(DecimalNumber, ParseAndScientificText) {
  // The switch to an exponent lies between two of these rows: 0.000001 has its first digit at
  // 10^-6 and stays plain, 0.0000001 at 10^-7 becomes 1E-7. Zeros follow the same rule, so 0.00
  // stays as it is and 0E-8 keeps its exponent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12.50", "12.50"},
      {"1000", "1000"},
      {"0", "0"},
      {"-0", "-0"},
      {"007.10", "7.10"},
      {".5", "0.5"},
      {"5.", "5"},
      {"+3", "3"},
      {"1E3", "1E+3"},
      {"1.23e-2", "0.0123"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"123E-10", "1.23E-8"},
      {"0E-8", "0E-8"},
      {"0.00", "0.00"},
      {"-1.5E+10", "-1.5E+10"},
      {"99999999999999999999.123456789", "99999999999999999999.123456789"},
      {"inf", "Infinity"},
      {"-Infinity", "-Infinity"},
      {"NaN", "NaN"},
      {"-nan", "-NaN"},
      {"sNaN", "sNaN"},
      {"NaN12", "NaN12"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    Result<DecimalNumber> n = DecimalNumber::Parse(in);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(n->String(), want);
  }
}

TEST(DecimalNumber, ParseErrors) {
  // The last two rows are well-formed text and fail only on range: both exponents are read in full
  // and then refused by the int32 check, the second by just one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "can't convert \"abc\" to decimal"},
      {"", "can't convert \"\" to decimal"},
      {"1.2.3", "can't convert \"1.2.3\" to decimal"},
      {"1e", "can't convert \"1e\" to decimal"},
      {" 1", "can't convert \" 1\" to decimal"},
      {"1,5", "can't convert \"1,5\" to decimal"},
      {".", "can't convert \".\" to decimal"},
      {"NaNx", "can't convert \"NaNx\" to decimal"},
      {"1E99999999999", "exponent out of range"},
      {"1E-2147483649", "exponent out of range"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_THAT(DecimalNumber::Parse(in), HasErrorText(want));
  }
}

// Covers the notation without exponent, directly and through NullDecimal::Format.
TEST(DecimalNumber, PlainText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1E3", "1000"}, {"1.23E-8", "0.0000000123"}, {"12.50", "12.50"},
      {"0E+5", "0"},   {"-5E-1", "-0.5"},           {"NaN", "NaN"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(DecimalNumber::Parse(in)->PlainString(), want);
  }
  EXPECT_EQ(NullDecimal().Format('f'), "nil");
  EXPECT_EQ(NullDecimal(*DecimalNumber::Parse("1E2")).Format('f'), "100");
  // A verb other than 'f' or 'F' gives the scientific text, so the same 1E2 prints differently
  // from the line above.
  EXPECT_EQ(NullDecimal(*DecimalNumber::Parse("1E2")).Format('v'), "1E+2");
}

TEST(DecimalNumber, Conversions) {
  // The long expansion is the exact value of the double nearest to 0.1; a shorter result would
  // mean rounding.
  EXPECT_EQ(DecimalNumber::FromFloat64(0.1).String(),
            "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(DecimalNumber::FromFloat64(2.5).String(), "2.5");
  EXPECT_EQ(DecimalNumber::FromFloat64(-1024).String(), "-1024");
  // This double is large enough to leave a positive power of two, so it takes the doubling branch
  // instead of the one multiplying by 5.
  EXPECT_EQ(DecimalNumber::FromFloat64(1e21).String(), "1000000000000000000000");
  EXPECT_TRUE(DecimalNumber::FromFloat64(std::nan("")).IsNaN());
  EXPECT_EQ(DecimalNumber::FromFloat64(-INFINITY).String(), "-Infinity");
  // The smallest positive double survives the trip to decimal digits and back.
  EXPECT_EQ(DecimalNumber::FromFloat64(5e-324).Float64(), 5e-324);

  EXPECT_EQ(DecimalNumber::Parse("121.4737")->Float64(), 121.4737);
  EXPECT_EQ(DecimalNumber::Parse("-31.2304")->Float64(), -31.2304);
  // A value beyond the double range saturates to infinity rather than failing.
  EXPECT_EQ(DecimalNumber::Parse("1E400")->Float64(), INFINITY);
  EXPECT_EQ(*DecimalNumber::Parse("12.000")->Int64(), 12);
  // The lowest int64 has a magnitude one above the highest, so it passes here while the same
  // digits without the sign fail below.
  EXPECT_EQ(*DecimalNumber::Parse("-9223372036854775808")->Int64(),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*DecimalNumber::Parse("5E2")->Int64(), 500);
  EXPECT_THAT(DecimalNumber::Parse("9223372036854775808")->Int64(),
              HasErrorText("decimal 9223372036854775808 is out of range of int64"));
  EXPECT_THAT(DecimalNumber::Parse("12.5")->Int64(),
              HasErrorText("decimal 12.5 is not an integer"));
  EXPECT_EQ(DecimalNumber::Parse("1.50")->Cmp(*DecimalNumber::Parse("1.5")), 0);
  EXPECT_EQ(DecimalNumber::Parse("-2")->Cmp(*DecimalNumber::Parse("1E-9")), -1);
  EXPECT_EQ(DecimalNumber::Parse("10")->Cmp(*DecimalNumber::Parse("9.99")), 1);
  // Cmp above treats 1.50 and 1.5 as equal, but == also compares coefficient and exponent, so the
  // two differ.
  EXPECT_FALSE(*DecimalNumber::Parse("1.50") == *DecimalNumber::Parse("1.5"));
}

// The result depends on the type the cell arrives as, not just on its content: bad text and bad
// bytes give different messages, and an unsigned integer is refused although a signed one is read.
TEST(Decimal, ScanByDeliveredType) {
  struct Case {
    std::string name;
    Cell cell;
    std::string want_text;  // text after a successful scan
    std::string want_err;   // or the error
  };
  const std::vector<Case> cases = {
      {"bytes keep trailing zeros", Cell::Bytes("12.50"), "12.50", ""},
      {"integer", Cell::Int(7), "7", ""},
      {"float is exact", Cell::Double(0.5), "0.5", ""},
      {"NaN float", Cell::Double(std::nan("")), "NaN", ""},
      {"NULL", Cell::Null(), "", "null cannot be scanned into decimal"},
      {"bad text", Cell::Text("abc"), "", "invalid decimal syntax: \"abc\""},
      {"bad text with quotes", Cell::Text("a\"b"), "", "invalid decimal syntax: \"a\\\"b\""},
      {"text out of range", Cell::Text("1E99999999999"), "", "exponent out of range"},
      {"bad bytes", Cell::Bytes("x"), "", "can't convert \"x\" to decimal"},
      {"boolean", Cell::Bool(true), "", "cannot scan decimal value: true"},
      {"unsigned", Cell::Uint(5), "", "cannot scan decimal value: uint64(0x5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 1 gives the failing rows a number to find unchanged afterwards.
    Decimal d(*DecimalNumber::Parse("1"));
    Error err = ScanCell(c.cell, &d);
    // An empty want_err marks a row that must succeed; only then is want_text used.
    if (c.want_err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(d.String(), c.want_text);
    } else {
      EXPECT_EQ(err.Text(), c.want_err);
      EXPECT_EQ(d.String(), "1");  // unchanged on an error
    }
  }
}

// Value reports a refusal as an error result, while ToValue has no error return and carries the
// same error inside the value.
TEST(Decimal, WriteRefusesNaNInfinityAndNoNumber) {
  EXPECT_EQ(*Decimal(*DecimalNumber::Parse("12.50")).Value(), quelm::Value("12.50"));
  EXPECT_EQ(Decimal(DecimalNumber::NaN()).Value().error().Text(),
            "refusing to allow NaN into database");
  EXPECT_EQ(Decimal(*DecimalNumber::Parse("sNaN")).Value().error().Text(),
            "refusing to allow NaN into database");
  EXPECT_EQ(Decimal(DecimalNumber::Infinity(true)).Value().error().Text(),
            "refusing to allow infinity into database");
  EXPECT_EQ(Decimal().Value().error().Text(),
            "refusing to allow a decimal without a number into database");
  // As a statement argument the refusal travels as an invalid value.
  quelm::Value v = ToValue(Decimal());
  // Stops the test here if the kind is wrong, since the error text below is only meaningful for an
  // invalid value.
  ASSERT_EQ(v.kind(), quelm::Value::Kind::kInvalid);
  EXPECT_EQ(v.error().Text(), "refusing to allow a decimal without a number into database");

  // Without a number NullDecimal writes NULL, the default Value, where Decimal refuses. Infinity
  // is refused by both.
  EXPECT_EQ(*NullDecimal().Value(), quelm::Value());
  EXPECT_EQ(NullDecimal(DecimalNumber::Infinity(false)).Value().error().Text(),
            "refusing to allow infinity into database");
}

TEST(NullDecimal, NullAndZero) {
  // Begins with 3, so the scan of NULL has to clear a number and not merely leave the object
  // empty.
  NullDecimal d(*DecimalNumber::Parse("3"));
  ASSERT_THAT(ScanCell(Cell::Null(), &d), IsOk());
  EXPECT_FALSE(d.has_number());
  EXPECT_EQ(d.String(), "nil");
  EXPECT_TRUE(d.IsZero());
  EXPECT_EQ(ToValue(d), quelm::Value());
  ASSERT_THAT(ScanCell(Cell::Bytes("0"), &d), IsOk());
  EXPECT_FALSE(d.IsZero());  // a held 0 is not zero
  EXPECT_FALSE(IsZeroValue(d));
  EXPECT_TRUE(IsZeroValue(Decimal()));
  // A default DecimalNumber is a held 0, which counts as a value; only the absence of a number is
  // zero.
  EXPECT_FALSE(IsZeroValue(Decimal(DecimalNumber())));
}

// Decimal writes its text in quotes and NullDecimal writes it bare, but both read either form.
TEST(Decimal, Json) {
  NullDecimal n;
  EXPECT_EQ(n.MarshalJSON(), "null");
  ASSERT_THAT(n.UnmarshalJSON("3.5"), IsOk());
  EXPECT_EQ(n.MarshalJSON(), "3.5");
  ASSERT_THAT(n.UnmarshalJSON("\"12.50\""), IsOk());
  EXPECT_EQ(n.MarshalJSON(), "12.50");
  ASSERT_THAT(n.UnmarshalJSON("null"), IsOk());
  EXPECT_FALSE(n.has_number());
  // The quotes are gone from the quoted text in the message, because they are stripped before
  // parsing.
  EXPECT_EQ(n.UnmarshalJSON("\"x\"").Text(), "can't convert \"x\" to decimal");

  Decimal d;
  ASSERT_THAT(d.UnmarshalJSON("\"1.25\""), IsOk());
  EXPECT_EQ(d.MarshalJSON(), "\"1.25\"");
  ASSERT_THAT(d.UnmarshalJSON("1.25"), IsOk());
  EXPECT_EQ(d.String(), "1.25");
  // Decimal has no null case, so the word itself goes to the parser and fails as bad syntax.
  EXPECT_THAT(d.UnmarshalJSON("null"), HasErrorText("can't convert \"null\" to decimal"));

  // From here on the conversions run through Boost.JSON, which finds the tag_invoke overloads by
  // argument-dependent lookup.
  EXPECT_EQ(boost::json::serialize(boost::json::value_from(d)), "\"1.25\"");
  EXPECT_EQ(boost::json::value_to<Decimal>(boost::json::parse("\"7.70\"")).String(), "7.70");
  EXPECT_EQ(boost::json::serialize(boost::json::value_from(NullDecimal())), "null");
  // An unquoted number passes through a double here; 2.5 is exact in binary, so its text comes
  // back the same.
  EXPECT_EQ(boost::json::value_to<NullDecimal>(boost::json::parse("2.5")).String(), "2.5");
  EXPECT_FALSE(boost::json::value_to<NullDecimal>(boost::json::value(nullptr)).has_number());
  NullString s;
  EXPECT_EQ(boost::json::serialize(boost::json::value_from(s)), "null");
  EXPECT_EQ(boost::json::value_to<NullInt64>(boost::json::parse("4")), NullInt64(4));
}

// The draws 13 and 27 modulo 10 give 3 and 7, hence "3.7". Decimal ignores the request for null,
// having no such state.
TEST(Decimal, Randomize) {
  int64_t draws[] = {13, 27};
  size_t at = 0;
  // The index wraps around, so every pair of draws starts at 13 again. The final "3.7" therefore
  // also needs the null call before it to have used an even number of draws, or none.
  auto next = [&] { return draws[at++ % 2]; };
  Decimal d;
  d.Randomize(next, "decimal", true);
  EXPECT_EQ(d.String(), "3.7");
  NullDecimal n;
  n.Randomize(next, "decimal", true);
  EXPECT_FALSE(n.has_number());
  n.Randomize(next, "decimal", false);
  EXPECT_EQ(n.String(), "3.7");
}

// Reads both types through Rows::Scan, with the targets in column order and Next called first to
// reach the row.
TEST(Decimal, ScansThroughRows) {
  quelm::Rows rows(std::vector<std::string>{"price", "lat"});
  rows.AddBytes("99.90");
  rows.AddNull();
  ASSERT_TRUE(rows.Next());
  Decimal price;
  // Holds 1 beforehand, so the NULL column must actively clear it.
  NullDecimal lat(DecimalNumber::FromInt64(1));
  ASSERT_THAT(rows.Scan(&price, &lat), IsOk());
  EXPECT_EQ(price.String(), "99.90");
  EXPECT_FALSE(lat.has_number());
}

}  // namespace
}  // namespace mallsvc::orm::types
