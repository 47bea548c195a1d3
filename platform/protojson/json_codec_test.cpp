/*
 * Pins down the JSON text that messages encode to and what decoding accepts, down to the wording
 * and offset of errors. Encoding is compared with whole expected strings, many built on the text
 * of an empty message. Decoding mostly runs through tables whose rows name a message type and give
 * the expected content in protobuf text format, or the expected error. Doubles are also read back
 * after encoding to show that nothing is lost. Other tests cover run-time types, string escaping,
 * nesting depth and maps.
 */
#include "platform/protojson/json_codec.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/protojson/json_codec_testing.h"
#include "platform/protojson/testdata/sample.pb.h"
#include "testing/matchers.h"

namespace mallsvc::platform::protojson {
namespace {

using google::protobuf::Message;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;

// The baseline that other expectations extend. The optional fields level and note and the oneof
// members front and back are missing because they are unset, while an absent plain message is
// written as null.
const std::string kEmptySample =
    R"({"time_end":"0","ref":"0","caption":"","rank":0,"hasMore":false,"shade":"pale",)"
    R"("size":"small","part":null,"parts":[],"spare_part":null})";

// Shade is an open proto3 enum, so the cast can store a number for which it declares no name. The
// expected JSON then holds 77 as a bare number instead of a quoted name.
std::shared_ptr<Message> WithUndeclaredShade() {
  auto m = std::make_shared<Part>();
  m->set_shade_mark(static_cast<Shade>(77));
  return m;
}

TEST(JsonCodecGolden, EachKindOfField) {
  // Most rows change one thing against the empty message. Note the difference between absent and
  // empty: an unset part is null, while "part {}" is an object with its own zero-valued members.
  CheckGoldens({
      {"zero values, an absent message as null, an empty list", Text<Sample>(""), kEmptySample, ""},
      {"64-bit numbers as strings, in declaration order", Text<Sample>("time_end: -1 ref: 12"),
       R"({"time_end":"-1","ref":"12","caption":"","rank":0,"hasMore":false,"shade":"pale",)"
       R"("size":"small","part":null,"parts":[],"spare_part":null})",
       "080c"
       "48ffffffffffffffffff01"},
      {"optional fields set to zero are present", Text<Sample>("level: 0 note: ''"),
       R"({"time_end":"0","ref":"0","caption":"","rank":0,"level":0,"note":"","hasMore":false,)"
       R"("shade":"pale","size":"small","part":null,"parts":[],"spare_part":null})",
       "5000"
       "5a00"},
      {"enums by name", Text<Sample>("shade: deep size: huge"),
       R"({"time_end":"0","ref":"0","caption":"","rank":0,"hasMore":false,"shade":"deep",)"
       R"("size":"huge","part":null,"parts":[],"spare_part":null})",
       "280c"
       "3009"},
      {"a message and a list of one", Text<Sample>("part {} parts { name: 'x' }"),
       R"({"time_end":"0","ref":"0","caption":"","rank":0,"hasMore":false,"shade":"pale",)"
       R"("size":"small","part":{"name":"","shade_mark":"pale"},)"
       R"("parts":[{"name":"x","shade_mark":"pale"}],"spare_part":null})",
       "3a00"
       "42030a0178"},
      {"a message under its declared name", Text<Sample>("spare_part {}"),
       R"({"time_end":"0","ref":"0","caption":"","rank":0,"hasMore":false,"shade":"pale",)"
       R"("size":"small","part":null,"parts":[],"spare_part":{"name":"","shade_mark":"pale"}})",
       "6200"},
      {"oneof member", Text<Sample>("back { shade_mark: deep }"),
       WithMembers(kEmptySample, R"("back":{"name":"","shade_mark":"deep"})"), "7202100c"},
      {"undeclared enum number", WithUndeclaredShade(), R"({"name":"","shade_mark":77})", "104d"},
      {"fraction", Text<Price>("amount: 0.2"), R"({"amount":0.2})", "099a9999999999c93f"},
      {"minus one", Text<Price>("amount: -1"), R"({"amount":-1})", "09000000000000f0bf"},
  });
}

TEST(JsonCodec, DoublesTakeTheirShortestForm) {
  struct Case {
    double value;
    std::string text;
  };
  // The rows sit on the borders between notations: 1e20 is written out in full and 1e21 takes an
  // exponent, as 0.000001 does not and 1e-7 does. One third needs 16 digits to read back as the
  // same double. The three special values carry their own quotes, since JSON has no number for
  // them.
  const Case kCases[] = {
      {20, "20"},
      {0.2, "0.2"},
      {-1, "-1"},
      {0, "0"},
      {-0.0, "-0"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {std::numeric_limits<double>::infinity(), "\"Infinity\""},
      {-std::numeric_limits<double>::infinity(), "\"-Infinity\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Price p;
    p.set_amount(c.value);
    EXPECT_EQ(Json(p), R"({"amount":)" + c.text + "}");
    Price back;
    ASSERT_THAT(DecodeFirstValue(Json(p), &back), IsOk());
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back.amount()));
    } else {
      EXPECT_EQ(back.amount(), c.value);
      // The comparison above holds for 0 and -0 alike; only the sign bit shows that "-0" survived
      // the round trip.
      EXPECT_EQ(std::signbit(back.amount()), std::signbit(c.value));
    }
  }
}

TEST(JsonCodec, OneofHoldsOneMember) {
  Sample s;
  s.mutable_front()->set_name("hi");
  // Taking the mutable pointer is enough to select this member, which drops front and its name.
  // The member is then written although all its fields are at zero.
  s.mutable_back();
  EXPECT_EQ(Json(s), WithMembers(kEmptySample, R"("back":{"name":"","shade_mark":"pale"})"));
  s.clear_extra();
  EXPECT_EQ(Json(s), kEmptySample);
}

TEST(JsonCodec, EncodingOptions) {
  Part p;
  p.set_shade_mark(deep);
  EXPECT_EQ(Json(p, {.use_json_names = true}), R"({"name":"","shadeMark":"deep"})");
  Sample s;
  s.set_ref(5);
  s.set_level(0);
  // The level was set explicitly and tracks presence, so it stays although it is zero. Fields
  // without presence, such as caption and rank, are dropped at zero.
  EXPECT_EQ(Json(s, {.skip_defaults = true}), R"({"ref":"5","level":0})");
}

TEST(JsonCodec, InvalidUtf8IsAnEncodingError) {
  Sample s;
  // The byte 0xFF never occurs in UTF-8. The bad text sits in a list element, so the check has to
  // descend into sub-messages, and the error names the field by its message type.
  s.add_parts()->set_name("bad \xFF");
  EXPECT_THAT(Encode(s), HasErrorText(HasSubstr("Part.name")));
  EXPECT_THAT(CheckUtf8(s), HasErrorText(HasSubstr("Part.name")));
  s.mutable_parts(0)->set_name("fine \xE4\xB8\xAD");
  EXPECT_THAT(CheckUtf8(s), IsOk());
}

TEST(JsonCodec, TypesOfOtherPoolsAreEncodedByTheirOwnFields) {
  // Types built at run time, one pool after another: each encodes with its
  // own fields, whatever the pool before it held.
  const char* const kFiles[] = {
      R"(name: "a.proto" package: "t" syntax: "proto3"
         message_type { name: "M" field { name: "first_name" number: 1 type: TYPE_STRING
                                         label: LABEL_OPTIONAL json_name: "firstName" } })",
      R"(name: "b.proto" package: "t" syntax: "proto3"
         message_type { name: "M" field { name: "count" number: 1 type: TYPE_INT32
                                         label: LABEL_OPTIONAL json_name: "count" } })",
  };
  const char* const kWant[][2] = {{R"({"first_name":"x"})", R"({"firstName":"x"})"},
                                  {R"({"count":7})", R"({"count":7})"}};
  // Both files declare a message with the same full name, t.M, but different fields. Anything
  // remembered by type name from the first round would give wrong members in the second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kFiles[round], &file));
    // The pool lives for one round only, so descriptor addresses may be reused in the next; a
    // result remembered by address could go stale too. The factory and the message are declared
    // after the pool and so are destroyed before it, as they depend on its descriptors.
    google::protobuf::DescriptorPool pool;
    const google::protobuf::FileDescriptor* fd = pool.BuildFile(file);
    ASSERT_NE(fd, nullptr);
    google::protobuf::DynamicMessageFactory factory(&pool);
    std::unique_ptr<Message> m(factory.GetPrototype(fd->message_type(0))->New());
    const google::protobuf::FieldDescriptor* f = fd->message_type(0)->field(0);
    // These types have no generated class, so their fields can be set only through reflection.
    if (round == 0) {
      m->GetReflection()->SetString(m.get(), f, "x");
    } else {
      m->GetReflection()->SetInt32(m.get(), f, 7);
    }
    EXPECT_EQ(Json(*m), kWant[round][0]);
    EXPECT_EQ(Json(*m, {.use_json_names = true}), kWant[round][1]);
  }
}

TEST(JsonCodec, StringEscapesAtEveryOffset) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  // The zero byte is built by length because a string made from the literal "\0" would be empty.
  // The byte 0x7f passes unescaped, since JSON requires escapes only for control characters below
  // 0x20. Complete sequences of three and four bytes stay as they are.
  const Case kCases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\t", "\\t"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut sequence: each byte replaced
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // The special text at each position of a plain text longer than two words.
  for (const Case& c : kCases) {
    // The plain text around the special bytes is 20 characters in total, so the special part moves
    // from the very start to the very end. This would expose code that handles several bytes at a
    // time and misses one at some position.
    for (size_t at = 0; at <= 20; ++at) {
      SCOPED_TRACE(Hex(c.raw) + " at " + std::to_string(at));
      const std::string before(at, 'a'), after(20 - at, 'b');
      // Starting with a character in the output shows that the function appends instead of
      // replacing.
      std::string out = "x";
      AppendJsonString(&out, before + c.raw + after);
      EXPECT_EQ(out, "x\"" + before + c.escaped + after + "\"");
    }
  }
  std::string out;
  AppendJsonString(&out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(JsonCodec, EnumTextFallsBackToTheNumber) {
  EXPECT_EQ(EnumText(*Sample_Size_descriptor(), 9), "huge");
  // Neither 7 nor -3 is declared, so the digits are returned, with the sign for a negative number.
  EXPECT_EQ(EnumText(*Shade_descriptor(), 7), "7");
  EXPECT_EQ(EnumText(*Shade_descriptor(), -3), "-3");
}

// A JSON text, the message type it is decoded into, and the expected result
// in text format (or an error).
struct DecodeCase {
  std::string json;
  // Serves only as a prototype: New() makes an empty message of the same type, so rows can share
  // one instance.
  std::shared_ptr<Message> type;
  std::string expected;  // text format; the error's text when !ok
  bool ok = true;
};

// Decodes each row into a new message. A failing row stops at its error text; a good row is
// compared with a second message parsed from the expected text format, so the expectation does not
// depend on the JSON code.
void CheckDecoding(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::unique_ptr<Message> got(c.type->New());
    got->GetReflection()->MutableUnknownFields(got.get());  // make sure Clear() runs
    Error err = DecodeFirstValue(c.json, got.get());
    if (!c.ok) {
      EXPECT_THAT(err, HasErrorText(c.expected)) << got->ShortDebugString();
      continue;
    }
    ASSERT_THAT(err, IsOk());
    std::unique_ptr<Message> want(c.type->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.expected, want.get()));
    // Equals takes presence into account, so an optional field set to zero differs from an unset
    // one.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*got, *want))
        << got->ShortDebugString();
  }
}

TEST(JsonCodecDecode, ValuesAndTheirKinds) {
  const auto sample = std::make_shared<Sample>();
  const auto price = std::make_shared<Price>();
  // Integers may be written with a fraction or exponent if the value is whole: 12.0, 1.2e1 and
  // 1200e-2 are all 12, and 1.5 is refused. The offsets follow a pattern: a value of the wrong
  // kind is reported where it starts (true at 7), while one of the right kind with bad content is
  // reported just past its end (1.5 starts at 7 and ends before 10). For doubles, 1e-400 becomes
  // zero but 1e400 is an error.
  CheckDecoding({
      {"{}", sample, ""},
      {"  {\"ref\":12}", sample, "ref: 12"},
      {"{\"ref\":\"12\"}", sample, "ref: 12"},
      {"{\"ref\":12.0}", sample, "ref: 12"},
      {"{\"ref\":1.2e1}", sample, "ref: 12"},
      {"{\"ref\":1200e-2}", sample, "ref: 12"},
      {"{\"ref\":\"-0\"}", sample, ""},
      {"{\"ref\":9223372036854775807}", sample, "ref: 9223372036854775807"},
      {"{\"ref\":-9223372036854775808}", sample, "ref: -9223372036854775808"},
      {"{\"ref\":9223372036854775808}", sample, "invalid value for int64 field ref at offset 26",
       false},
      {"{\"ref\":1e400}", sample, "invalid value for int64 field ref at offset 12", false},
      {"{\"ref\":1.5}", sample, "invalid value for int64 field ref at offset 10", false},
      {"{\"ref\":\"abc\"}", sample, "invalid value for int64 field ref at offset 12", false},
      {"{\"ref\":\" 12\"}", sample, "invalid value for int64 field ref at offset 12", false},
      {"{\"ref\":\"12 \"}", sample, "invalid value for int64 field ref at offset 12", false},
      {"{\"ref\":\"\"}", sample, "invalid value for int64 field ref at offset 9", false},
      {"{\"ref\":true}", sample, "invalid value for int64 field ref at offset 7", false},
      {"{\"ref\":[12]}", sample, "invalid value for int64 field ref at offset 7", false},
      {"{\"ref\":null}", sample, ""},
      {"{\"caption\":\"blue\"}", sample, "caption: 'blue'"},
      {"{\"caption\":\"\\u4e2d\"}", sample, "caption: '\\344\\270\\255'"},
      {"{\"caption\":5}", sample, "invalid value for string field caption at offset 11", false},
      {"{\"caption\":\"\\ud800\"}", sample, "lone surrogate in \\u escape at offset 18", false},
      {"{\"caption\":\"\xC3\"}", sample, "invalid UTF-8 in string at offset 12", false},
      {"{\"rank\":2147483647}", sample, "rank: 2147483647"},
      {"{\"rank\":-2147483648}", sample, "rank: -2147483648"},
      {"{\"rank\":2147483648}", sample, "invalid value for int32 field rank at offset 18", false},
      {"{\"rank\":\"1e1\"}", sample, "rank: 10"},
      {"{\"amount\":\"-Infinity\"}", price, "amount: -inf"},
      {"{\"amount\":\"2.5\"}", price, "amount: 2.5"},
      {"{\"amount\":1e-400}", price, ""},
      {"{\"amount\":1e400}", price, "invalid value for double field amount at offset 15", false},
      {"{\"amount\":\"nan\"}", price, "invalid value for double field amount at offset 15", false},
      {"{\"hasMore\":true}", sample, "hasMore: true"},
      {"{\"hasMore\":\"true\"}", sample, "invalid value for bool field hasMore at offset 11",
       false},
      {"{\"hasMore\":1}", sample, "invalid value for bool field hasMore at offset 11", false},
  });
}

// Kept out of the table because the message comparison there treats two NaN values as different.
TEST(JsonCodecDecode, NaNFromItsName) {
  Price p;
  ASSERT_THAT(DecodeFirstValue("{\"amount\":\"NaN\"}", &p), IsOk());
  EXPECT_TRUE(std::isnan(p.amount()));
}

TEST(JsonCodecDecode, EnumsByNameOrNumber) {
  const auto sample = std::make_shared<Sample>();
  const auto part = std::make_shared<Part>();
  // Names are case-sensitive, and digits inside a string are looked up as a name, so "9" fails
  // where 9 works. A number must also fit 32 bits.
  CheckDecoding({
      {"{\"size\":\"huge\",\"shade\":\"deep\"}", sample, "size: huge shade: deep"},
      {"{\"size\":9,\"shade\":12}", sample, "size: huge shade: deep"},
      {"{\"size\":\"HUGE\"}", sample, "invalid value for enum field size at offset 14", false},
      {"{\"size\":\"9\"}", sample, "invalid value for enum field size at offset 11", false},
      {"{\"size\":2147483648}", sample, "invalid value for enum field size at offset 18", false},
      {"{\"size\":true}", sample, "invalid value for enum field size at offset 8", false},
      {"{\"shadeMark\":\"dark\"}", part, "shade_mark: dark"},
  });
  // An undeclared number is kept as it is.
  Part p;
  // The declared name is accepted as key besides the JSON name shadeMark, used in the table above.
  ASSERT_THAT(DecodeFirstValue("{\"shade_mark\":7}", &p), IsOk());
  EXPECT_EQ(p.shade_mark(), 7);
  EXPECT_EQ(Json(p), "{\"name\":\"\",\"shade_mark\":7}");
}

TEST(JsonCodecDecode, MembersAndObjects) {
  const auto sample = std::make_shared<Sample>();
  // Skipped members must still be well-formed. Duplicates are found per field and not per
  // spelling, and the error gives the declared name with the offset of the second value: 15 in the
  // first such row. A null counts as giving the field, so null followed by a value is a duplicate,
  // but it does not occupy a oneof. A null is fine for a message field yet not as a list element.
  CheckDecoding({
      // Unknown members are skipped whatever they hold.
      {"{\"x\":{\"a\":[1,{\"b\":null}]},\"ref\":3,\"y\":[[]],\"z\":\"s\"}", sample, "ref: 3"},
      {"{\"x\":{\"a\":[1,}}", sample, "invalid character at offset 13", false},
      {"{\"x\":\"\xFF\"}", sample, "invalid UTF-8 in string at offset 6", false},
      // Only the first value is read.
      {"{} trailing", sample, ""},
      {"{\"ref\":1} {\"ref\":2}", sample, "ref: 1"},
      {"{}}", sample, ""},
      // A field given twice, also under its other name or with null first.
      {"{\"ref\":1,\"ref\":2}", sample, "duplicate field \"ref\" at offset 15", false},
      {"{\"ref\":null,\"ref\":2}", sample, "duplicate field \"ref\" at offset 18", false},
      {"{\"sparePart\":{\"name\":\"x\"}}", sample, "spare_part { name: 'x' }"},
      {"{\"spare_part\":{\"name\":\"x\"}}", sample, "spare_part { name: 'x' }"},
      {"{\"sparePart\":{},\"spare_part\":{}}", sample,
       "duplicate field \"spare_part\" at offset 29", false},
      // Two members of one oneof; a null member does not count.
      {"{\"front\":{},\"back\":{}}", sample, "oneof extra is already set at offset 19", false},
      {"{\"front\":null,\"back\":{}}", sample, "back {}"},
      {"{\"level\":0,\"note\":\"\"}", sample, "level: 0 note: ''"},
      {"{\"parts\":[{\"name\":\"1\"},{\"name\":\"2\"}]}", sample,
       "parts { name: '1' } parts { name: '2' }"},
      {"{\"parts\":[null]}", sample, "expected an object at offset 10", false},
      {"{\"parts\":{}}", sample, "expected an array at offset 9", false},
      {"{\"part\":[]}", sample, "expected an object at offset 8", false},
      {"{\"part\":null}", sample, ""},
      // Not an object, or nothing at all.
      {"", sample, "no JSON value", false},
      {"   ", sample, "no JSON value", false},
      {"[]", sample, "expected an object at offset 0", false},
      {"\"x\"", sample, "expected an object at offset 0", false},
      {"null", sample, "expected an object at offset 0", false},
      {"{\"ref\":1", sample, "unexpected end of input, expected ',' at offset 8", false},
      {"{\"ref\" 1}", sample, "expected ':' at offset 7", false},
  });
}

TEST(JsonCodecDecode, NestingIsBoundedAlsoInSkippedMembers) {
  auto nested = [](int depth) {
    // The ref member after the nested arrays shows that reading resumes at the right place once
    // the skipped value ends.
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"ref\":4}";
  };
  Sample s;
  // The enclosing object uses one level itself, so one array fewer than the limit is the deepest
  // text that passes; the next call adds one more and fails.
  ASSERT_THAT(DecodeFirstValue(nested(kDefaultMaxDepth - 1), &s), IsOk());
  EXPECT_EQ(s.ref(), 4);
  EXPECT_THAT(DecodeFirstValue(nested(kDefaultMaxDepth), &s),
              HasErrorText(HasSubstr("nesting too deep")));
  // With millions of levels, the depth must be checked on the way down, since recursion to the
  // bottom could exhaust the stack.
  EXPECT_THAT(DecodeFirstValue(nested(5'000'000), &s), HasErrorText(HasSubstr("nesting too deep")));
}

TEST(JsonCodecDecode, ClearsTheMessageFirst) {
  Sample s;
  s.set_ref(9);
  s.set_caption("blue");
  // The caption is not in the JSON, so finding it empty afterwards proves that the old content was
  // cleared and not merged.
  ASSERT_THAT(DecodeFirstValue("{\"ref\":1}", &s), IsOk());
  EXPECT_EQ(s.ref(), 1);
  EXPECT_EQ(s.caption(), "");
}

TEST(JsonCodec, MapsAreObjectsInKeyOrder) {
  // Well-known types get no special form: a Struct is a plain map message.
  google::protobuf::Struct s;
  // The keys arrive as b, a, c and are expected back as a, b, c. Protobuf maps promise no
  // iteration order, so a fixed text needs sorted keys. The entry c has no oneof member set and is
  // written as an empty object.
  ASSERT_THAT(DecodeFirstValue(
                  R"({"fields":{"b":{"number_value":2},"a":{"string_value":"x"},"c":{}}})", &s),
              IsOk());
  ASSERT_EQ(s.fields().size(), 3u);
  EXPECT_EQ(Json(s), R"({"fields":{"a":{"string_value":"x"},"b":{"number_value":2},"c":{}}})");
  // As with fields, the error points at the second value, here offset 22, and not at the repeated
  // key.
  EXPECT_THAT(DecodeFirstValue(R"({"fields":{"a":{},"a":{}}})", &s),
              HasErrorText("duplicate map key \"a\" at offset 22"));
  // A null is refused as the value of a map entry, just as in a list.
  EXPECT_THAT(DecodeFirstValue(R"({"fields":{"a":null}})", &s),
              HasErrorText("expected an object at offset 15"));
  EXPECT_THAT(DecodeFirstValue(R"({"fields":[]})", &s),
              HasErrorText("expected an object at offset 10"));
}

}  // namespace
}  // namespace mallsvc::platform::protojson
