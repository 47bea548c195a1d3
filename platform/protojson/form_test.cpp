/*
 * Checks form handling in its two steps: text to pairs, then pairs to a message. The pair tests
 * compare the whole ordered list and the escape errors. The decoding tests mostly start from form
 * text, or from ready-made pairs where only the mapping matters, and compare the fields or the
 * exact error text.
 */
#include "platform/protojson/form.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/protojson/testdata/sample.pb.h"
#include "testing/matchers.h"

namespace mallsvc::platform::protojson {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

TEST(FormPairs, SplitsAndUnescapes) {
  FormValues v;
  // Covers a doubled "&" that yields no pair, a key without "=", an empty key, and a value that
  // itself contains "=".
  ASSERT_THAT(ParseFormPairs("a=1&&b=x+y%21&c&=d&e=%E4%B8%AD&f=a=b", &v), IsOk());
  const FormValues want = {{"a", "1"}, {"b", "x y!"},         {"c", ""},
                           {"", "d"},  {"e", "\xE4\xB8\xAD"}, {"f", "a=b"}};
  EXPECT_EQ(v, want);
}

TEST(FormPairs, BadEscapesAreErrors) {
  // Covers non-hex digits, an escape cut after one digit, a bare "%", and a bad escape in the key
  // instead of the value.
  for (const char* text : {"a=%zz", "a=%4", "a=%", "%g1=1"}) {
    SCOPED_TRACE(text);
    FormValues v;
    EXPECT_THAT(ParseFormPairs(text, &v), HasErrorText(StartsWith("invalid URL escape \"%")));
  }
}

TEST(FormDecode, FillsRequestsByJsonName) {
  struct Case {
    std::string form;
    int64_t ref;
    std::string caption;
    bool ok = true;
  };
  const Case kCases[] = {
      {"REF=12&caption=blue", 12, "blue"},
      // time_end's key is its JSON name, timeEnd: its declared name is no key.
      {"ref=12&CAPTION=x&unknown=1&time_end=ignored", 12, "x"},
      {"ref=1&ref=2&Ref=3", 3, ""},
      {"ref=%2B7", 7, ""},
      {"ref=+7", 0, "", false},  // "+" is a blank
      {"ref=-9223372036854775808", INT64_MIN, ""},
      {"ref=5&ref=", 0, ""},
      {"", 0, ""},
      {"ref=abc", 0, "", false},
      {"ref=1.5", 0, "", false},
      {"ref= 1", 0, "", false},
      {"ref=0x10", 0, "", false},
      {"ref=9223372036854775808", 0, "", false},
      {"caption=%FF", 0, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.form);
    FormValues v;
    // Rejected forms must still parse here: "%FF" unescapes to a single byte, which only
    // DecodeForm refuses as not UTF-8. Likewise "%2B7" becomes "+7" and is accepted, while "+7"
    // becomes a blank and 7 and is not.
    ASSERT_THAT(ParseFormPairs(c.form, &v), IsOk());
    Sample req;
    // Rows that give no caption expect an empty one, so this old value shows whether DecodeForm
    // clears the message.
    req.set_caption("stale");
    Error err = DecodeForm(v, &req);
    ASSERT_EQ(bool(err), !c.ok) << err.Text();
    if (!c.ok) continue;
    EXPECT_EQ(req.ref(), c.ref);
    EXPECT_EQ(req.caption(), c.caption);
  }
}

TEST(FormDecode, EnumsTakeNumbersOnly) {
  Sample req;
  FormValues v = {{"SIZE", "9"}, {"shade", "12"}};
  ASSERT_THAT(DecodeForm(v, &req), IsOk());
  EXPECT_EQ(req.size(), Sample::huge);
  EXPECT_EQ(req.shade(), deep);
  ASSERT_THAT(DecodeForm({{"shade", "77"}}, &req), IsOk());
  EXPECT_EQ(req.shade(), 77);
  // An enum name is refused even when declared, and the two numbers lie one beyond each end of the
  // int32 range.
  for (const char* bad : {"huge", "2147483648", "-2147483649"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(DecodeForm({{"Size", bad}}, &req),
                HasErrorText("form value \"" + std::string(bad) +
                             "\" for key \"Size\" (field size): not a 32-bit decimal number"));
  }
  ASSERT_THAT(DecodeForm({{"size", "-2147483648"}}, &req), IsOk());
  EXPECT_EQ(req.size(), INT32_MIN);
}

TEST(FormDecode, MessageFieldsCannotTakeValues) {
  Sample req;
  EXPECT_THAT(DecodeForm({{"part", "x"}}, &req),
              HasErrorText("form value \"x\" for key \"part\" (field part): a message field "
                           "cannot take a form value"));
}

}  // namespace
}  // namespace mallsvc::platform::protojson
