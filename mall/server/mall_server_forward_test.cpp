#include <gtest/gtest.h>

#include "mall/server/mall_server_impl.h"

namespace mallsvc::server {
namespace {

// Every call reaches its handler through the service object unchanged: each
// handler aborts a call without an authenticated caller (the interceptor
// always puts one there); the replies stay empty.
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

  GetDataReply r1;
  EXPECT_THROW((void)mall.GetData(ctx, {}, r1), Panic);
  GetDataContentReply r2;
  EXPECT_THROW((void)mall.GetDataContent(ctx, {}, r2), Panic);
  GetListReply r3;
  EXPECT_THROW((void)mall.GetList(ctx, {}, r3), Panic);
  GetBuyingReply r4;
  EXPECT_THROW((void)mall.GetBuying(ctx, {}, r4), Panic);
  CheckBundleDataReply r5;
  EXPECT_THROW((void)mall.CheckBundleData(ctx, {}, r5), Panic);
  CheckGroupOrderReply r6;
  EXPECT_THROW((void)mall.CheckGroupOrder(ctx, {}, r6), Panic);
  EXPECT_EQ(r1.ByteSizeLong() + r2.ByteSizeLong() + r3.ByteSizeLong() + r4.ByteSizeLong() +
                r5.ByteSizeLong() + r6.ByteSizeLong(),
            0u);
}

}  // namespace
}  // namespace mallsvc::server
