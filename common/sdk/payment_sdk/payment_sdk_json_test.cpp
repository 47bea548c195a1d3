// The JSON form of the payment contract's messages through our codec.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sdk/payment_sdk/payment_sdk.pb.h"
#include "platform/protojson/json_codec.h"
#include "testing/matchers.h"

namespace mallsvc::common::sdk::payment_sdk {
namespace {

using google::protobuf::Message;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;

// The binary form with map entries in key order, to compare messages.
std::string Bytes(const Message& m) {
  // Deterministic mode sorts map entries by key; without it two equal `OpDetail` messages could
  // yield different bytes, because a protobuf map has no fixed iteration order.
  std::string out;
  google::protobuf::io::StringOutputStream sink(&out);
  google::protobuf::io::CodedOutputStream coded(&sink);
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  // Gives the unused tail of the stream's buffer back to the sink, which cuts `out` to the length
  // really written. It has to run before `out` is returned, since the sink grows the string ahead
  // of the data.
  coded.Trim();
  return out;
}

// A message in text form and its JSON text.
struct Golden {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop tells which row it came from.
  std::string name;
  // Held by base pointer so that one table can mix message types; the concrete type comes back
  // through `New()` in the loop.
  std::shared_ptr<Message> msg;
  std::string json;
};

// Builds one row from protobuf text form. A text that doesn't parse is reported with EXPECT, which
// doesn't stop the test, so the other rows are still built and checked. An empty text gives a
// message with all fields at their defaults.
template <typename M>
Golden Make(std::string name, const std::string& text, std::string json) {
  auto m = std::make_shared<M>();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, m.get())) << text;
  return {std::move(name), std::move(m), std::move(json)};
}

// Takes each row both ways: the message must encode to exactly the golden text, and the golden
// text must decode to the same message. The texts are compared as strings, so field order, spacing
// and the writing of default values are part of what is pinned.
TEST(PaymentJson, GoldenMessagesReadBackToTheSameBytes) {
  // The rows fix these rules: 64-bit integers are quoted, as 9007199254740993 is 2^53 + 1 and a
  // double can't hold it; zero values are written out, absent messages as null and empty lists as
  // []; an enum number without a name stays a bare number, such as 7 or 9. Time fractions take
  // three, six or nine digits: 123000000 nanos give .123, 1000 nanos give .000001. Seconds -1 with
  // 1000 nanos is 23:59:59.000001 on the last day of 1969, since nanos count forward.
  const std::vector<Golden> kGoldens = {
      Make<HistoryEntry>(
          "int64 beyond 2^53, enums, a timestamp",
          R"(createdAt { seconds: 1714521600 nanos: 123000000 } accountType: family_diamond
             op: return trxType: "gift" trxID: 9007199254740993 balanceChange: "-0.000000000000000000000000001"
             balance: "123456789012345678901234567890" subject: "s" opText: "t")",
          R"({"createdAt":"2024-05-01T00:00:00.123Z","accountType":"family_diamond",)"
          R"("op":"return","trxType":"gift","trxID":"9007199254740993",)"
          R"("balanceChange":"-0.000000000000000000000000001",)"
          R"("balance":"123456789012345678901234567890","subject":"s","opText":"t"})"),
      Make<HistoryEntry>("zero values and an absent time", "",
                         R"({"createdAt":null,"accountType":"AccountType_undefined",)"
                         R"("op":"OpType_undefined","trxType":"","trxID":"0",)"
                         R"("balanceChange":"","balance":"","subject":"","opText":""})"),
      Make<AppFamilyHistoryGetRequest>("nested enum at zero", "",
                                       R"({"type":"income","page":null})"),
      Make<AppFamilyHistoryGetRequest>(
          "nested enum and page",
          "type: my_contribution page { "
          "pageSize: 20 page: 2 }",
          R"({"type":"my_contribution","page":{"pageSize":20,"page":2}})"),
      Make<OpDetail>("packed ids and the map in key order",
                     R"(scenario: "room" roomIDs: 1 roomIDs: -2 commodityIDs: 9007199254740993
                        extra { key: "z" value: "y" } extra { key: "a" value: "b" })",
                     R"({"scenario":"room","roomIDs":["1","-2"],"userIDs":[],)"
                     R"("commodityIDs":["9007199254740993"],"extra":{"a":"b","z":"y"}})"),
      Make<AdminAccountHistoryGetRequest>(
          "times with and without a fraction",
          R"(userID: -9223372036854775808 type: gold_normal timeBegin { seconds: -1 nanos: 1000 }
             timeEnd { seconds: 253402300799 nanos: 999999999 } operation: expire subject: "x")",
          R"({"userID":"-9223372036854775808","type":"gold_normal","page":null,)"
          R"("timeBegin":"1969-12-31T23:59:59.000001Z","timeEnd":"9999-12-31T23:59:59.999999999Z",)"
          R"("operation":"expire","subject":"x"})"),
      Make<InternalTransferReply>(
          "repeated messages under a singular name",
          R"(debit { userID: 1 result { trxID: 2 } } credit { userID: 3 } credit { })",
          R"({"debit":{"userID":"1","result":[{"createdAt":null,"accountType":"AccountType_undefined",)"
          R"("op":"OpType_undefined","trxType":"","trxID":"2","balanceChange":"","balance":"",)"
          R"("subject":"","opText":""}]},)"
          R"("credit":[{"userID":"3","result":null},{"userID":"0","result":null}]})"),
      Make<AccountGetReply>("enum lists and an undeclared number",
                            R"(availableGroups: normal_personal availableGroups: 7
             nextExpiry { seconds: 951782400 } totalExpiringBalance: "0")",
                            R"({"accounts":[],"availableGroups":["normal_personal",7],)"
                            R"("nextExpiry":"2000-02-29T00:00:00Z","totalExpiringBalance":"0"})"),
      Make<AccountEntry>("undeclared account type", "userID: 1 type: 9",
                         R"({"userID":"1","type":9,"balance":"","nextExpiry":null,)"
                         R"("expiringBalance":""})"),
      Make<InternalBulkReturnRequest>(
          "nested message list and an absent config",
          R"(returns { userID: 1 newOperation: back returningRatio: "0.5" overwriteExpiry: 86400 })",
          R"({"returns":[{"userID":"1","previousTrxType":"","previousTrxID":"0","newTrxType":"",)"
          R"("newTrxID":"0","newOperation":"back","opDetail":null,"subject":"",)"
          R"("returningRatio":"0.5","prevUserID":"0","overwriteExpiry":"86400",)"
          R"("returningAmount":""}],"config":null})"),
      Make<ReturnConfig>("pairs of account types",
                         "returningAccountTypes { from: gold_normal to: gold_reward } "
                         "returningAccountTypes { }",
                         R"({"returningAccountTypes":[{"from":"gold_normal","to":"gold_reward"},)"
                         R"({"from":"AccountType_undefined","to":"AccountType_undefined"}]})"),
      Make<AppAccountGetReply>(
          "conversion pairs and the one bool",
          R"(conversionRateGoldToFamilyDiamond { type: "r" from: "10" to: "1" } familyEnabled: true)",
          R"({"accounts":[],"optionsGoldToFamilyDiamond":[],"optionsFamilyDiamondToGold":[],)"
          R"("conversionRateGoldToFamilyDiamond":{"type":"r","from":"10","to":"1"},)"
          R"("conversionRateFamilyDiamondToGold":null,"familyEnabled":true})"),
      Make<AppFamilyContributeReply>("no fields", "", "{}"),
  };
  for (const auto& g : kGoldens) {
    SCOPED_TRACE(g.name);
    // Encoding goes through the base class reference, so the codec has to find the fields by
    // reflection and not by a compile-time type.
    Result<std::string> json = platform::protojson::Encode(*g.msg);
    // ASSERT and not EXPECT, because the next line dereferences the result, which holds no text
    // after an error.
    ASSERT_THAT(json, IsOk());
    EXPECT_EQ(*json, g.json);
    // `New()` makes an empty message of the row's concrete type and passes ownership to the
    // caller, hence the unique_ptr.
    std::unique_ptr<Message> back(g.msg->New());
    // Decodes the golden text and not the encoder's output, so a mistake made alike in both
    // directions can't cancel itself out.
    ASSERT_THAT(platform::protojson::DecodeFirstValue(g.json, back.get()), IsOk());
    // Comparing bytes also catches a null that was read as a present but empty message: that would
    // add a tag and a zero length, while an absent field adds nothing.
    EXPECT_EQ(Bytes(*back), Bytes(*g.msg)) << back->ShortDebugString();
  }
}

// Covers input forms that the encoder doesn't write itself but the decoder has to take: a bare
// 64-bit number, an enum given by number, and a time with a zone offset.
TEST(PaymentJson, ReadsOffsetsNumbersAndDeclaredNames) {
  InternalCreditAccountRequest req;
  ASSERT_THAT(platform::protojson::DecodeFirstValue(
                  R"({"userID":9007199254740993,"type":3,"operation":"return",)"
                  R"("historyRecordTime":"2024-05-01T08:00:00.5+08:00","ownerID":"12"})",
                  &req),
              IsOk());
  // The bare number must not pass through a double on its way in, which would round it to
  // 9007199254740992.
  EXPECT_EQ(req.userid(), 9007199254740993);
  EXPECT_EQ(req.type(), gold_game);
  // The JSON word is the declared name "return"; the generated C++ constant carries an underscore
  // because `return` is a keyword.
  EXPECT_EQ(req.operation(), return_);
  // 08:00:00.5 at +08:00 is midnight UTC on 2024-05-01, second 1714521600, and the half second
  // lands in nanos as 500,000,000.
  EXPECT_EQ(req.historyrecordtime().seconds(), 1714521600);
  EXPECT_EQ(req.historyrecordtime().nanos(), 500'000'000);
  EXPECT_EQ(req.ownerid(), 12);
}

// Names must match a declared enum value whole and within the field's own enum. Near misses such
// as "returned", the C++ spelling "return_", a prefixed nested name and a value of another enum
// are all refused, and one bad element refuses a whole list.
TEST(PaymentJson, RefusesUnknownEnumNamesAndBadTimes) {
  struct Case {
    std::string name;
    std::shared_ptr<Message> msg;
    std::string json;
    // Matched as a substring, so the codec may put more text around it without breaking the row.
    std::string error;
  };
  // The last three rows concern Timestamp: a text needs a zone, a plain number of seconds isn't
  // accepted, and year 0000 lies before the type's first year, 0001.
  const std::vector<Case> kCases = {
      {"top-level enum", std::make_shared<HistoryEntry>(), R"({"op":"returned"})",
       "invalid value for enum field op"},
      {"enum by constant name", std::make_shared<HistoryEntry>(), R"({"op":"return_"})",
       "invalid value for enum field op"},
      {"nested enum", std::make_shared<AppFamilyHistoryGetRequest>(), R"({"type":"outcome"})",
       "invalid value for enum field type"},
      {"nested enum by its full name", std::make_shared<AppFamilyHistoryGetRequest>(),
       R"({"type":"AppFamilyHistoryGetRequest_Type_income"})", "invalid value for enum field type"},
      {"enum list", std::make_shared<AdminAccountGetRequest>(),
       R"({"types":["gold_normal","gold"]})", "invalid value for enum field types"},
      {"enum of another type", std::make_shared<AccountGetRequest>(), R"({"group":"gold_normal"})",
       "invalid value for enum field group"},
      {"time without zone", std::make_shared<AccountEntry>(),
       R"({"nextExpiry":"2024-05-01T00:00:00"})",
       "invalid google.protobuf.Timestamp value \"2024-05-01T00:00:00\""},
      {"time as seconds", std::make_shared<AccountEntry>(), R"({"nextExpiry":1714521600})",
       "invalid value for google.protobuf.Timestamp"},
      {"time out of range", std::make_shared<HistoryEntry>(),
       R"({"createdAt":"0000-01-01T00:00:00Z"})",
       "invalid google.protobuf.Timestamp value \"0000-01-01T00:00:00Z\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The message is shared by pointer, so the decoder can write into it although the table is
    // const; its content after a refusal isn't checked.
    EXPECT_THAT(platform::protojson::DecodeFirstValue(c.json, c.msg.get()),
                HasErrorText(HasSubstr(c.error)));
  }
}

}  // namespace
}  // namespace mallsvc::common::sdk::payment_sdk
