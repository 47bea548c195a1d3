/*
 * Checks the Timestamp text form at two levels. Tables of cases first call FormatTimestamp and
 * ParseTimestamp directly; later tests go through Encode and DecodeFirstValue on whole messages.
 * The fixture builds its message type at run time in a private pool, while the last test uses the
 * generated Timestamp class. Accepted values are mostly checked in both directions, and refusals
 * by their error text.
 */
#include "platform/protojson/timestamp.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/protojson/json_codec.h"
#include "testing/matchers.h"

namespace mallsvc::platform::protojson {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;

TEST(Timestamp, FormatTakesTheFewestFractionDigitsOfThreeSixOrNine) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string text;
  };
  // The rows cover each fraction length, seconds before 1970, and both limits. 2000-02-29 exists
  // because 2000 divides by 400; 1900-03-01 is the day after February 28, since 1900 is no leap
  // year.
  const Case kCases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {63108020, 21'000'000, "1972-01-01T10:00:20.021Z"},
      {0, 10'000'000, "1970-01-01T00:00:00.010Z"},
      {0, 1'000, "1970-01-01T00:00:00.000001Z"},
      {0, 120'000, "1970-01-01T00:00:00.000120Z"},
      {0, 1, "1970-01-01T00:00:00.000000001Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-2203891200, 0, "1900-03-01T00:00:00Z"},
      {kMinTimestampSeconds, 0, "0001-01-01T00:00:00Z"},
      {kMaxTimestampSeconds, 999'999'999, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<std::string> text = FormatTimestamp(c.seconds, c.nanos);
    // A fatal check, because the next line dereferences the result.
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(*text, c.text);
    // Parsing the text back shows that no digit was lost, including for negative seconds, where
    // the nanos still count forward in time.
    Result<TimestampValue> back = ParseTimestamp(*text);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back->seconds, c.seconds);
    EXPECT_EQ(back->nanos, c.nanos);
  }
}

TEST(Timestamp, FormatRefusesValuesOutOfRange) {
  // One step beyond each limit of both arguments. INT64_MIN shows that the range test comes before
  // any date arithmetic.
  const std::pair<int64_t, int32_t> kCases[] = {
      {kMinTimestampSeconds - 1, 0},
      {kMaxTimestampSeconds + 1, 0},
      {0, -1},
      {0, 1'000'000'000},
      {INT64_MIN, 0},
  };
  for (const auto& [seconds, nanos] : kCases) {
    SCOPED_TRACE(std::to_string(seconds) + "/" + std::to_string(nanos));
    EXPECT_THAT(FormatTimestamp(seconds, nanos),
                HasErrorText("google.protobuf.Timestamp out of range: seconds " +
                             std::to_string(seconds) + ", nanos " + std::to_string(nanos)));
  }
}

TEST(Timestamp, ParseAcceptsOffsetsAndAnyFractionLength) {
  struct Case {
    std::string text;
    int64_t seconds;
    int32_t nanos;
  };
  // The first three rows name one instant: 08:00 less eight hours, and 18:30 the day before plus
  // five and a half, are both midnight UTC. ".12345678" has eight digits, so it is multiplied by
  // ten once to give 123456780. The year 0000 row is valid because its offset moves it to the
  // first allowed second.
  const Case kCases[] = {
      {"2024-05-01T08:00:00+08:00", 1714521600, 0},
      {"2024-04-30T18:30:00-05:30", 1714521600, 0},
      {"2024-05-01T00:00:00+00:00", 1714521600, 0},
      {"2024-05-01T00:00:00.5Z", 1714521600, 500'000'000},
      {"2024-05-01T00:00:00.12345678Z", 1714521600, 123'456'780},
      {"2024-05-01T00:00:00.000000001-00:00", 1714521600, 1},
      {"0000-12-31T23:00:00-01:00", kMinTimestampSeconds, 0},
      {"9999-12-31T23:59:59.999999999Z", kMaxTimestampSeconds, 999'999'999},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<TimestampValue> v = ParseTimestamp(c.text);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->seconds, c.seconds);
    EXPECT_EQ(v->nanos, c.nanos);
  }
}

TEST(Timestamp, ParseRefusesOtherFormsAndTimesOutOfRange) {
  // The rows fall into three groups: text of the wrong shape, fields that name no real date or
  // time, and instants outside the limits. In the last group, 0001-01-01T00:00:00 at +00:01 is a
  // minute too early although its written date is allowed, so the limits must apply to the UTC
  // value.
  const char* kCases[] = {
      "",
      "2024-05-01",
      "2024-05-01T00:00:00",              // no zone
      "2024-05-01 00:00:00Z",             // blank for T
      "2024-05-01t00:00:00z",             // lower case
      "2024-5-01T00:00:00Z",              // one-digit month
      "+2024-05-01T00:00:00Z",            // signed year
      "2024-05-01T00:00:00.Z",            // "." without digits
      "2024-05-01T00:00:00.1234567890Z",  // ten fraction digits
      "2024-05-01T00:00:00Z ",            // trailing blank
      "2024-05-01T00:00:00+0800",         // offset without colon
      "2024-05-01T00:00:00+24:00",        // offset hour
      "2024-05-01T00:00:00+08:60",        // offset minute
      "2023-02-29T00:00:00Z",             // no leap day
      "2024-13-01T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-05-00T00:00:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T23:60:00Z",
      "2024-05-01T23:59:60Z",  // leap second
      "0000-12-31T23:59:59Z",  // before year 1
      "0001-01-01T00:00:00+00:01",
      "9999-12-31T23:59:59-00:01",  // after year 9999
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    // The message quotes the input in full, even when it is empty.
    EXPECT_THAT(ParseTimestamp(text), HasErrorText("invalid google.protobuf.Timestamp value \"" +
                                                   std::string(text) + "\""));
  }
}

// A message with a Timestamp alone, in a list and as map values, built in a
// pool of its own.
class TimestampJson : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use prototype_ without
  // checking it.
  void SetUp() override {
    google::protobuf::FileDescriptorProto ts;
    google::protobuf::Timestamp::descriptor()->file()->CopyTo(&ts);
    // The Timestamp file goes in first because times.proto depends on it and BuildFile returns
    // null when a dependency is missing. This gives the pool its own Timestamp descriptor,
    // distinct from the generated one, so the codec must recognise the type by name.
    ASSERT_NE(pool_.BuildFile(ts), nullptr);
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(name: "times.proto" syntax: "proto3"
           dependency: "google/protobuf/timestamp.proto"
           message_type {
             name: "Times"
             field { name: "at" number: 1 label: LABEL_OPTIONAL type: TYPE_MESSAGE
                     type_name: ".google.protobuf.Timestamp" json_name: "at" }
             field { name: "list" number: 2 label: LABEL_REPEATED type: TYPE_MESSAGE
                     type_name: ".google.protobuf.Timestamp" json_name: "list" }
             field { name: "byName" number: 3 label: LABEL_REPEATED type: TYPE_MESSAGE
                     type_name: ".Times.ByNameEntry" json_name: "byName" }
             nested_type {
               name: "ByNameEntry" options { map_entry: true }
               field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
               field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE
                       type_name: ".google.protobuf.Timestamp" }
             }
           })",
        &file));
    const auto* built = pool_.BuildFile(file);
    ASSERT_NE(built, nullptr);
    // The factory owns this prototype; the fixture only borrows it.
    prototype_ = factory_.GetPrototype(built->FindMessageTypeByName("Times"));
  }

  // The caller owns the message and must destroy it before the fixture's factory goes away, which
  // the locals in the tests do.
  std::unique_ptr<google::protobuf::Message> New() {
    return std::unique_ptr<google::protobuf::Message>(prototype_->New());
  }

  // Declared before the factory so that it is destroyed after it: the factory's prototypes refer
  // to descriptors that live in this pool.
  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_;
  const google::protobuf::Message* prototype_ = nullptr;
};

TEST_F(TimestampJson, FieldsListsAndMapValuesAreRfc3339Strings) {
  auto m = New();
  // The empty list element and the entry "a" carry no seconds or nanos, so both should come out as
  // 1970-01-01T00:00:00Z. The entries are given as b, then a.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"(at { seconds: 1714521600 nanos: 5000000 }
         list { seconds: -1 } list { }
         byName { key: "b" value { seconds: 951782400 nanos: 7 } }
         byName { key: "a" })",
      m.get()));
  // Map entries are expected in key order, a before b, whatever order they were added in.
  const std::string kJson =
      R"({"at":"2024-05-01T00:00:00.005Z",)"
      R"("list":["1969-12-31T23:59:59Z","1970-01-01T00:00:00Z"],)"
      R"("byName":{"a":"1970-01-01T00:00:00Z","b":"2000-02-29T00:00:00.000000007Z"}})";
  Result<std::string> json = Encode(*m);
  ASSERT_THAT(json, IsOk());
  // An entry without a value shows the zero time.
  EXPECT_EQ(*json, kJson);
  // The second text writes the same instant at +08:00 and swaps the map keys; both texts must
  // encode to the one canonical form.
  for (const std::string& text :
       {kJson, std::string(R"({"at":"2024-05-01T08:00:00.005+08:00",)"
                           R"("list":["1969-12-31T23:59:59Z","1970-01-01T00:00:00Z"],)"
                           R"("byName":{"b":"2000-02-29T00:00:00.000000007Z",)"
                           R"("a":"1970-01-01T00:00:00Z"}})")}) {
    SCOPED_TRACE(text);
    auto back = New();
    ASSERT_THAT(DecodeFirstValue(text, back.get()), IsOk());
    // Comparing the encoded text avoids having to read dynamic fields one by one through
    // reflection.
    EXPECT_EQ(*Encode(*back), kJson);
  }

  // An absent Timestamp is null and null leaves it unset.
  auto empty = New();
  // Only the single field shows null when unset; an empty list and an empty map keep their
  // brackets.
  EXPECT_EQ(*Encode(*empty), R"({"at":null,"list":[],"byName":{}})");
  auto back = New();
  ASSERT_THAT(DecodeFirstValue(R"({"at":null})", back.get()), IsOk());
  // Field 0 is "at". Presence is tested because a Timestamp set to zero would be a different
  // result from one left unset.
  EXPECT_FALSE(back->GetReflection()->HasField(*back, back->GetDescriptor()->field(0)));
}

TEST_F(TimestampJson, RefusalsNameTheValue) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A number or an object is the wrong kind of value and gets the general message. A string
  // reaches the parser, whose message quotes it. "10000-01-01" fails on form, not range: four
  // digits are read as the year and the next character is "0" where "-" is due.
  const Case kCases[] = {
      {R"({"at":5})", "invalid value for google.protobuf.Timestamp"},
      {R"({"at":{"seconds":"5"}})", "invalid value for google.protobuf.Timestamp"},
      {R"({"list":["1970-01-01T00:00:00"]})",
       "invalid google.protobuf.Timestamp value \"1970-01-01T00:00:00\""},
      {R"({"byName":{"a":"10000-01-01T00:00:00Z"}})",
       "invalid google.protobuf.Timestamp value \"10000-01-01T00:00:00Z\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto m = New();
    // Matches a part of the message only, leaving the codec free to add context such as a
    // position.
    EXPECT_THAT(DecodeFirstValue(c.json, m.get()), HasErrorText(HasSubstr(c.error)));
  }
  // Out of range on the way out fails the encoding.
  auto m = New();
  // Text format can store a negative nanos, which no parsed timestamp could produce, so this
  // reaches the range check in FormatTimestamp.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString("list { nanos: -1 }", m.get()));
  EXPECT_THAT(Encode(*m),
              HasErrorText("google.protobuf.Timestamp out of range: seconds 0, nanos -1"));
}

TEST(TimestampJsonTopLevel, ATimestampAloneIsAString) {
  google::protobuf::Timestamp ts;
  // 730 days are 63072000 seconds; the other 36020 make 10:00:20 on 1972-01-01.
  ts.set_seconds(63108020);
  ts.set_nanos(21'000'000);
  Result<std::string> json = Encode(ts);
  ASSERT_THAT(json, IsOk());
  EXPECT_EQ(*json, R"("1972-01-01T10:00:20.021Z")");
  google::protobuf::Timestamp back;
  ASSERT_THAT(DecodeFirstValue(*json, &back), IsOk());
  EXPECT_EQ(back.seconds(), 63108020);
  EXPECT_EQ(back.nanos(), 21'000'000);
  // The object form with a seconds member is refused at the top level too, and the offset points
  // at its opening brace.
  EXPECT_THAT(DecodeFirstValue(R"({"seconds":"1"})", &back),
              HasErrorText("invalid value for google.protobuf.Timestamp at offset 0"));
}

}  // namespace
}  // namespace mallsvc::platform::protojson
