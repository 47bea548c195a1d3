/*
 * Checks the contract descriptors in protobuf's generated pool: the files, the order of the
 * declarations in them, and their agreement with the RPC method table and with the file the server
 * hands out. The last test turns to the log handler that registration installs. Each test calls
 * RegisterContracts first, because the call makes the linker keep the generated code and sets that
 * handler. The pool holds one descriptor for each type and service, so several checks compare
 * addresses instead of contents.
 */
#include "mall/server/rpc_mall/contracts.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/server/rpc_mall/mall_rpc.h"
#include "rpc/rows.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/served_file.h"

namespace mallsvc::server::rpc_mall {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using testenv::IsOk;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns null for a name the pool does not know. The name is the one the file was registered
// under, without a directory.
const FileDescriptor* File(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

// An empty package puts the types of all these files in one namespace, and it keeps the service's
// full name at plain "Mall". The list has the same seven files, in the same order, that
// RegisterContracts looks up.
TEST(Contracts, EveryFileIsRegisteredWithoutPackage) {
  ASSERT_THAT(RegisterContracts(), IsOk());
  for (const char* name :
       {"shared.proto", "mall_item_price.proto", "mall_group_buy_data.proto",
        "mall_buy_limited.proto", "mall_commodity.proto", "mall_buy_info.proto", "mall.proto"}) {
    SCOPED_TRACE(name);
    const FileDescriptor* f = File(name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), "");
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
  }
}

// The types and methods declared keep their indexes; a new one comes after
// them.
TEST(Contracts, DeclarationOrdersFixTheIndexes) {
  // A failed registration ends the test here, before the lookups below can return null.
  ASSERT_THAT(RegisterContracts(), IsOk());
  const FileDescriptor* mall = File("mall.proto");
  ASSERT_NE(mall, nullptr);
  const std::vector<std::string> kMessages = {"GetDataRequest",
                                              "GetDataReply",
                                              "GetDataContentRequest",
                                              "GetDataContentReply",
                                              "GetListRequest",
                                              "GetListReply",
                                              "MallSubList",
                                              "MallSubData",
                                              "GetBuyingRequest",
                                              "GetBuyingReply",
                                              "CheckBundleDataRequest",
                                              "CheckBundleDataReply",
                                              "CheckGroupOrderRequest",
                                              "CheckGroupOrderReply",
                                              "TabMessage",
                                              "ShopTab"};
  // The lower bound allows for types added at the end. One inserted in the middle would shift the
  // names after it and fail the loop.
  ASSERT_GE(mall->message_type_count(), static_cast<int>(kMessages.size()));
  for (size_t i = 0; i < kMessages.size(); ++i) {
    EXPECT_EQ(mall->message_type(static_cast<int>(i))->name(), kMessages[i]);
  }
  EXPECT_EQ(mall->enum_type(0)->name(), "SceneCommodity");
  EXPECT_EQ(mall->enum_type(1)->name(), "Section");
  // Index 14 is TabMessage in the list above; its enum is nested, so the full name carries the
  // message's name.
  EXPECT_EQ(mall->message_type(14)->enum_type(0)->full_name(), "TabMessage.Tab");
  // Imports are compared by exact count, unlike messages and methods, so a new import has to be
  // added here.
  ASSERT_EQ(mall->dependency_count(), 3);
  EXPECT_EQ(mall->dependency(0)->name(), "mall_buy_info.proto");
  EXPECT_EQ(mall->dependency(1)->name(), "mall_group_buy_data.proto");
  EXPECT_EQ(mall->dependency(2)->name(), "mall_commodity.proto");
  const auto* service = mall->service(0);
  const std::vector<std::string> kMethods = {"GetData",   "GetDataContent",  "GetList",
                                             "GetBuying", "CheckBundleData", "CheckGroupOrder"};
  ASSERT_GE(service->method_count(), static_cast<int>(kMethods.size()));
  for (size_t i = 0; i < kMethods.size(); ++i) {
    EXPECT_EQ(service->method(static_cast<int>(i))->name(), kMethods[i]);
  }
  // Equal addresses show that MallService() gives the descriptor from the generated pool, not a
  // copy built elsewhere.
  EXPECT_EQ(&MallService(), service);

  // The real oneof first, then one synthetic oneof per optional field.
  const auto* commodity = File("mall_commodity.proto")->FindMessageTypeByName("MallCommodity");
  // The lookup returns null for an unknown message, and the checks below dereference the result.
  ASSERT_NE(commodity, nullptr);
  const std::vector<std::string> kOneofs = {"extra",
                                            "_groupId",
                                            "_desc",
                                            "_imageBackground",
                                            "_privilegeInfo",
                                            "_limit_purchase_info",
                                            "_groupPurchaseInfo"};
  // Protobuf gives each proto3 optional field a oneof of its own, named after the field with an
  // underscore in front, and places these after the declared ones. Here that makes 1 + 6 = 7, so a
  // new optional field changes the count.
  ASSERT_EQ(commodity->oneof_decl_count(), static_cast<int>(kOneofs.size()));
  for (int i = 0; i < commodity->oneof_decl_count(); ++i) {
    EXPECT_EQ(commodity->oneof_decl(i)->name(), kOneofs[i]);
  }
  // The descriptor's JSON name is the usual camel case form, whereas our JSON codec prints this
  // field under its declared name, as the commodity goldens show.
  EXPECT_EQ(commodity->FindFieldByName("limit_purchase_info")->json_name(), "limitPurchaseInfo");
  const auto* item = File("mall_buy_info.proto")->FindMessageTypeByName("BuyInfoItem");
  EXPECT_EQ(item->oneof_decl(0)->name(), "_limit_purchase_info");
  EXPECT_EQ(item->oneof_decl(1)->name(), "_groupPurchaseBuyItemInfo");
}

// The server routes by the service's method table: each row is the method of
// the contract at its place, with the contract's request and reply.
TEST(Contracts, TheMethodTableIsTheServiceOfTheContract) {
  ASSERT_THAT(RegisterContracts(), IsOk());
  // The table is built over a null service object, which is enough here because only the names and
  // types of its rows are read and no method is called.
  const rpc::MethodTable table = rpc::TableOf<MallMethods>(nullptr);
  const google::protobuf::ServiceDescriptor& service = MallService();
  // The count is exact, so a method added to the contract without a row in MallMethods fails here
  // before the rows are compared.
  ASSERT_EQ(static_cast<int>(table.size()), service.method_count());
  for (int i = 0; i < service.method_count(); ++i) {
    const rpc::MethodRow& row = table[static_cast<size_t>(i)];
    SCOPED_TRACE(row.name());
    EXPECT_EQ(row.name(), service.method(i)->name());
    // Descriptors are compared by address, so a type of the same name from another pool would not
    // pass.
    EXPECT_EQ(&row.request_type(), service.method(i)->input_type());
    EXPECT_EQ(&row.reply_type(), service.method(i)->output_type());
  }
}

// The Mall's server serves the contract's service at "/go/Mall/" and gives
// mall.proto, as built, for the service's descriptor.
TEST(Contracts, TheServerServesTheContractsService) {
  ASSERT_THAT(RegisterContracts(), IsOk());
  auto server =
      NewMallServer(rpc::TableOf<MallMethods>(nullptr), {rpc::WithServerPathPrefix("/go")});
  // The path is the prefix "/go" followed by the service's name, "Mall", with no package in front
  // of it.
  EXPECT_EQ(server->PathPrefix(), "/go/Mall/");
  const testenv::ServedFile served = testenv::ReadServedFile(*server);
  ASSERT_TRUE(served.read);
  EXPECT_EQ(served.file.name(), "mall.proto");
  google::protobuf::FileDescriptorProto contract;
  MallService().file()->CopyTo(&contract);
  // Comparing the serialised bytes covers the whole file, including the declaration order and
  // options that single checks would miss.
  EXPECT_EQ(served.file.SerializeAsString(), contract.SerializeAsString());
  // The index picks the service within the served file, so it has to lead to "Mall" there too.
  EXPECT_EQ(served.file.service(served.service_index).name(), "Mall");
}

// The decoder's own lines, which a client makes at will (a string that is not
// UTF-8, here in every request), are written whole once, their repeats counted.
TEST(Contracts, TheDecodersLinesAreBounded) {
  ASSERT_THAT(RegisterContracts(), IsOk());
  // The capture starts after registration, so it sees the lines of the parses below, which reach
  // our logger through the handler just installed.
  testenv::LogCapture log;
  const std::string body("\x12\x01\xff", 3);  // shopTab: one byte that is not UTF-8
  // Every pass fails at the same place in the library, so the 100 messages share one key: the
  // first is written whole and the other 99 are counted.
  for (int i = 0; i < 100; ++i) {
    GetBuyingRequest request;
    EXPECT_FALSE(request.ParseFromString(body));
  }
  // The level is debug because the handler raises only fatal library messages above it.
  testenv::ExpectWholeThenCounted(
      log, "DEBG",
      {StartsWith("protobuf: String field 'GetBuyingRequest.shopTab' "
                  "contains invalid UTF-8 data")},
      {AllOf(StartsWith("protobuf: "), HasSubstr(": and 99 more in the last "))});
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
