/*
 * Populates the provider graph with settings that point at the test servers and checks the result.
 * ExpectWired fetches a component by key, and the ExpectLinks overloads walk its `kDeps` list,
 * recursing into embedded parts, to compare each pointer field with the object the graph holds
 * under that link's key. The fixture installs the configuration before the test reads it and
 * empties it afterwards. The database and Redis handles are instead unwrapped layer by layer.
 */
#include "mall/deps/deps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/user/auth/user_req_auth.h"
#include "mall/business/mall/api_check_bundle_data.h"
#include "mall/business/mall/api_check_group_order.h"
#include "mall/business/mall/api_get_buying.h"
#include "mall/business/mall/api_get_data.h"
#include "mall/business/mall/api_get_data_content.h"
#include "mall/business/mall/api_get_list.h"
#include "mall/business/service/bundle_service.h"
#include "mall/business/service/chip_service.h"
#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "mall/server/mall_server.h"
#include "orm/drivers/mysql_executor.h"
#include "orm/quelm/memo_executor.h"
#include "testing/log_capture.h"
#include "testing/servers.h"
#include "util/config.h"
#include "util/redis_util/memo_client.h"

namespace mallsvc::deps {
namespace {

using util::obj_graph::ObjGraph;

// Declared ahead because the two overloads call each other: a tuple may hold components and a
// component may embed a tuple. Without this line the tuple overload would not find the general
// one, since argument-dependent lookup does not search this namespace for types from elsewhere.
template <typename T>
void ExpectLinks(const ObjGraph& objs, const T& obj);

// Each part of a tuple of embedded parts is linked (ExpectLinks).
template <typename... T>
void ExpectLinks(const ObjGraph& objs, const std::tuple<T...>& parts) {
  std::apply([&](const T&... part) { (ExpectLinks(objs, part), ...); }, parts);
}

// Every declared link of `obj` (and of its embedded parts) points at the
// object registered under the link's key; every declared handle is set.
template <typename T>
void ExpectLinks(const ObjGraph& objs, const T& obj) {
  // `kDeps` is unpacked into one call of the inner lambda per entry. A failed ASSERT returns only
  // from that inner lambda, so the remaining entries are still checked.
  std::apply(
      [&](const auto&... deps) {
        (
            [&](const auto& dep) {
              // An entry with a `Key()` is a link to a registered object; one without it names an
              // embedded part.
              if constexpr (requires { dep.Key(); }) {
                SCOPED_TRACE(std::string(dep.Key()));
                const util::obj_graph::Object* want = objs.Find(dep.Key());
                ASSERT_NE(want, nullptr);
                const auto& field = obj.*dep.member;
                // `decltype(field)` is a reference type, for which is_pointer_v is false, so the
                // reference is stripped first. For a link held in something other than a raw
                // pointer, only the registration is checked.
                if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(field)>>) {
                  // Checked apart from the equality, which two null pointers would satisfy.
                  EXPECT_NE(field, nullptr);
                  EXPECT_EQ(static_cast<const void*>(field), want->ptr.get());
                }
              } else {
                ExpectLinks(objs, obj.*dep.member);
              }
            }(deps),
            ...);
      },
      T::kDeps);
}

// The component under `key` is wired (ExpectLinks).
template <typename T>
void ExpectWired(const ObjGraph& objs, const std::string& key) {
  SCOPED_TRACE(key);
  // When no object comes back, the ASSERT leaves this helper only; the test goes on with the next
  // component.
  T* obj = objs.Get<T>(key);
  ASSERT_NE(obj, nullptr);
  ExpectLinks(objs, *obj);
}

class CreateProviderGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The master and read-only pools of one database get the same DSN here, which gives the
    // distinct-pool check in the test its point.
    util::Config().SetForTest({
        {"readonly_db_zorvan.dsn", testenv::MysqlDsn("zorvan")},
        {"master_db_zorvan.dsn", testenv::MysqlDsn("zorvan")},
        {"readonly_db_quava.dsn", testenv::MysqlDsn("quava")},
        {"master_db_quava.dsn", testenv::MysqlDsn("quava")},
        {"readonly_db_config.dsn", testenv::MysqlDsn("config")},
        {"redis_cache.addr", testenv::RedisAddr()},
        {"auth.token_key", "test-key-123"},
        {"auth.verify_salt", "test-salt-12"},
    });
  }
  void TearDown() override { util::Config().SetForTest({}); }
  testenv::LogCapture log_;
};

TEST_F(CreateProviderGraphTest, WiresEveryComponentByKeyInByteOrder) {
  // `value()` needs a successful read, so the settings above must all parse. No wrappers are
  // passed, which lets the casts below find the driver directly under the memo.
  std::unique_ptr<ObjGraph> objs =
      CreateProviderGraph(std::make_shared<const Settings>(ReadSettings(util::Config()).value()))
          .CreatePopulatedObjectGraph();

  // Bytes are compared, so capitals sort before small letters: "DBReadOnlyZorvan" comes before
  // "DataRecommendService" because 'B' is 0x42 and 'a' is 0x61. Registration order plays no part:
  // "Ctx" is registered first yet stands ninth.
  std::vector<std::string> want_order = {"APICheckBundleData",
                                         "APICheckGroupOrder",
                                         "APIGetBuying",
                                         "APIGetData",
                                         "APIGetDataContent",
                                         "APIGetList",
                                         "BundleService",
                                         "ChipService",
                                         "Ctx",
                                         "DBMasterQuava",
                                         "DBMasterZorvan",
                                         "DBReadOnlyConfig",
                                         "DBReadOnlyQuava",
                                         "DBReadOnlyZorvan",
                                         "DataRecommendService",
                                         "LimitedPurchaseSvc",
                                         "MallBuyService",
                                         "MallDiscountService",
                                         "MallGroupPurchaseService",
                                         "MallModel",
                                         "MallService",
                                         "RedisCache",
                                         "Server",
                                         "UserReqAuth"};
  EXPECT_EQ(objs->CreationOrder(), want_order);

  namespace api = business::api;
  namespace service = business::service;
  ExpectWired<common::user::auth::UserReqAuth>(*objs, "UserReqAuth");
  ExpectWired<api::APIGetData>(*objs, "APIGetData");
  ExpectWired<api::APIGetDataContent>(*objs, "APIGetDataContent");
  ExpectWired<api::APIGetList>(*objs, "APIGetList");
  ExpectWired<api::APIGetBuying>(*objs, "APIGetBuying");
  ExpectWired<api::APICheckBundleData>(*objs, "APICheckBundleData");
  ExpectWired<api::APICheckGroupOrder>(*objs, "APICheckGroupOrder");
  ExpectWired<service::MallService>(*objs, "MallService");
  ExpectWired<service::MallBuyService>(*objs, "MallBuyService");
  ExpectWired<service::MallModel>(*objs, "MallModel");
  ExpectWired<service::BundleService>(*objs, "BundleService");
  ExpectWired<service::LimitedPurchaseSvc>(*objs, "LimitedPurchaseSvc");
  ExpectWired<service::MallDiscountService>(*objs, "MallDiscountService");
  ExpectWired<service::DataRecommendService>(*objs, "DataRecommendService");
  ExpectWired<service::MallGroupPurchaseService>(*objs, "MallGroupPurchaseService");
  ExpectWired<service::ChipService>(*objs, "ChipService");
  ExpectWired<server::MallServerImpl>(*objs, "Server");

  // The five database handles are MySQL executors over five distinct pools,
  // behind the call memo, registered under the interface type.
  std::vector<const void*> pools;
  for (const char* key : {"DBMasterQuava", "DBMasterZorvan", "DBReadOnlyConfig", "DBReadOnlyQuava",
                          "DBReadOnlyZorvan"}) {
    auto* memo =
        dynamic_cast<orm::quelm::MemoExecutor*>(objs->Get<orm::quelm::ContextExecutor>(key));
    ASSERT_NE(memo, nullptr) << key;
    auto* db = dynamic_cast<orm::drivers::MysqlExecutor*>(memo->inner().get());
    ASSERT_NE(db, nullptr) << key;
    pools.push_back(db->pool().get());
    EXPECT_NE(pools.back(), nullptr) << key;
  }
  // std::unique drops only adjacent equals, so the addresses are sorted first. It returns the end
  // when nothing was dropped; with one address shared by two handles it would return one position
  // earlier.
  std::sort(pools.begin(), pools.end());
  EXPECT_EQ(std::unique(pools.begin(), pools.end()), pools.end());
  auto* redis = dynamic_cast<util::redis_util::MemoClient*>(
      objs->Get<util::redis_util::IClient>("RedisCache"));
  ASSERT_NE(redis, nullptr);
  EXPECT_NE(redis->inner(), nullptr);

  const std::vector<std::string> lines = log_.Lines();
  // Guards `back()` below, which is undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().find(" Initiated: ") != std::string::npos) << lines.back();
}

}  // namespace
}  // namespace mallsvc::deps
