// The binary form of the payment contract's messages: field numbers that
// differ between like messages, packed lists, the map, gaps and open enums.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sdk/payment_sdk/payment_sdk.pb.h"

namespace mallsvc::common::sdk::payment_sdk {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Takes ints because values above 0x7F, such as 0xAC, would be narrowing errors in a braced list
// of char where char is signed. The string is built by length, so a 0x00 byte is kept like the
// others.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Parses text form into a message returned by value. A bad text is reported without ending the
// test, and the caller goes on with whatever was parsed.
template <typename M>
M FromText(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// A message in text form and the exact bytes it encodes to.
struct Vector {
  std::string name;
  // The base pointer lets rows of different message types share one table and one loop.
  std::shared_ptr<Message> msg;
  std::string bytes;
};

// The type is given explicitly at each call, because nothing in the arguments names the message.
template <typename M>
Vector Make(std::string name, const std::string& text, std::string bytes) {
  return {std::move(name), std::make_shared<M>(FromText<M>(text)), std::move(bytes)};
}

// A tag byte is the field number times 8 plus the wire type, so 0x38, 0x30 and 0x28 are fields 7,
// 6 and 5 as varints. That is how the rows show `trxID` at a different number in credit, debit and
// penalty requests; moving one would break peers that speak the old numbers.
TEST(PaymentWire, ByteVectorsBothWays) {
  // Varints hold seven bits per byte, lowest first, with the top bit set while more follow: 300 is
  // 0xAC 0x02 (44 + 2 * 128) and 500 is 0xF4 0x03 (116 + 3 * 128). Packed lists are one tag, a
  // byte count and the values, so 7 and 300 become 0x0A 0x03 0x07 0xAC 0x02. A map entry is a
  // nested message with the key as field 1 and the value as field 2. Zero scalars and enums aren't
  // written, but an empty string inside a list is, as 0x1A 0x00.
  const std::vector<Vector> kVectors = {
      Make<AdminCreditAccountRequest>("credit trxID", "trxID: 42", Bytes({0x38, 0x2A})),
      Make<InternalCreditAccountRequest>("internal credit trxID", "trxID: 42", Bytes({0x38, 0x2A})),
      Make<AdminDebitAccountRequest>("debit trxID", "trxID: 42", Bytes({0x30, 0x2A})),
      Make<InternalDebitAccountRequest>("internal debit trxID", "trxID: 42", Bytes({0x30, 0x2A})),
      Make<AdminPenalizeAccountRequest>("penalty trxID", "trxID: 42", Bytes({0x28, 0x2A})),
      Make<AdminAccountGetRequest>("user ids packed", "userIDs: 7 userIDs: 300",
                                   Bytes({0x0A, 0x03, 0x07, 0xAC, 0x02})),
      Make<AdminAccountGetRequest>("types packed", "types: gold_normal types: gold_game",
                                   Bytes({0x12, 0x02, 0x01, 0x03})),
      Make<OpDetail>("room ids packed", "roomIDs: 1 roomIDs: 2 roomIDs: 3",
                     Bytes({0x12, 0x03, 0x01, 0x02, 0x03})),
      Make<AccountGetReply>("groups packed",
                            "availableGroups: normal_personal "
                            "availableGroups: normal_family",
                            Bytes({0x12, 0x02, 0x01, 0x02})),
      Make<OpDetail>("map entry", R"(extra { key: "a" value: "b" })",
                     Bytes({0x2A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62})),
      Make<InternalTransferRequest>("transfer without credits", "debit { trxID: 1 }",
                                    Bytes({0x0A, 0x02, 0x30, 0x01})),
      Make<AppFamilyContributeReply>("empty contribute reply", "", ""),
      Make<AppFamilyAccountGetRequest>("empty family account request", "", ""),
      Make<AppAccountGetRequest>("empty account request", "", ""),
      Make<AppConvertGoldToFamilyDiamondReply>("empty gold conversion reply", "", ""),
      Make<AppConvertFamilyDiamondToGoldReply>("empty diamond conversion reply", "", ""),
      Make<AccountGetRequest>("zero group is not written", "group: AccountGroup_undefined", ""),
      Make<AppFamilyHistoryGetRequest>("zero nested enum is not written", "type: income", ""),
      Make<HistoryEntry>("return by name", "op: return", Bytes({0x18, 0x05})),
      Make<HistoryEntry>("expire is 500", "op: expire", Bytes({0x18, 0xF4, 0x03})),
      Make<AccountEntry>("timestamp", "nextExpiry { seconds: 1 nanos: 2 }",
                         Bytes({0x22, 0x04, 0x08, 0x01, 0x10, 0x02})),
      Make<H5AccountHistoryGetRequest>("trx type list keeps an empty element", R"(trxType: "")",
                                       Bytes({0x1A, 0x00})),
  };
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    // Plain serialization is enough for an exact match here: the one row with a map has a single
    // entry, so entry order can't vary.
    EXPECT_EQ(v.msg->SerializeAsString(), v.bytes);
    std::unique_ptr<Message> back(v.msg->New());
    // Also run for the rows with no bytes, since an empty input is a valid message with all fields
    // at their defaults.
    ASSERT_TRUE(back->ParseFromString(v.bytes));
    // Compares field by field, so it tells whether the bytes mean the same message and not only
    // whether they parse.
    EXPECT_TRUE(MessageDifferencer::Equals(*back, *v.msg)) << back->ShortDebugString();
  }
}

// Input that this writer wouldn't produce but a parser must accept: list elements each under their
// own tag, and the same map key twice.
TEST(PaymentWire, UnpackedListsAndRepeatedMapKeysAreRead) {
  AdminAccountGetRequest ids;
  // 0x08 is field 1 as a varint, once for 7 and once for 300, in place of the single
  // length-prefixed block under 0x0A.
  ASSERT_TRUE(ids.ParseFromString(Bytes({0x08, 0x07, 0x08, 0xAC, 0x02})));
  EXPECT_EQ(std::vector<int64_t>(ids.userids().begin(), ids.userids().end()),
            (std::vector<int64_t>{7, 300}));
  // Writing the message again gives the packed form, so unpacked input doesn't come back out byte
  // for byte.
  EXPECT_EQ(ids.SerializeAsString(), Bytes({0x0A, 0x03, 0x07, 0xAC, 0x02}));

  OpDetail rooms;
  // 0x10 is field 2 as a varint, repeated for each of the three rooms.
  ASSERT_TRUE(rooms.ParseFromString(Bytes({0x10, 0x01, 0x10, 0x02, 0x10, 0x03})));
  EXPECT_EQ(std::vector<int64_t>(rooms.roomids().begin(), rooms.roomids().end()),
            (std::vector<int64_t>{1, 2, 3}));

  // "a" -> "b", then "a" -> "c": the last occurrence wins.
  OpDetail extra;
  ASSERT_TRUE(extra.ParseFromString(Bytes({0x2A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x2A,
                                           0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x63})));
  // ASSERT stops the test before `at("a")`, which needs the key to be there.
  ASSERT_EQ(extra.extra().size(), 1u);
  EXPECT_EQ(extra.extra().at("a"), "c");
}

// The enums are open: a number without a declared name is stored in the field itself, not among
// the unknown fields, and goes out again unchanged. Code that switches on these enums must
// therefore expect values outside the declared ones.
TEST(PaymentWire, UndeclaredEnumNumbersAreKept) {
  HistoryEntry entry;
  // Field 2 gets 9 and field 3 gets 0x13, which is 19.
  ASSERT_TRUE(entry.ParseFromString(Bytes({0x10, 0x09, 0x18, 0x13})));
  EXPECT_EQ(entry.accounttype(), 9);
  EXPECT_EQ(entry.op(), 19);
  EXPECT_EQ(entry.SerializeAsString(), Bytes({0x10, 0x09, 0x18, 0x13}));
  // The text form falls back to the number where no name exists.
  EXPECT_EQ(entry.ShortDebugString(), "accountType: 9 op: 19");

  AppFamilyHistoryGetRequest req;
  // The enum nested in a message follows the same rule as the top-level ones.
  ASSERT_TRUE(req.ParseFromString(Bytes({0x08, 0x03})));
  EXPECT_EQ(req.type(), 3);
  EXPECT_EQ(req.SerializeAsString(), Bytes({0x08, 0x03}));
  EXPECT_EQ(req.ShortDebugString(), "type: 3");

  AccountGetReply groups;
  // In a packed list the undeclared 7 keeps its place after the declared 1; if it were moved to
  // the unknown fields, the list would have one element and the order would be lost.
  ASSERT_TRUE(groups.ParseFromString(Bytes({0x12, 0x02, 0x01, 0x07})));
  ASSERT_EQ(groups.availablegroups_size(), 2);
  EXPECT_EQ(groups.availablegroups(1), 7);
  EXPECT_EQ(groups.SerializeAsString(), Bytes({0x12, 0x02, 0x01, 0x07}));

  HistoryEntry named;
  named.set_op(return_);
  // The text form prints the contract's name, not the C++ constant with its underscore.
  EXPECT_EQ(named.ShortDebugString(), "op: return");
}

// Field numbers that a message skips must survive a parse and a write, so a relay doesn't drop
// what a peer sent under them.
TEST(PaymentWire, GapFieldsAreKeptAsUnknown) {
  struct Case {
    std::string name;
    std::shared_ptr<Message> msg;
    std::string bytes;
  };
  // Each row holds at least one number its message doesn't declare. In the debit row 0x38 is field
  // 7 as a varint and 0x42 is field 8 as a one-byte string; the return row uses fields 5, 6 and 7.
  const std::vector<Case> kCases = {
      // FamilyHistoryEntry leaves 2, 3 and 7 out; known fields are written first.
      {"family history entry", std::make_shared<FamilyHistoryEntry>(),
       Bytes({0x28, 0x2A, 0x10, 0x01, 0x1A, 0x01, 0x78, 0x38, 0x05})},
      {"admin history reply", std::make_shared<AdminAccountHistoryGetReply>(),
       Bytes({0x08, 0x01, 0x28, 0x07})},
      {"revert request", std::make_shared<AdminRevertTrxRequest>(), Bytes({0x38, 0x01})},
      {"debit request", std::make_shared<AdminDebitAccountRequest>(),
       Bytes({0x38, 0x01, 0x42, 0x01, 0x6B})},
      {"bulk return", std::make_shared<InternalBulkReturnRequest_BulkReturnRequest>(),
       Bytes({0x38, 0x02})},
      {"return", std::make_shared<InternalReturnRequest_ReturnRequest>(),
       Bytes({0x28, 0x01, 0x30, 0x02, 0x38, 0x03})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Parses into the row's own message, which stays writable through the shared pointer although
    // the table is const.
    ASSERT_TRUE(c.msg->ParseFromString(c.bytes));
    // Fails if the skipped numbers of a row are later declared with a matching type, because the
    // data would then land in known fields.
    EXPECT_FALSE(c.msg->GetReflection()->GetUnknownFields(*c.msg).empty());
    // Unknown fields are written after the known ones, so equal bytes are possible only because
    // the rows list their fields in that order.
    EXPECT_EQ(c.msg->SerializeAsString(), c.bytes);
  }
}

// Messages of the same shape share field numbers, so the bytes of one can be read as another. Each
// block fills one message, parses its bytes as the sibling type and compares; renumbering a field
// in just one sibling breaks this.
TEST(PaymentWire, LikeMessagesDecodeAsEachOther) {
  const auto admin_credit = FromText<AdminCreditAccountRequest>(
      R"(userID: 5 type: gold_game operation: income amount: "12.50" expiry { seconds: 9 }
         trxType: "gift" trxID: 42 trxUniqueKey: "k" opDetail { scenario: "s" } subject: "x")");
  InternalCreditAccountRequest internal_credit;
  // Checked accessor by accessor below, because a number with another meaning in the sibling could
  // still parse and only show up as a wrong value.
  ASSERT_TRUE(internal_credit.ParseFromString(admin_credit.SerializeAsString()));
  EXPECT_EQ(internal_credit.userid(), 5);
  EXPECT_EQ(internal_credit.type(), gold_game);
  EXPECT_EQ(internal_credit.operation(), income);
  EXPECT_EQ(internal_credit.amount(), "12.50");
  EXPECT_EQ(internal_credit.expiry().seconds(), 9);
  EXPECT_EQ(internal_credit.trxid(), 42);
  EXPECT_EQ(internal_credit.trxuniquekey(), "k");
  EXPECT_EQ(internal_credit.opdetail().scenario(), "s");
  EXPECT_EQ(internal_credit.subject(), "x");
  // The two fields that only the internal request has stay unset when the bytes come from the
  // admin one.
  EXPECT_FALSE(internal_credit.has_historyrecordtime());
  EXPECT_EQ(internal_credit.ownerid(), 0);
  EXPECT_EQ(internal_credit.SerializeAsString(), admin_credit.SerializeAsString());

  // Fields 11 and 12 of the internal request are unknown to the admin one.
  internal_credit.mutable_historyrecordtime()->set_seconds(3);
  // Setting both extra fields makes the reverse direction carry something the admin type doesn't
  // know.
  internal_credit.set_ownerid(8);
  AdminCreditAccountRequest admin_back;
  ASSERT_TRUE(admin_back.ParseFromString(internal_credit.SerializeAsString()));
  EXPECT_FALSE(admin_back.GetReflection()->GetUnknownFields(admin_back).empty());
  // The bytes match because 11 and 12 are the highest numbers in use, so writing unknown fields
  // last leaves them in the same place.
  EXPECT_EQ(admin_back.SerializeAsString(), internal_credit.SerializeAsString());

  const auto admin_debit = FromText<AdminDebitAccountRequest>(
      R"(userID: 5 types: gold_normal types: charm_normal operation: pay amount: "3"
         trxType: "buy" trxID: 42 opDetail { roomIDs: 1 } subject: "x")");
  H5DebitAccountRequest h5_debit;
  ASSERT_TRUE(h5_debit.ParseFromString(admin_debit.SerializeAsString()));
  // Equal debug text means equal field names as well as values; an undeclared field would print
  // under its number and differ.
  EXPECT_EQ(h5_debit.ShortDebugString(), admin_debit.ShortDebugString());
  EXPECT_FALSE(h5_debit.has_historyrecordtime());
  InternalDebitAccountRequest internal_debit;
  ASSERT_TRUE(internal_debit.ParseFromString(admin_debit.SerializeAsString()));
  EXPECT_EQ(internal_debit.ShortDebugString(), admin_debit.ShortDebugString());
  EXPECT_EQ(internal_debit.ownerid(), 0);

  const auto credit_reply =
      FromText<InternalCreditAccountReply>(R"(userID: 5 result { trxID: 1 opText: "t" })");
  InternalCreditAccountResult credit_result;
  ASSERT_TRUE(credit_result.ParseFromString(credit_reply.SerializeAsString()));
  EXPECT_EQ(credit_result.ShortDebugString(), credit_reply.ShortDebugString());
  // The result type has an `error` field that the reply lacks, so a reply read as a result looks
  // like one without an error.
  EXPECT_EQ(credit_result.error(), "");

  const auto debit_reply =
      FromText<InternalDebitAccountReply>(R"(userID: 5 result { trxID: 1 } result { trxID: 2 })");
  InternalDebitAccountResult debit_result;
  // Here `result` is repeated, unlike in the credit pair, and both entries have to arrive in
  // order.
  ASSERT_TRUE(debit_result.ParseFromString(debit_reply.SerializeAsString()));
  EXPECT_EQ(debit_result.ShortDebugString(), debit_reply.ShortDebugString());

  // One text parsed as both types proves that the field names agree, and the equal bytes below
  // prove that the numbers do. The trailing empty `result` is a real list element and must not
  // vanish.
  const std::string kReply = R"(type: gold_sales group: normal_family
      page { pageSize: 20 currentPage: 2 hasNextPage: true } result { trxID: 1 } result { })";
  const auto reply = FromText<AccountHistoryGetReply>(kReply);
  const auto h5_reply = FromText<H5AccountHistoryGetReply>(kReply);
  EXPECT_EQ(reply.SerializeAsString(), h5_reply.SerializeAsString());
  H5AccountHistoryGetReply h5_back;
  ASSERT_TRUE(h5_back.ParseFromString(reply.SerializeAsString()));
  EXPECT_EQ(h5_back.ShortDebugString(), reply.ShortDebugString());
  AccountHistoryGetReply reply_back;
  ASSERT_TRUE(reply_back.ParseFromString(h5_reply.SerializeAsString()));
  EXPECT_EQ(reply_back.ShortDebugString(), h5_reply.ShortDebugString());

  // The two requests differ in `trxType`: a single string in one, a list in the other. One
  // non-empty value has the same bytes in both, but an empty string is skipped as a single value
  // and written as an element of the list, hence the EXPECT_NE.
  const std::string kRequest = R"(type: gold_sales group: normal_family page { page: 3 } )";
  EXPECT_EQ(
      FromText<AccountHistoryGetRequest>(kRequest + R"(trxType: "gift")").SerializeAsString(),
      FromText<H5AccountHistoryGetRequest>(kRequest + R"(trxType: "gift")").SerializeAsString());
  EXPECT_NE(FromText<AccountHistoryGetRequest>(kRequest + R"(trxType: "")").SerializeAsString(),
            FromText<H5AccountHistoryGetRequest>(kRequest + R"(trxType: "")").SerializeAsString());

  const auto internal_entry = FromText<InternalHistoryEntry>(
      R"(createdAt { seconds: 1 } accountType: gold_normal op: pay trxType: "t" trxID: 2
         balanceChange: "-1" balance: "9" subject: "s")");
  HistoryEntry entry;
  // The internal entry has no `opText`, so it reads as empty in the wider type while all shared
  // fields print alike.
  ASSERT_TRUE(entry.ParseFromString(internal_entry.SerializeAsString()));
  EXPECT_EQ(entry.ShortDebugString(), internal_entry.ShortDebugString());
  EXPECT_EQ(entry.optext(), "");
}

// Reads defaults from the shared immutable instances. Scalars, strings and enums can't tell
// "absent" from "zero", while message fields can, through their `has_` accessors.
TEST(PaymentWire, AbsentValuesReadAsZero) {
  const auto& credit = AdminCreditAccountRequest::default_instance();
  EXPECT_EQ(credit.userid(), 0);
  EXPECT_EQ(credit.type(), AccountType_undefined);
  EXPECT_EQ(credit.operation(), OpType_undefined);
  EXPECT_EQ(credit.amount(), "");
  EXPECT_FALSE(credit.has_expiry());
  EXPECT_FALSE(credit.has_opdetail());
  const auto& group = InternalGroupDebitReply::default_instance();
  EXPECT_EQ(group.userinsufficientbalance_size(), 0);
  EXPECT_EQ(group.totalcharged(), "");
  EXPECT_EQ(group.error(), "");
  // Zero of this nested enum is a real choice, `income`, so a request that leaves the type out
  // asks for income.
  EXPECT_EQ(AppFamilyHistoryGetRequest::default_instance().type(),
            AppFamilyHistoryGetRequest_Type_income);
  EXPECT_FALSE(AppFamilyHistoryGetRequest::default_instance().has_page());
  const auto& history = AdminAccountHistoryGetRequest::default_instance();
  // The time limits are messages, so a missing limit can be told from one set to second 0.
  EXPECT_FALSE(history.has_timebegin());
  EXPECT_FALSE(history.has_timeend());
  EXPECT_EQ(history.operation(), OpType_undefined);
  EXPECT_TRUE(OpDetail::default_instance().extra().empty());
  EXPECT_FALSE(AppAccountGetReply::default_instance().familyenabled());
  EXPECT_EQ(AccountGetRequest::default_instance().group(), AccountGroup_undefined);
}

}  // namespace
}  // namespace mallsvc::common::sdk::payment_sdk
