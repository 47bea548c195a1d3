// A handler wired by hand on fakes (no servers): the pattern for testing a
// component's logic with a scripted database, an in-memory cache and a
// pinned clock.
#include "mall/business/mall/api_get_data.h"

#include <gtest/gtest.h>

#include <memory>

#include "mall/business/service/mall_model.h"
#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"
#include "util/obj_graph/provider_graph.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::api {
namespace {

TEST(APIGetData, RunsOnFakesWithoutServers) {
  orm::quelm::FakeExecutor db;
  util::redis_util::FakeClient redis;
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1'700'000'000));
  service::MallModel model;
  model.DBReadOnlyZorvan = &db;
  APIGetData handler;
  handler.DBReadOnlyZorvan = &db;
  handler.RedisCache = &redis;
  handler.MallModel = &model;

  // Without an authenticated caller the request aborts before any read.
  GetDataReply reply;
  EXPECT_THAT([&] { (void)handler.Handle(Context::Background(), GetDataRequest(), reply); },
              testenv::PanicsWith(::testing::HasSubstr("MustGetAuthResult")));
  EXPECT_EQ(reply.ByteSizeLong(), 0u);
  EXPECT_TRUE(db.calls().empty());
  EXPECT_TRUE(redis.calls().empty());
}

TEST(APIGetData, TheGraphTakesFakesUnderTheInterfaceTypesOnly) {
  auto graph_with = [](std::shared_ptr<orm::quelm::ContextExecutor> db) {
    util::obj_graph::ProviderGraph g = util::obj_graph::NewProviderGraph();
    g.AddValue("DBReadOnlyZorvan", std::move(db))
        .AddValue("RedisCache", std::shared_ptr<util::redis_util::IClient>(
                                    std::make_shared<util::redis_util::FakeClient>()))
        .AddValue("MallModel", std::make_shared<service::MallModel>());
    return g;
  };
  auto fake = std::make_shared<orm::quelm::FakeExecutor>();
  std::unique_ptr<util::obj_graph::ObjGraph> objs = graph_with(fake).CreatePopulatedObjectGraph();
  EXPECT_EQ(objs->Get<service::MallModel>("MallModel")->DBReadOnlyZorvan, fake.get());

  // Registered under its own type, the fake does not match the declared link.
  util::obj_graph::ProviderGraph wrong = util::obj_graph::NewProviderGraph();
  wrong.AddValue("DBReadOnlyZorvan", fake)
      .AddValue("MallModel", std::make_shared<service::MallModel>());
  EXPECT_THAT([&] { (void)wrong.CreatePopulatedObjectGraph(); },
              testenv::PanicsWith("ProviderGraph: CreatePopulatedObjectGraph:MallModel "
                                  "(mallsvc::business::service::MallModel) needs key "
                                  "DBReadOnlyZorvan as mallsvc::orm::quelm::ContextExecutor*, "
                                  "but it holds mallsvc::orm::quelm::FakeExecutor"));
}

}  // namespace
}  // namespace mallsvc::business::api
