/*
 * Pins the payment contract as the generated code describes it: its imports, declaration order,
 * enum numbers, service methods and compressed form. The tests walk protobuf descriptors and
 * compare them with literal lists and totals, so a change to the contract has to be repeated here.
 * Tests that need the registered file get it through `Registered`, which makes them independent of
 * the order they run in. Message and enum positions matter as much as names, because `IndexPath`
 * is built from them.
 */
#include "common/sdk/payment_sdk/contract.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sdk/payment_sdk/payment_sdk.pb.h"
#include "platform/protojson/json_codec.h"
#include "testing/matchers.h"

namespace mallsvc::common::sdk::payment_sdk {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using testenv::IsOk;

// A failed registration is recorded without stopping the test, and `File` may then return null.
// Callers therefore assert on the pointer before using it.
const FileDescriptor* Registered() {
  EXPECT_THAT(RegisterContract(), IsOk());
  return File();
}

TEST(PaymentContract, RegistersOnceAfterItsImports) {
  const FileDescriptor* file = Registered();
  ASSERT_NE(file, nullptr);
  // Comparing addresses shows that the published descriptor is the very object the generated types
  // belong to, not an equal copy.
  EXPECT_EQ(file, AccountTypePair::descriptor()->file());
  EXPECT_EQ(file->name(), "payment_sdk.proto");
  EXPECT_EQ(file->package(), "");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  // These are the same two imports that `RegisterContract` looks up by name, so a new import
  // should be added in both places.
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file->dependency(1)->name(), "shared.proto");
  // A second registration changes nothing.
  EXPECT_THAT(RegisterContract(), IsOk());
  EXPECT_EQ(File(), file);
}

TEST(PaymentContract, DeclarationCounts) {
  const FileDescriptor* file = Registered();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 73);
  EXPECT_EQ(file->enum_type_count(), 3);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->service_count(), 1);
  EXPECT_FALSE(file->options().has_java_package());

  // `enums` starts with the three top-level enums and the walk adds the nested ones. `typed`
  // counts the fields whose type is a message or an enum.
  int nested = 0, enums = file->enum_type_count(), fields = 0, typed = 0;
  std::vector<std::string> nested_names;
  std::vector<const Descriptor*> all;
  for (int i = 0; i < file->message_type_count(); ++i) all.push_back(file->message_type(i));
  // `all` is a work list that grows during the loop as nested types are appended, so types at any
  // depth get visited. An index is used because `push_back` may reallocate and would invalidate
  // iterators.
  for (size_t k = 0; k < all.size(); ++k) {
    const Descriptor* d = all[k];
    SCOPED_TRACE(d->full_name());
    for (int j = 0; j < d->nested_type_count(); ++j) {
      all.push_back(d->nested_type(j));
      nested_names.push_back(d->nested_type(j)->full_name());
      ++nested;
    }
    enums += d->enum_type_count();
    EXPECT_EQ(d->oneof_decl_count(), 0);
    EXPECT_EQ(d->extension_count(), 0);
    EXPECT_EQ(d->reserved_range_count(), 0);
    EXPECT_EQ(d->reserved_name_count(), 0);
    // Whether options were set at all is read from the proto copy, since a descriptor's
    // `options()` returns a default object when there are none.
    google::protobuf::DescriptorProto proto;
    d->CopyTo(&proto);
    // Only the map's entry type carries an option, the map-entry marker.
    EXPECT_EQ(proto.has_options(), d->options().map_entry());
    for (int j = 0; j < d->field_count(); ++j) {
      const FieldDescriptor* f = d->field(j);
      SCOPED_TRACE(f->name());
      ++fields;
      if (f->message_type() != nullptr || f->enum_type() != nullptr) ++typed;
      // Protobuf derives a JSON name by dropping underscores and capitalizing the next letter.
      // With no underscore in a field name, the two spellings agree.
      EXPECT_EQ(f->json_name(), f->name());
      EXPECT_EQ(f->name().find('_'), std::string::npos);
      EXPECT_FALSE(f->has_optional_keyword());
      EXPECT_FALSE(f->has_default_value());
      EXPECT_EQ(f->containing_oneof(), nullptr);
      EXPECT_FALSE(proto.field(j).has_options());
      // Repeated scalars are packed.
      if (f->is_repeated() && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE &&
          f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
        EXPECT_TRUE(f->is_packed());
      }
    }
  }
  EXPECT_EQ(nested, 4);
  // Names are collected in the order of the enclosing messages, at positions 45, 46, 66 and 68.
  // `OpDetail.ExtraEntry` is the entry type protobuf generates for the map field `extra`.
  EXPECT_EQ(nested_names,
            (std::vector<std::string>{"FamilyHistoryEntry.User", "OpDetail.ExtraEntry",
                                      "InternalBulkReturnRequest.BulkReturnRequest",
                                      "InternalReturnRequest.ReturnRequest"}));
  // Three top-level enums plus `AppFamilyHistoryGetRequest.Type` make four.
  EXPECT_EQ(enums, 4);
  // The total includes the key and value fields of the map's entry type, because the walk visits
  // it like any other nested message.
  EXPECT_EQ(fields, 262);
  EXPECT_EQ(typed, 133);
  const FieldDescriptor* extra = OpDetail::descriptor()->FindFieldByName("extra");
  ASSERT_TRUE(extra->is_map());
  EXPECT_EQ(extra->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
  EXPECT_EQ(extra->message_type()->map_value()->type(), FieldDescriptor::TYPE_STRING);
}

TEST(PaymentContract, MessagesInDeclarationOrder) {
  // Order is significant: a message's place in this list is its index in the file. Inserting one
  // in the middle shifts the index of those after it.
  const std::vector<std::string> kMessages = {
      "AppFamilyContributeRequest",
      "AppFamilyContributeReply",
      "AppFamilyAccountGetRequest",
      "AppFamilyAccountGetReply",
      "InternalBulkTrxRequest",
      "InternalBulkTrxReply",
      "InternalGroupDebitRequest",
      "InternalGroupDebitReply",
      "H5RiskLockTopupRequest",
      "H5RiskLockTopupReply",
      "InternalTransferRequest",
      "InternalTransferReply",
      "AdminRevertTrxRequest",
      "AdminRevertTrxReply",
      "AdminCreditAccountRequest",
      "AdminCreditAccountReply",
      "InternalCreditAccountRequest",
      "InternalCreditAccountReply",
      "InternalCreditAccountResult",
      "AdminDebitAccountRequest",
      "AdminDebitAccountReply",
      "H5DebitAccountRequest",
      "H5DebitAccountReply",
      "InternalDebitAccountRequest",
      "InternalDebitAccountReply",
      "InternalDebitAccountResult",
      "AdminPenalizeAccountRequest",
      "AdminPenalizeAccountReply",
      "AdminAccountGetRequest",
      "AdminAccountGetReply",
      "InternalAccountGetRequest",
      "InternalAccountGetReply",
      "H5AccountGetRequest",
      "H5AccountGetReply",
      "InternalAccountExpiryGetRequest",
      "InternalAccountExpiryGetReply",
      "UserAccounts",
      "AdminAccountHistoryGetRequest",
      "AdminAccountHistoryGetReply",
      "AccountEntry",
      "AppAccountEntry",
      "GroupedTrxIDHistoryEntry",
      "AppFamilyAccountEntry",
      "HistoryEntry",
      "InternalHistoryEntry",
      "FamilyHistoryEntry",
      "OpDetail",
      "AccountGetRequest",
      "AccountGetReply",
      "AppAccountGetRequest",
      "AppAccountGetReply",
      "ConversionPair",
      "AppConvertGoldToFamilyDiamondRequest",
      "AppConvertGoldToFamilyDiamondReply",
      "AppConvertFamilyDiamondToGoldRequest",
      "AppConvertFamilyDiamondToGoldReply",
      "AccountHistoryGetRequest",
      "AccountHistoryGetReply",
      "InternalTrxGetRequest",
      "InternalTrxGetReply",
      "AppAccountHistoryGetRequest",
      "AppAccountHistoryGetReply",
      "AppFamilyHistoryGetRequest",
      "AppFamilyHistoryGetReply",
      "H5AccountHistoryGetRequest",
      "H5AccountHistoryGetReply",
      "InternalBulkReturnRequest",
      "InternalBulkReturnReply",
      "InternalReturnRequest",
      "InternalReturnReply",
      "ReturnResult",
      "ReturnConfig",
      "AccountTypePair",
  };
  const FileDescriptor* file = Registered();
  ASSERT_NE(file, nullptr);
  // The sizes must match before the loop, which uses the descriptor's index to read `kMessages`.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(kMessages.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(file->message_type(i)->full_name(), kMessages[i]);
    // A top-level message has no enclosing type, so its path is its own index and nothing else.
    EXPECT_EQ(IndexPath(*file->message_type(i)), std::vector<int>{i});
  }
}

TEST(PaymentContract, EnumerationsAndTheirValues) {
  struct Case {
    const google::protobuf::EnumDescriptor* type;
    std::vector<std::pair<int, std::string>> values;
  };
  // Values are listed by position, which is not always their number. `AccountType` skips 9, so
  // `family_diamond` is at position 9 with number 10; `OpType` jumps from 18 to 500, so `expire`
  // is at position 19. The nested `Type` can reuse `income` and `consume` because its names are
  // scoped to the enclosing message.
  const Case kCases[] = {
      {AccountGroup_descriptor(),
       {{0, "AccountGroup_undefined"},
        {1, "normal_personal"},
        {2, "normal_family"},
        {3, "normal_others"},
        {4, "normal_agent"}}},
      {AccountType_descriptor(),
       {{0, "AccountType_undefined"},
        {1, "gold_normal"},
        {2, "gold_sales"},
        {3, "gold_game"},
        {4, "gold_reward"},
        {5, "gold_abnormal"},
        {6, "gold_locked"},
        {7, "gold_arrears"},
        {8, "charm_normal"},
        {10, "family_diamond"},
        {11, "family_charm"},
        {12, "family_fund"}}},
      {OpType_descriptor(),
       {{0, "OpType_undefined"},
        {1, "pay"},
        {2, "consume"},
        {3, "income"},
        {4, "cash"},
        {5, "return"},
        {6, "income_lock"},
        {7, "income_unlock"},
        {8, "income_back"},
        {9, "back"},
        {10, "change"},
        {11, "collect"},
        {12, "confiscate"},
        {13, "cash_back"},
        {14, "punish"},
        {15, "punish_back"},
        {16, "give"},
        {17, "refund"},
        {18, "subsidy"},
        {500, "expire"}}},
      {AppFamilyHistoryGetRequest_Type_descriptor(),
       {{0, "income"}, {1, "consume"}, {2, "my_contribution"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type->full_name());
    ASSERT_EQ(c.type->value_count(), static_cast<int>(c.values.size()));
    for (int i = 0; i < c.type->value_count(); ++i) {
      // `value(i)` selects by position, so the number is compared separately; otherwise a
      // renumbered value could pass unnoticed.
      EXPECT_EQ(c.type->value(i)->number(), c.values[i].first);
      EXPECT_EQ(c.type->value(i)->name(), c.values[i].second);
    }
  }
  EXPECT_EQ(AppFamilyHistoryGetRequest_Type_descriptor()->full_name(),
            "AppFamilyHistoryGetRequest.Type");
  // The generated constant of "return" is spelt apart; the name stays.
  EXPECT_EQ(OpType_Name(return_), "return");
  EXPECT_EQ(return_, 5);
  EXPECT_EQ(expire, 500);
}

TEST(PaymentContract, EnumTextShowsUndeclaredNumbersAsDigits) {
  struct Case {
    const google::protobuf::EnumDescriptor* type;
    int number;
    std::string text;
  };
  // The undeclared cases cover a gap inside the range (9), a number between the last two values
  // (19) and a negative one (-3). Zero has a declared name in these enums and must show it rather
  // than a digit.
  const Case kCases[] = {
      {AccountType_descriptor(), 9, "9"},
      {AccountType_descriptor(), 0, "AccountType_undefined"},
      {AccountType_descriptor(), 10, "family_diamond"},
      {OpType_descriptor(), 18, "subsidy"},
      {OpType_descriptor(), 19, "19"},
      {OpType_descriptor(), 500, "expire"},
      {OpType_descriptor(), 5, "return"},
      {OpType_descriptor(), 0, "OpType_undefined"},
      {OpType_descriptor(), -3, "-3"},
      {AccountGroup_descriptor(), 0, "AccountGroup_undefined"},
      {AppFamilyHistoryGetRequest_Type_descriptor(), 0, "income"},
      {AppFamilyHistoryGetRequest_Type_descriptor(), 3, "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type->name() + " " + std::to_string(c.number));
    EXPECT_EQ(platform::protojson::EnumText(*c.type, c.number), c.text);
  }
  // Proto3 enum fields can carry undeclared numbers, which is why 9 needs a text form at all. The
  // conversion is one-way for such numbers: the generated parser accepts declared names and
  // rejects "9".
  EXPECT_FALSE(AccountType_IsValid(9));
  AccountType parsed;
  EXPECT_FALSE(AccountType_Parse("9", &parsed));
}

TEST(PaymentContract, ServiceMethodsInOrderWithEmptyOptions) {
  const std::vector<std::string> kMethods = {
      "AdminAccountGet",
      "AdminAccountHistoryGet",
      "AdminCreditAccount",
      "AdminDebitAccount",
      "AdminPenalizeAccount",
      "AdminRevertTrx",
      "AccountGet",
      "AppAccountGet",
      "AppConvertGoldToFamilyDiamond",
      "AppConvertFamilyDiamondToGold",
      "AccountHistoryGet",
      "AppAccountHistoryGet",
      "H5AccountHistoryGet",
      "InternalAccountGet",
      "H5AccountGet",
      "InternalCreditAccount",
      "InternalDebitAccount",
      "H5DebitAccount",
      "InternalTransfer",
      "InternalAccountExpiryGet",
      "InternalBulkTrx",
      "InternalBulkReturn",
      "InternalReturn",
      "InternalGroupDebit",
      "H5RiskLockTopup",
      "AppFamilyHistoryGet",
      "AppFamilyAccountGet",
      "AppFamilyContribute",
      "InternalTrxGet",
  };
  const FileDescriptor* file = Registered();
  ASSERT_NE(file, nullptr);
  const auto* service = file->service(0);
  EXPECT_EQ(service->full_name(), "Payment");
  // The copy is needed to tell absent options from empty ones; it keeps the methods in order, so
  // `proto.method(i)` and `service->method(i)` are the same method.
  google::protobuf::ServiceDescriptorProto proto;
  service->CopyTo(&proto);
  EXPECT_FALSE(proto.has_options());
  ASSERT_EQ(service->method_count(), static_cast<int>(kMethods.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    SCOPED_TRACE(m->name());
    EXPECT_EQ(m->name(), kMethods[i]);
    // Request and reply names follow from the method name, as in `AccountGet` with
    // `AccountGetRequest` and `AccountGetReply`. A method that breaks this pattern would need its
    // own expected types.
    EXPECT_EQ(m->input_type()->full_name(), kMethods[i] + "Request");
    EXPECT_EQ(m->output_type()->full_name(), kMethods[i] + "Reply");
    EXPECT_FALSE(m->client_streaming());
    EXPECT_FALSE(m->server_streaming());
    // Each method does carry an options message, but one that serializes to zero bytes. The
    // service itself has none, as checked above.
    ASSERT_TRUE(proto.method(i).has_options());
    EXPECT_EQ(proto.method(i).options().ByteSizeLong(), 0u);
  }
}

TEST(PaymentContract, IndexPathsOfNestedTypes) {
  // Indexes start at 0, so the last of the 73 messages has index 72.
  EXPECT_EQ(IndexPath(*AccountTypePair::descriptor()), std::vector<int>{72});
  EXPECT_EQ(IndexPath(*AppFamilyContributeRequest::descriptor()), std::vector<int>{0});
  EXPECT_EQ(IndexPath(*UserAccounts::descriptor()), std::vector<int>{36});
  EXPECT_EQ(IndexPath(*FamilyHistoryEntry_User::descriptor()), (std::vector<int>{45, 0}));
  EXPECT_EQ(IndexPath(*InternalBulkReturnRequest_BulkReturnRequest::descriptor()),
            (std::vector<int>{66, 0}));
  EXPECT_EQ(IndexPath(*InternalReturnRequest_ReturnRequest::descriptor()),
            (std::vector<int>{68, 0}));
  // Enums are numbered separately from messages: `AccountGroup` and `AppFamilyContributeRequest`
  // both have the path {0}. A path therefore identifies a type only together with its kind.
  EXPECT_EQ(IndexPath(*AccountGroup_descriptor()), std::vector<int>{0});
  EXPECT_EQ(IndexPath(*AccountType_descriptor()), std::vector<int>{1});
  EXPECT_EQ(IndexPath(*OpType_descriptor()), std::vector<int>{2});
  // For a nested enum the last index counts among the enclosing message's enums, here the first
  // one of message 62.
  EXPECT_EQ(IndexPath(*AppFamilyHistoryGetRequest_Type_descriptor()), (std::vector<int>{62, 0}));
}

TEST(PaymentContract, CompressedDescriptorIsMadeOnceAndHoldsTheFile) {
  const std::string& gz = RawDescGzip();
  // Equal addresses show that both calls return the same stored string, so the reference stays
  // usable after later calls.
  EXPECT_EQ(&RawDescGzip(), &gz);
  ASSERT_GT(gz.size(), 2u);
  // A gzip stream begins with the bytes 0x1f 0x8b; the casts keep 0x8b from turning negative where
  // `char` is signed.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);

  google::protobuf::io::ArrayInputStream in(gz.data(), static_cast<int>(gz.size()));
  // The format is fixed to gzip rather than detected, so a zlib stream would fail to parse here.
  google::protobuf::io::GzipInputStream unzip(&in, google::protobuf::io::GzipInputStream::GZIP);
  google::protobuf::FileDescriptorProto back;
  ASSERT_TRUE(back.ParseFromZeroCopyStream(&unzip));
  google::protobuf::FileDescriptorProto want;
  AccountTypePair::descriptor()->file()->CopyTo(&want);
  // Both sides are serialized again and compared as bytes, which covers the whole descriptor,
  // including the order of its declarations.
  EXPECT_EQ(back.SerializeAsString(), want.SerializeAsString());
  EXPECT_EQ(back.name(), "payment_sdk.proto");
}

}  // namespace
}  // namespace mallsvc::common::sdk::payment_sdk
