/*
 * Checks the path from a record to a form POST in its steps, without sending anything. The encoder
 * must give pairs in schema order with unescaped texts; sorting and escaping are then tested on
 * hand-written pairs, and parsing a body must give its pairs back. The last test runs both steps
 * together through FormPostRequest, with the same record type as the encoder test.
 */
#include "platform/http_post.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "testing/matchers.h"

namespace mallsvc::platform {
namespace {

using testenv::IsOk;

// With an int8_t base the value must be written as the number 3, not as a character.
enum class Channel : int8_t { kWeb = 3 };

struct Everything {
  bool flag = false;
  // int8_t and uint8_t are character types in C++, so these two fields show that they too are
  // written as numbers.
  int8_t tiny = 0;
  uint8_t byte = 0;
  int32_t small = 0;
  int64_t big = 0;
  uint64_t huge = 0;
  float ratio = 0;
  double amount = 0;
  std::string text;
  std::optional<int32_t> maybe;
  std::optional<std::string> note;
  Channel channel = Channel::kWeb;
  std::string not_in_form = "secret";  // no entry: never written

  // Both `want` lists of the encoder test follow this order, so an entry added or moved here
  // changes them; an added one also changes the body expected of FormPostRequest.
  static constexpr std::tuple kSchema{
      FormField("flag", &Everything::flag),   FormField("tiny", &Everything::tiny),
      FormField("byte", &Everything::byte),   FormField("small", &Everything::small),
      FormField("big", &Everything::big),     FormField("huge", &Everything::huge),
      FormField("ratio", &Everything::ratio), FormField("amount", &Everything::amount),
      FormField("text", &Everything::text),   FormField("maybe", &Everything::maybe),
      FormField("note", &Everything::note),   FormField("channel", &Everything::channel)};
};

TEST(SchemaEncoder, OneValuePerFieldInSchemaOrder) {
  struct Case {
    std::string name;
    Everything record;
    httpd::FormValues want;
  };
  Everything zero;
  Everything full;
  full.flag = true;
  full.tiny = -128;
  full.byte = 255;
  full.small = -7;
  full.big = std::numeric_limits<int64_t>::min();
  full.huge = std::numeric_limits<uint64_t>::max();
  // Must give "0.1": widened to double first, the value would print as 0.10000000149011612.
  full.ratio = 0.1f;
  // Large enough that common formatting switches to an exponent; the form needs all 22 digits.
  full.amount = 1e21;
  full.text = "a b&c=é";
  // A set optional holding 0 gives "0", an empty one "". For `note` below, set to "", the two
  // cases look the same in the form.
  full.maybe = 0;
  full.note = "";
  const Case cases[] = {
      {"zero values",
       zero,
       {{"flag", "false"},
        {"tiny", "0"},
        {"byte", "0"},
        {"small", "0"},
        {"big", "0"},
        {"huge", "0"},
        {"ratio", "0"},
        {"amount", "0"},
        {"text", ""},
        {"maybe", ""},
        {"note", ""},
        {"channel", "3"}}},
      {"extremes and set optionals",
       full,
       {{"flag", "true"},
        {"tiny", "-128"},
        {"byte", "255"},
        {"small", "-7"},
        {"big", "-9223372036854775808"},
        {"huge", "18446744073709551615"},
        {"ratio", "0.1"},
        {"amount", "1000000000000000000000"},
        {"text", "a b&c=é"},
        {"maybe", "0"},
        {"note", ""},
        {"channel", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kSchemaEncoder.Encode(c.record), c.want);
  }
}

TEST(EncodeForm, SortsByKeyAndEscapes) {
  struct Case {
    httpd::FormValues values;
    std::string want;
  };
  // Keys compare as unsigned bytes, so "é" (first byte 0xC3) follows "k" (0x6B). A space becomes
  // "+" and a real plus "%2B", which keeps them apart.
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"uid", "7"}, {"orderId", "a b"}}, "orderId=a+b&uid=7"},
      {{{"b", "2"}, {"a", "x"}, {"b", "1"}}, "a=x&b=2&b=1"},  // same key: given order
      {{{"k&=", "v+%/\n"}, {"é", "中"}}, "k%26%3D=v%2B%25%2F%0A&%C3%A9=%E4%B8%AD"},
      {{{"Z", "1"}, {"a", "2"}}, "Z=1&a=2"},  // byte order: capitals first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeForm(c.values), c.want);
  }
}

TEST(EncodeForm, ReadsBackAsTheSamePairs) {
  // The length 5 is needed because the text starts with a NUL, where a plain C string would end.
  // The keys are already sorted, since EncodeForm would otherwise change the order and the
  // comparison would fail.
  const httpd::FormValues values = {{"a", "x y+z"}, {"b", std::string("\0\xff&=%", 5)}};
  httpd::FormValues back;
  ASSERT_THAT(httpd::ParseQuery(EncodeForm(values), back), IsOk());
  EXPECT_EQ(back, values);
}

TEST(FormPostRequest, PostsTheEncodedRecord) {
  Everything e;
  e.text = "A-1 b";
  util::http_util::HttpRequest req = FormPostRequest("http://127.0.0.1:9/refund", e);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "http://127.0.0.1:9/refund");
  const util::http_util::Headers want_headers = {
      {"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(req.headers, want_headers);
  // Sorted by key, so "amount" leads although "flag" is first in the schema.
  EXPECT_EQ(req.body,
            "amount=0&big=0&byte=0&channel=3&flag=false&huge=0&maybe=&note=&ratio=0&small=0&"
            "text=A-1+b&tiny=0");
}

}  // namespace
}  // namespace mallsvc::platform
