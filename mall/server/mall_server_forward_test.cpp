#include <gtest/gtest.h>

#include <string>

#include "mall/server/mall_server_impl.h"
#include "rpc/errors.h"

namespace mallsvc::server {
namespace {

// Until the handlers have behaviour, every call answers "unimplemented"
// with an empty reply, through the service object unchanged.
TEST(MallServerImpl, ForwardsEveryCallToItsHandler) {
  business::api::APIGetData get_data;
  business::api::APIGetDataContent get_data_content;
  business::api::APIGetList get_list;
  business::api::APIGetBuying get_buying;
  business::api::APICheckBundleData check_bundle;
  business::api::APICheckGroupOrder check_order;
  MallServerImpl s;
  s.APIGetData = &get_data;
  s.APIGetDataContent = &get_data_content;
  s.APIGetList = &get_list;
  s.APIGetBuying = &get_buying;
  s.APICheckBundleData = &check_bundle;
  s.APICheckGroupOrder = &check_order;
  rpc_mall::Mall& mall = s;
  const Context ctx = Context::Background();

  auto expect_unimplemented = [](const Error& err, const std::string& method) {
    SCOPED_TRACE(method);
    const auto* re = err.As<rpc::RpcError>();
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->Code(), "unimplemented");
    EXPECT_EQ(re->Msg(), method + " is not implemented");
  };
  GetDataReply r1;
  expect_unimplemented(mall.GetData(ctx, {}, r1), "GetData");
  GetDataContentReply r2;
  expect_unimplemented(mall.GetDataContent(ctx, {}, r2), "GetDataContent");
  GetListReply r3;
  expect_unimplemented(mall.GetList(ctx, {}, r3), "GetList");
  GetBuyingReply r4;
  expect_unimplemented(mall.GetBuying(ctx, {}, r4), "GetBuying");
  CheckBundleDataReply r5;
  expect_unimplemented(mall.CheckBundleData(ctx, {}, r5), "CheckBundleData");
  CheckGroupOrderReply r6;
  expect_unimplemented(mall.CheckGroupOrder(ctx, {}, r6), "CheckGroupOrder");
  EXPECT_EQ(r1.ByteSizeLong() + r2.ByteSizeLong() + r3.ByteSizeLong() + r4.ByteSizeLong() +
                r5.ByteSizeLong() + r6.ByteSizeLong(),
            0u);
}

}  // namespace
}  // namespace mallsvc::server
