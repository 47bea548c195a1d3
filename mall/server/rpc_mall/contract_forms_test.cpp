// The JSON and binary forms of the contracts' messages, and the contract
// files of the service (the payment service's included) built together.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/sdk/payment_sdk/contract.h"
#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_buy_limited.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/protobuf/mall_group_buy_data.pb.h"
#include "mall/server/protobuf/mall_item_price.pb.h"
#include "mall/server/rpc_mall/contracts.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "platform/protojson/json_codec_testing.h"
#include "testing/matchers.h"
#include "util/shared_proto/shared.pb.h"

namespace mallsvc::server::rpc_mall {
namespace {

using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using platform::protojson::CheckGoldens;
using platform::protojson::Hex;
using platform::protojson::Json;
using platform::protojson::Text;
using platform::protojson::WithMembers;
using testenv::IsOk;
namespace payment_sdk = common::sdk::payment_sdk;

// The JSON of a MallCommodity with nothing set. Plain fields are printed with their defaults (0,
// "", false, [] or the enum name for number 0) and the unset message price as null, while optional
// fields and the members of a oneof are left out. Several tests below build their expected text
// from it, so a new plain field in the message changes them all.
const std::string kEmptyCommodity =
    R"({"cid":0,"name":"","subType":"","type":"header","image":"","price":null,)"
    R"("itemCategory":"normal_price","isItemLocked":false,"tags":[],"itemRarity":"C",)"
    R"("isBuyable":false,"isOwned":false,"weight":0})";

// Enums are open in proto3, so the setter keeps a number that has no name. The JSON form then
// prints the bare number 77, and the binary form is 18 4d: field 3 as a varint, 0x4d = 77.
std::shared_ptr<Message> WithUndeclaredTab() {
  auto m = std::make_shared<GetListRequest>();
  m->set_tabtype(static_cast<TabMessage_Tab>(77));
  return m;
}

// The last two columns of a row are the expected JSON and the binary form in hex. A 64-bit integer
// is a quoted string in JSON, so GetBuyingRequest's cid prints as "12", while the 32-bit cid of a
// commodity prints as a bare 0.
TEST(ContractForms, MallFile) {
  // A varint carries 7 bits a byte, so the 64 bits of -1 take ten bytes after the tag 18 (field
  // 3). Plain fields at their default add no bytes, but an element of a repeated field does even
  // when empty: "items {}" gives 12 00, field 2 with length 0.
  CheckGoldens({
      {"empty GetDataReply", Text<GetDataReply>(""), R"({"tab":[],"data":[]})", ""},
      {"GetBuyingReply without view", Text<GetBuyingReply>(""), R"({"data":null})", ""},
      {"MallSubList timeEnd -1", Text<MallSubList>("timeEnd: -1"),
       R"({"title":"","items":[],"timeEnd":"-1"})", "18ffffffffffffffffff01"},
      {"MallSubData zero", Text<MallSubData>(""),
       R"({"title":"","data":[],"timeEnd":"0","section":"newArrival","hasMore":false})", ""},
      {"ShopTab chip", Text<ShopTab>("name: 'x' tabType: chip"),
       R"({"name":"x","icon":"","tabType":"chip","newCommodityIcon":""})", "0a01781809"},
      {"undeclared enum number", WithUndeclaredTab(),
       R"({"type":"header","scene":"mall","tabType":77})", "184d"},
      {"GetDataContentReply items", Text<GetDataContentReply>("items {}"),
       R"({"items":[)" + kEmptyCommodity + "]}", "1200"},
      {"GetBuyingRequest", Text<GetBuyingRequest>("cid: 12 shopTab: 'chip'"),
       R"({"cid":"12","shopTab":"chip"})", "080c120463686970"},
      {"CheckGroupOrderReply", Text<CheckGroupOrderReply>(""), R"({"groupOrderData":null})", ""},
  });
}

// An optional field is written whenever it is set, even to its default: groupId 0 gives 10 00 and
// the empty desc gives 32 00. The same holds for JSON, where an unset remark is absent and an
// empty one is printed.
TEST(ContractForms, CommodityFile) {
  // Field numbers above 15 need a two-byte tag: c2 01 is 0x42 + 128 = 194, and 194 >> 3 = 24 with
  // wire type 2 for bundleData. For limit_purchase_info, da 01 is field 27, and 0b is its length:
  // one tag byte and the ten bytes of -1.
  CheckGoldens({
      {"empty commodity", Text<MallCommodity>(""), kEmptyCommodity, ""},
      {"optional fields set to zero are present",
       Text<MallCommodity>("groupId: 0 desc: '' imageBackground: ''"),
       R"({"cid":0,"groupId":0,"name":"","subType":"","type":"header","desc":"","image":"",)"
       R"("imageBackground":"","price":null,"itemCategory":"normal_price","isItemLocked":false,)"
       R"("tags":[],"itemRarity":"C","isBuyable":false,"isOwned":false,"weight":0})",
       "100032004200"},
      {"bundle preview alone", Text<MallCommodity>("bundleData {}"),
       WithMembers(kEmptyCommodity, R"("bundleData":{"bundleItems":[]})"), "c20100"},
      {"limited purchase under its declared name",
       Text<MallCommodity>("limit_purchase_info { timeEnd: -1 }"),
       WithMembers(
           kEmptyCommodity,
           R"("limit_purchase_info":{"leftNum":0,"timeEnd":"-1","dataType":"LimitNumList"})"),
       "da010b10ffffffffffffffffff01"},
      {"group purchase mark", Text<MallCommodity>("groupPurchaseInfo { discountRange: '0:90' }"),
       WithMembers(kEmptyCommodity,
                   R"("groupPurchaseInfo":{"purchasersCount":0,"discountRange":"0:90"})"),
       "e20106"
       "1204303a3930"},
      {"lottery tier", Text<LotteryData>("lottery_type: gold"), R"({"lottery_type":"gold"})",
       "0803"},
      {"tag without remark", Text<Tags>("id: '7'"), R"({"id":"7","name":"","icon":""})", "0a0137"},
      {"tag with empty remark", Text<Tags>("remark: ''"),
       R"({"id":"","name":"","icon":"","remark":""})", "2200"},
      {"bundle member without item", Text<BundleItemData>("count: 2"), R"({"count":2,"item":null})",
       "0802"},
  });
}

// Amounts are doubles, sent as eight bytes with the lowest first: 20 is 0x4034000000000000, so tag
// 09 is followed by 00 00 00 00 00 00 34 40. JSON prints a whole amount without a decimal point
// and 0.2 in its short form. In the chip row, moneyIcon is set to an empty string, so it appears
// in both forms (1a 00); the gold bean row leaves it out.
TEST(ContractForms, ItemPriceFile) {
  CheckGoldens({
      {"gold beans without discount", Text<MallItemPrice>("amount: 20 oldAmount: -1"),
       R"({"amount":20,"oldAmount":-1,"type":"goldBean"})",
       "090000000000003440"
       "11000000000000f0bf"},
      {"chip price of category 0 level 0",
       Text<MallItemPrice>("amount: 3 oldAmount: -1 moneyIcon: '' type: chipCurrency chipData {}"),
       R"({"amount":3,"oldAmount":-1,"moneyIcon":"","type":"chipCurrency",)"
       R"("chipData":{"category":0,"level":0}})",
       "090000000000000840"
       "11000000000000f0bf"
       "1a00"
       "2002"
       "2a00"},
      {"zero price", Text<MallItemPrice>(""), R"({"amount":0,"oldAmount":0,"type":"goldBean"})",
       ""},
      {"fraction", Text<MallItemPrice>("amount: 0.2"),
       R"({"amount":0.2,"oldAmount":0,"type":"goldBean"})", "099a9999999999c93f"},
  });
}

// Members come out in JSON in the order the fields are declared. A message that is set but empty
// prints all its plain defaults, yet takes two bytes in binary: 52 00 for field 10 and 5a 00 for
// field 11. An unset message field without "optional", such as the item of a bundle member, prints
// as null.
TEST(ContractForms, BuyInfoFile) {
  CheckGoldens({
      {"declaration order beats number order",
       Text<BuyInfoItem>("limit_purchase_info {} groupPurchaseBuyItemInfo {}"),
       R"({"cid":0,"canBeGiven":false,"period":"","periodActual":0,"isOnSale":false,)"
       R"("unitPrices":[],"usagePeriod":"","usagePeriodActual":0,)"
       R"("limit_purchase_info":{"purchaseLimitType":"None","stockLeftNum":0,)"
       R"("purchaseLeftNum":0,"timeEnd":"0","refreshTime":0},)"
       R"("groupPurchaseBuyItemInfo":{"groupDiscountRange":"","limitJoinCount":0,)"
       R"("groupDesc":""}})",
       "5200"
       "5a00"},
      {"mount preview", Text<MountBuyData>(""),
       R"({"giftNum":0,"giftType":"","giftName":"","giftWithEnd":false,"giftSize":"0",)"
       R"("displayNormalGiftRatio":0,"displayNormalGiftType":"","size_big":"0","vap_type":"",)"
       R"("vap_size":"0","giftId":0})",
       ""},
      {"bundle member without view", Text<BundleItemBuyData>(""), R"({"count":0,"item":null})", ""},
      {"purchase view", Text<MallBuyInfo>("timeEnd: -1"),
       R"({"timeEnd":"-1","items":[],"cid":0,"name":"","type":"header","image":"",)"
       R"("itemCategory":"normal_price","isItemLocked":false,"tags":[],"itemRarity":"C",)"
       R"("isBuyable":false,"isOwned":false})",
       "08ffffffffffffffffff01"},
  });
}

// In the first row both fields hold -1, but timeEnd is quoted as a 64-bit integer and refreshTime
// is not, being 32 bits wide. Binary shows no such difference: a negative int32 is extended to 64
// bits, so it too takes ten bytes.
TEST(ContractForms, LimitedAndGroupPurchaseFiles) {
  CheckGoldens({
      {"no end, no refresh", Text<LimitPurchaseBuyInfo>("timeEnd: -1 refreshTime: -1"),
       R"({"purchaseLimitType":"None","stockLeftNum":0,"purchaseLeftNum":0,"timeEnd":"-1",)"
       R"("refreshTime":-1})",
       "20ffffffffffffffffff01"
       "28ffffffffffffffffff01"},
      {"time list", Text<LimitPurchaseInfo>("dataType: LimitTimeList"),
       R"({"leftNum":0,"timeEnd":"0","dataType":"LimitTimeList"})", "1801"},
      {"order without price", Text<GroupOrderData>(""),
       R"({"orderId":0,"timeEnd":"0","initiatorName":"","initiatorIcon":"","initiatorId":0,)"
       R"("groupDiscountRatio":0,"groupDiscountedPrice":null,"groupDesc":"","isFirst":false})",
       ""},
      {"mark without join count", Text<GroupPurchaseInfo>("discountRange: '0:90'"),
       R"({"purchasersCount":0,"discountRange":"0:90"})", "1204303a3930"},
      {"offer of one option",
       Text<GroupPurchaseBuyItemInfo>(
           "groupDiscountRange: '0:90' limitJoinCount: 3 groupDesc: 'x'"),
       R"({"groupDiscountRange":"0:90","limitJoinCount":3,"groupDesc":"x"})",
       "0a04303a3930"
       "1003"
       "1a0178"},
  });
}

// JSON spells out zeros and false while binary drops them, so the last page is a full object in
// one form and no bytes in the other. For the page request, 08 14 is pageSize 20 and 10 01 is page
// 1.
TEST(ContractForms, SharedFile) {
  CheckGoldens({
      {"last page", Text<ReplyScrollablePagination>(""),
       R"({"pageSize":0,"currentPage":0,"hasNextPage":false})", ""},
      {"page request", Text<RequestPagination>("pageSize: 20 page: 1"),
       R"({"pageSize":20,"page":1})", "08141001"},
      {"page of a known total", Text<ReplyPagination>("total: 3"),
       R"({"pageSize":0,"currentPage":0,"total":3,"totalPage":0})", "1803"},
  });
}

// Fields the message does not know survive a parse and are written back byte for byte, so data
// from a newer contract is not lost on the way through. The truncated literal further down is
// split before "ab" because a hex escape takes every hex digit that follows it.
TEST(ContractForms, UnknownAndMismatchedFieldsAreKept) {
  // Field 1 of GetDataContentReply is not assigned.
  GetDataContentReply reply;
  // 08 is the tag of field 1 as a varint, and 05 is its value.
  ASSERT_TRUE(reply.ParseFromString(std::string("\x08\x05", 2)));
  EXPECT_EQ(reply.items_size(), 0);
  EXPECT_EQ(Hex(reply.SerializeAsString()), "0805");
  // Fields 16, 25 and 26 of MallCommodity are not assigned either.
  MallCommodity c;
  // The two-byte tags 80 01, c8 01 and d0 01 are fields 16, 25 and 26, with the values 1, 2 and 3.
  // JSON has no place for them, so it still equals the empty commodity.
  ASSERT_TRUE(c.ParseFromString(std::string("\x80\x01\x01\xc8\x01\x02\xd0\x01\x03", 9)));
  EXPECT_EQ(Json(c), kEmptyCommodity);
  EXPECT_EQ(Hex(c.SerializeAsString()), "800101c80102d00103");
  // cid (varint) sent as a length-delimited field stays unset.
  GetBuyingRequest req;
  // 0a is field 1 with wire type 2, where cid needs wire type 0 (tag 08). The parser files such a
  // field under the unknown ones instead of failing.
  ASSERT_TRUE(req.ParseFromString(std::string("\x0a\x01x", 3)));
  EXPECT_EQ(req.cid(), 0);
  EXPECT_EQ(Hex(req.SerializeAsString()), "0a0178");
  // Truncated input and a string that is not UTF-8 fail.
  EXPECT_FALSE(
      req.ParseFromString(std::string("\x12\x05"
                                      "ab",
                                      4)));
  // shopTab is field 2 with a length of 1; the byte FF occurs in no valid UTF-8 text, and proto3
  // checks its strings while parsing.
  EXPECT_FALSE(req.ParseFromString(std::string("\x12\x01\xFF", 3)));
}

// A fresh pool holds no files, so BuildFile checks every name and import again. A file's imports
// have to be in the pool before it, which is why the list runs from the imported files to those
// that import them.
TEST(ContractForms, AllContractFilesBuildInOneFreshPool) {
  ASSERT_THAT(RegisterContracts(), IsOk());
  ASSERT_THAT(payment_sdk::RegisterContract(), IsOk());
  ASSERT_NE(payment_sdk::File(), nullptr);
  const auto* generated = google::protobuf::DescriptorPool::generated_pool();
  google::protobuf::DescriptorPool pool;
  for (const char* name :
       {"google/protobuf/timestamp.proto", "shared.proto", "mall_item_price.proto",
        "mall_group_buy_data.proto", "mall_buy_limited.proto", "mall_commodity.proto",
        "mall_buy_info.proto", "mall.proto", "payment_sdk.proto"}) {
    SCOPED_TRACE(name);
    const FileDescriptor* file = generated->FindFileByName(name);
    ASSERT_NE(file, nullptr);
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    // BuildFile returns null if an import is missing or if a name is already taken by a file built
    // earlier.
    const FileDescriptor* built = pool.BuildFile(proto);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->message_type_count(), file->message_type_count());
  }
  // The empty package holds the values of top-level enums beside the messages.
  EXPECT_NE(pool.FindEnumValueByName("gold_normal"), nullptr);
  // Enum values are named in the scope that encloses their enum, not inside it. Without a package,
  // two top-level enums in any of these files cannot share a value name.
  EXPECT_NE(pool.FindEnumValueByName("offline"), nullptr);
  // "consume" exists twice without a clash: the value of the top-level OpType sits in the empty
  // package, and that of the nested Type in the scope of its message.
  EXPECT_EQ(pool.FindEnumValueByName("consume")->type()->full_name(), "OpType");
  EXPECT_EQ(pool.FindEnumValueByName("AppFamilyHistoryGetRequest.consume")->type()->full_name(),
            "AppFamilyHistoryGetRequest.Type");
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
