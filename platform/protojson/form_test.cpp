#include "platform/protojson/form.h"

#include <gtest/gtest.h>

#include <string>

#include "mall/server/rpc_mall/mall.pb.h"
#include "testing/matchers.h"

namespace mallsvc::platform::protojson {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

TEST(FormPairs, SplitsAndUnescapes) {
  FormValues v;
  ASSERT_THAT(ParseFormPairs("a=1&&b=x+y%21&c&=d&e=%E4%B8%AD&f=a=b", &v), IsOk());
  const FormValues want = {{"a", "1"}, {"b", "x y!"},         {"c", ""},
                           {"", "d"},  {"e", "\xE4\xB8\xAD"}, {"f", "a=b"}};
  EXPECT_EQ(v, want);
}

TEST(FormPairs, BadEscapesAreErrors) {
  for (const char* text : {"a=%zz", "a=%4", "a=%", "%g1=1"}) {
    SCOPED_TRACE(text);
    FormValues v;
    EXPECT_THAT(ParseFormPairs(text, &v), HasErrorText(StartsWith("invalid URL escape \"%")));
  }
}

TEST(FormDecode, FillsRequestsByJsonName) {
  struct Case {
    std::string form;
    int64_t cid;
    std::string shop_tab;
    bool ok = true;
  };
  const Case kCases[] = {
      {"CID=12&shopTab=chip", 12, "chip"},
      {"cid=12&SHOPTAB=x&unknown=1&shop_tab=ignored", 12, "x"},
      {"cid=1&cid=2&Cid=3", 3, ""},
      {"cid=%2B7", 7, ""},
      {"cid=+7", 0, "", false},  // "+" is a blank
      {"cid=-9223372036854775808", INT64_MIN, ""},
      {"cid=5&cid=", 0, ""},
      {"", 0, ""},
      {"cid=abc", 0, "", false},
      {"cid=1.5", 0, "", false},
      {"cid= 1", 0, "", false},
      {"cid=0x10", 0, "", false},
      {"cid=9223372036854775808", 0, "", false},
      {"shopTab=%FF", 0, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.form);
    FormValues v;
    ASSERT_THAT(ParseFormPairs(c.form, &v), IsOk());
    GetBuyingRequest req;
    req.set_shoptab("stale");
    Error err = DecodeForm(v, &req);
    ASSERT_EQ(bool(err), !c.ok) << err.Text();
    if (!c.ok) continue;
    EXPECT_EQ(req.cid(), c.cid);
    EXPECT_EQ(req.shoptab(), c.shop_tab);
  }
}

TEST(FormDecode, EnumsTakeNumbersOnly) {
  GetListRequest req;
  FormValues v = {{"tabtype", "9"}, {"scene", "1"}, {"type", "77"}};
  ASSERT_THAT(DecodeForm(v, &req), IsOk());
  EXPECT_EQ(req.tabtype(), TabMessage::chip);
  EXPECT_EQ(req.scene(), giftPanel);
  EXPECT_EQ(req.type(), 77);
  for (const char* bad : {"chip", "2147483648", "-2147483649"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(
        DecodeForm({{"tabType", bad}}, &req),
        HasErrorText("form value \"" + std::string(bad) +
                     "\" for key \"tabType\" (field tabType): not a 32-bit decimal number"));
  }
  ASSERT_THAT(DecodeForm({{"tabType", "-2147483648"}}, &req), IsOk());
  EXPECT_EQ(req.tabtype(), INT32_MIN);
}

TEST(FormDecode, MessageFieldsCannotTakeValues) {
  GetBuyingReply reply;
  EXPECT_THAT(DecodeForm({{"data", "x"}}, &reply),
              HasErrorText("form value \"x\" for key \"data\" (field data): a message field "
                           "cannot take a form value"));
}

}  // namespace
}  // namespace mallsvc::platform::protojson
