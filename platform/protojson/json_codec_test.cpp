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

#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_buy_limited.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/protobuf/mall_group_buy_data.pb.h"
#include "mall/server/protobuf/mall_item_price.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "testing/matchers.h"
#include "util/shared_proto/shared.pb.h"

namespace mallsvc::platform::protojson {
namespace {

using google::protobuf::Message;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;

template <typename M>
std::shared_ptr<Message> Text(const std::string& text) {
  auto m = std::make_shared<M>();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, m.get())) << text;
  return m;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string Json(const Message& m, EncodeOptions opts = {}) {
  Result<std::string> r = Encode(m, opts);
  EXPECT_THAT(r, IsOk());
  return r.ok() ? *r : std::string();
}

// One message, its JSON text and its binary form in hex.
struct Golden {
  std::string name;
  std::shared_ptr<Message> msg;
  std::string json;
  std::string hex;
};

void CheckGoldens(const std::vector<Golden>& goldens) {
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(Json(*g.msg), g.json);
    EXPECT_EQ(Hex(g.msg->SerializeAsString()), g.hex);
    // The JSON text reads back to the same message.
    std::unique_ptr<Message> back(g.msg->New());
    ASSERT_THAT(DecodeFirstValue(g.json, back.get()), IsOk()) << g.json;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, *g.msg))
        << back->ShortDebugString();
  }
}

const std::string kEmptyCommodity =
    R"({"cid":0,"name":"","subType":"","type":"header","image":"","price":null,)"
    R"("itemCategory":"normal_price","isItemLocked":false,"tags":[],"itemRarity":"C",)"
    R"("isBuyable":false,"isOwned":false,"weight":0})";

// kEmptyCommodity with `members` added before the final brace.
std::string CommodityWith(const std::string& members) {
  return kEmptyCommodity.substr(0, kEmptyCommodity.size() - 1) + "," + members + "}";
}

std::shared_ptr<Message> WithUndeclaredTab() {
  auto m = std::make_shared<GetListRequest>();
  m->set_tabtype(static_cast<TabMessage_Tab>(77));
  return m;
}

TEST(JsonCodecGolden, MallFile) {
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

TEST(JsonCodecGolden, CommodityFile) {
  CheckGoldens({
      {"empty commodity", Text<MallCommodity>(""), kEmptyCommodity, ""},
      {"optional fields set to zero are present",
       Text<MallCommodity>("groupId: 0 desc: '' imageBackground: ''"),
       R"({"cid":0,"groupId":0,"name":"","subType":"","type":"header","desc":"","image":"",)"
       R"("imageBackground":"","price":null,"itemCategory":"normal_price","isItemLocked":false,)"
       R"("tags":[],"itemRarity":"C","isBuyable":false,"isOwned":false,"weight":0})",
       "100032004200"},
      {"bundle preview alone", Text<MallCommodity>("bundleData {}"),
       CommodityWith(R"("bundleData":{"bundleItems":[]})"), "c20100"},
      {"limited purchase under its declared name",
       Text<MallCommodity>("limit_purchase_info { timeEnd: -1 }"),
       CommodityWith(
           R"("limit_purchase_info":{"leftNum":0,"timeEnd":"-1","dataType":"LimitNumList"})"),
       "da010b10ffffffffffffffffff01"},
      {"group purchase mark", Text<MallCommodity>("groupPurchaseInfo { discountRange: '0:90' }"),
       CommodityWith(R"("groupPurchaseInfo":{"purchasersCount":0,"discountRange":"0:90"})"),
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

TEST(JsonCodecGolden, ItemPriceFile) {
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

TEST(JsonCodecGolden, BuyInfoFile) {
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

TEST(JsonCodecGolden, LimitedAndGroupPurchaseFiles) {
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

TEST(JsonCodecGolden, SharedFile) {
  CheckGoldens({
      {"last page", Text<ReplyScrollablePagination>(""),
       R"({"pageSize":0,"currentPage":0,"hasNextPage":false})", ""},
      {"page request", Text<RequestPagination>("pageSize: 20 page: 1"),
       R"({"pageSize":20,"page":1})", "08141001"},
      {"page of a known total", Text<ReplyPagination>("total: 3"),
       R"({"pageSize":0,"currentPage":0,"total":3,"totalPage":0})", "1803"},
  });
}

TEST(JsonCodec, DoublesTakeTheirShortestForm) {
  struct Case {
    double value;
    std::string text;
  };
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
    MallItemPrice p;
    p.set_amount(c.value);
    EXPECT_EQ(Json(p), R"({"amount":)" + c.text + R"(,"oldAmount":0,"type":"goldBean"})");
    MallItemPrice back;
    ASSERT_THAT(DecodeFirstValue(Json(p), &back), IsOk());
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back.amount()));
    } else {
      EXPECT_EQ(back.amount(), c.value);
      EXPECT_EQ(std::signbit(back.amount()), std::signbit(c.value));
    }
  }
}

TEST(JsonCodec, OneofHoldsOneMember) {
  MallCommodity c;
  c.mutable_chatbubbledata()->set_bubbledesc("hi");
  c.mutable_bundledata();
  EXPECT_EQ(Json(c), CommodityWith(R"("bundleData":{"bundleItems":[]})"));
  c.clear_extra();
  EXPECT_EQ(Json(c), kEmptyCommodity);
}

TEST(JsonCodec, EncodingOptions) {
  LotteryData d;
  d.set_lottery_type(gold);
  EXPECT_EQ(Json(d, {.use_json_names = true}), R"({"lotteryType":"gold"})");
  MallCommodity c;
  c.set_cid(5);
  c.set_groupid(0);
  EXPECT_EQ(Json(c, {.skip_defaults = true}), R"({"cid":5,"groupId":0})");
}

TEST(JsonCodec, InvalidUtf8IsAnEncodingError) {
  MallSubList l;
  l.add_items()->set_name("bad \xFF");
  EXPECT_THAT(Encode(l), HasErrorText(HasSubstr("MallCommodity.name")));
  EXPECT_THAT(CheckUtf8(l), HasErrorText(HasSubstr("MallCommodity.name")));
  l.mutable_items(0)->set_name("fine \xE4\xB8\xAD");
  EXPECT_THAT(CheckUtf8(l), IsOk());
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
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kFiles[round], &file));
    google::protobuf::DescriptorPool pool;
    const google::protobuf::FileDescriptor* fd = pool.BuildFile(file);
    ASSERT_NE(fd, nullptr);
    google::protobuf::DynamicMessageFactory factory(&pool);
    std::unique_ptr<Message> m(factory.GetPrototype(fd->message_type(0))->New());
    const google::protobuf::FieldDescriptor* f = fd->message_type(0)->field(0);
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
    for (size_t at = 0; at <= 20; ++at) {
      SCOPED_TRACE(Hex(c.raw) + " at " + std::to_string(at));
      const std::string before(at, 'a'), after(20 - at, 'b');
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
  EXPECT_EQ(EnumText(*TabMessage_Tab_descriptor(), 9), "chip");
  EXPECT_EQ(EnumText(*Section_descriptor(), 7), "7");
  EXPECT_EQ(EnumText(*ItemType_descriptor(), -3), "-3");
}

// A JSON text, the message type it is decoded into, and the expected result
// in text format (or an error).
struct DecodeCase {
  std::string json;
  std::shared_ptr<Message> type;
  std::string expected;  // text format; the error's text when !ok
  bool ok = true;
};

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
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*got, *want))
        << got->ShortDebugString();
  }
}

TEST(JsonCodecDecode, ValuesAndTheirKinds) {
  const auto buying = std::make_shared<GetBuyingRequest>();
  const auto page = std::make_shared<RequestPagination>();
  const auto price = std::make_shared<MallItemPrice>();
  const auto scroll = std::make_shared<ReplyScrollablePagination>();
  CheckDecoding({
      {"{}", buying, ""},
      {"  {\"cid\":12}", buying, "cid: 12"},
      {"{\"cid\":\"12\"}", buying, "cid: 12"},
      {"{\"cid\":12.0}", buying, "cid: 12"},
      {"{\"cid\":1.2e1}", buying, "cid: 12"},
      {"{\"cid\":1200e-2}", buying, "cid: 12"},
      {"{\"cid\":\"-0\"}", buying, ""},
      {"{\"cid\":9223372036854775807}", buying, "cid: 9223372036854775807"},
      {"{\"cid\":-9223372036854775808}", buying, "cid: -9223372036854775808"},
      {"{\"cid\":9223372036854775808}", buying, "invalid value for int64 field cid at offset 26",
       false},
      {"{\"cid\":1e400}", buying, "invalid value for int64 field cid at offset 12", false},
      {"{\"cid\":1.5}", buying, "invalid value for int64 field cid at offset 10", false},
      {"{\"cid\":\"abc\"}", buying, "invalid value for int64 field cid at offset 12", false},
      {"{\"cid\":\" 12\"}", buying, "invalid value for int64 field cid at offset 12", false},
      {"{\"cid\":\"12 \"}", buying, "invalid value for int64 field cid at offset 12", false},
      {"{\"cid\":\"\"}", buying, "invalid value for int64 field cid at offset 9", false},
      {"{\"cid\":true}", buying, "invalid value for int64 field cid at offset 7", false},
      {"{\"cid\":[12]}", buying, "invalid value for int64 field cid at offset 7", false},
      {"{\"cid\":null}", buying, ""},
      {"{\"shopTab\":\"chip\"}", buying, "shopTab: 'chip'"},
      {"{\"shopTab\":\"\\u4e2d\"}", buying, "shopTab: '\\344\\270\\255'"},
      {"{\"shopTab\":5}", buying, "invalid value for string field shopTab at offset 11", false},
      {"{\"shopTab\":\"\\ud800\"}", buying, "lone surrogate in \\u escape at offset 18", false},
      {"{\"shopTab\":\"\xC3\"}", buying, "invalid UTF-8 in string at offset 12", false},
      {"{\"page\":2147483647}", page, "page: 2147483647"},
      {"{\"page\":-2147483648}", page, "page: -2147483648"},
      {"{\"page\":2147483648}", page, "invalid value for int32 field page at offset 18", false},
      {"{\"page\":\"1e1\"}", page, "page: 10"},
      {"{\"amount\":\"-Infinity\"}", price, "amount: -inf"},
      {"{\"amount\":\"2.5\"}", price, "amount: 2.5"},
      {"{\"amount\":1e-400}", price, ""},
      {"{\"amount\":1e400}", price, "invalid value for double field amount at offset 15", false},
      {"{\"amount\":\"nan\"}", price, "invalid value for double field amount at offset 15", false},
      {"{\"hasNextPage\":true}", scroll, "hasNextPage: true"},
      {"{\"hasNextPage\":\"true\"}", scroll,
       "invalid value for bool field hasNextPage at offset 15", false},
      {"{\"hasNextPage\":1}", scroll, "invalid value for bool field hasNextPage at offset 15",
       false},
  });
}

TEST(JsonCodecDecode, NaNFromItsName) {
  MallItemPrice p;
  ASSERT_THAT(DecodeFirstValue("{\"amount\":\"NaN\"}", &p), IsOk());
  EXPECT_TRUE(std::isnan(p.amount()));
}

TEST(JsonCodecDecode, EnumsByNameOrNumber) {
  const auto list = std::make_shared<GetListRequest>();
  const auto content = std::make_shared<GetDataContentRequest>();
  CheckDecoding({
      {"{\"tabType\":\"chip\",\"scene\":\"giftPanel\",\"type\":\"bundle\"}", list,
       "tabType: chip scene: giftPanel type: bundle"},
      {"{\"tabType\":9,\"scene\":1,\"type\":12}", list,
       "tabType: chip scene: giftPanel type: bundle"},
      {"{\"tabType\":\"CHIP\"}", list, "invalid value for enum field tabType at offset 17", false},
      {"{\"tabType\":\"9\"}", list, "invalid value for enum field tabType at offset 14", false},
      {"{\"tabType\":2147483648}", list, "invalid value for enum field tabType at offset 21",
       false},
      {"{\"tabType\":true}", list, "invalid value for enum field tabType at offset 11", false},
      {"{\"section\":\"limitedPurchase\"}", content, "section: limitedPurchase"},
  });
  // An undeclared number is kept as it is.
  GetDataContentRequest req;
  ASSERT_THAT(DecodeFirstValue("{\"section\":7}", &req), IsOk());
  EXPECT_EQ(req.section(), 7);
  EXPECT_EQ(Json(req), "{\"section\":7}");
}

TEST(JsonCodecDecode, MembersAndObjects) {
  const auto buying = std::make_shared<GetBuyingRequest>();
  const auto commodity = std::make_shared<MallCommodity>();
  const auto data = std::make_shared<GetDataRequest>();
  CheckDecoding({
      // Unknown members are skipped whatever they hold.
      {"{\"x\":{\"a\":[1,{\"b\":null}]},\"cid\":3,\"y\":[[]],\"z\":\"s\"}", buying, "cid: 3"},
      {"{\"x\":{\"a\":[1,}}", buying, "invalid character at offset 13", false},
      {"{\"x\":\"\xFF\"}", buying, "invalid UTF-8 in string at offset 6", false},
      // Only the first value is read.
      {"{} trailing", data, ""},
      {"{\"cid\":1} {\"cid\":2}", buying, "cid: 1"},
      {"{}}", data, ""},
      // A field given twice, also under its other name or with null first.
      {"{\"cid\":1,\"cid\":2}", buying, "duplicate field \"cid\" at offset 15", false},
      {"{\"cid\":null,\"cid\":2}", buying, "duplicate field \"cid\" at offset 18", false},
      {"{\"limitPurchaseInfo\":{\"leftNum\":1}}", commodity, "limit_purchase_info { leftNum: 1 }"},
      {"{\"limit_purchase_info\":{\"leftNum\":1}}", commodity,
       "limit_purchase_info { leftNum: 1 }"},
      {"{\"limitPurchaseInfo\":{},\"limit_purchase_info\":{}}", commodity,
       "duplicate field \"limit_purchase_info\" at offset 46", false},
      // Two members of one oneof; a null member does not count.
      {"{\"chatBubbleData\":{},\"bundleData\":{}}", commodity,
       "oneof extra is already set at offset 34", false},
      {"{\"chatBubbleData\":null,\"bundleData\":{}}", commodity, "bundleData {}"},
      {"{\"groupId\":0,\"desc\":\"\"}", commodity, "groupId: 0 desc: ''"},
      {"{\"tags\":[{\"id\":\"1\"},{\"id\":\"2\"}]}", commodity,
       "tags { id: '1' } tags { id: '2' }"},
      {"{\"tags\":[null]}", commodity, "expected an object at offset 9", false},
      {"{\"tags\":{}}", commodity, "expected an array at offset 8", false},
      {"{\"price\":[]}", commodity, "expected an object at offset 9", false},
      {"{\"price\":null}", commodity, ""},
      // Not an object, or nothing at all.
      {"", data, "no JSON value", false},
      {"   ", data, "no JSON value", false},
      {"[]", data, "expected an object at offset 0", false},
      {"\"x\"", data, "expected an object at offset 0", false},
      {"null", data, "expected an object at offset 0", false},
      {"{\"cid\":1", buying, "unexpected end of input, expected ',' at offset 8", false},
      {"{\"cid\" 1}", buying, "expected ':' at offset 7", false},
  });
}

TEST(JsonCodecDecode, NestingIsBoundedAlsoInSkippedMembers) {
  auto nested = [](int depth) {
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"cid\":4}";
  };
  GetBuyingRequest req;
  ASSERT_THAT(DecodeFirstValue(nested(kDefaultMaxDepth - 1), &req), IsOk());
  EXPECT_EQ(req.cid(), 4);
  EXPECT_THAT(DecodeFirstValue(nested(kDefaultMaxDepth), &req),
              HasErrorText(HasSubstr("nesting too deep")));
  EXPECT_THAT(DecodeFirstValue(nested(5'000'000), &req),
              HasErrorText(HasSubstr("nesting too deep")));
}

TEST(JsonCodecDecode, ClearsTheMessageFirst) {
  GetBuyingRequest req;
  req.set_cid(9);
  req.set_shoptab("chip");
  ASSERT_THAT(DecodeFirstValue("{\"cid\":1}", &req), IsOk());
  EXPECT_EQ(req.cid(), 1);
  EXPECT_EQ(req.shoptab(), "");
}

TEST(JsonCodec, MapsAreObjectsInKeyOrder) {
  // Well-known types get no special form: a Struct is a plain map message.
  google::protobuf::Struct s;
  ASSERT_THAT(DecodeFirstValue(
                  R"({"fields":{"b":{"number_value":2},"a":{"string_value":"x"},"c":{}}})", &s),
              IsOk());
  ASSERT_EQ(s.fields().size(), 3u);
  EXPECT_EQ(Json(s), R"({"fields":{"a":{"string_value":"x"},"b":{"number_value":2},"c":{}}})");
  EXPECT_THAT(DecodeFirstValue(R"({"fields":{"a":{},"a":{}}})", &s),
              HasErrorText("duplicate map key \"a\" at offset 22"));
  EXPECT_THAT(DecodeFirstValue(R"({"fields":{"a":null}})", &s),
              HasErrorText("expected an object at offset 15"));
  EXPECT_THAT(DecodeFirstValue(R"({"fields":[]})", &s),
              HasErrorText("expected an object at offset 10"));
}

TEST(BinaryForm, UnknownAndMismatchedFieldsAreKept) {
  // Field 1 of GetDataContentReply is not assigned.
  GetDataContentReply reply;
  ASSERT_TRUE(reply.ParseFromString(std::string("\x08\x05", 2)));
  EXPECT_EQ(reply.items_size(), 0);
  EXPECT_EQ(Hex(reply.SerializeAsString()), "0805");
  // Fields 16, 25 and 26 of MallCommodity are not assigned either.
  MallCommodity c;
  ASSERT_TRUE(c.ParseFromString(std::string("\x80\x01\x01\xc8\x01\x02\xd0\x01\x03", 9)));
  EXPECT_EQ(Json(c), kEmptyCommodity);
  EXPECT_EQ(Hex(c.SerializeAsString()), "800101c80102d00103");
  // cid (varint) sent as a length-delimited field stays unset.
  GetBuyingRequest req;
  ASSERT_TRUE(req.ParseFromString(std::string("\x0a\x01x", 3)));
  EXPECT_EQ(req.cid(), 0);
  EXPECT_EQ(Hex(req.SerializeAsString()), "0a0178");
  // Truncated input and a string that is not UTF-8 fail.
  EXPECT_FALSE(
      req.ParseFromString(std::string("\x12\x05"
                                      "ab",
                                      4)));
  EXPECT_FALSE(req.ParseFromString(std::string("\x12\x01\xFF", 3)));
}

}  // namespace
}  // namespace mallsvc::platform::protojson
