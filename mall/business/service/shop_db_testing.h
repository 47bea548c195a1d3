// A small shop on the test servers for the list, shelf and handler tests:
// every component taken from the service's own object graph
// (deps::CreateProviderGraph), its database handles and Redis client
// replaced by the test's handles on the real main, wallet and configuration
// databases and a Redis database of the test's own; the clock pinned, and
// helpers that add catalogue rows with the fields the lists read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/commodity/commodity.h"
#include "mall/business/service/bundle_service.h"
#include "mall/business/service/chip_service.h"
#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "mall/business/service/shop_shelves.h"
#include "mall/business/service/viewer.h"
#include "mall/deps/deps.h"
#include "mall/deps/settings.h"
#include "mall/models/config/rqf_activity_discount.h"
#include "mall/models/config/rqf_group_purchase_commodity.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/models/zorvan/zv_commodity_discount.h"
#include "mall/models/zorvan/zv_commodity_limit_activity.h"
#include "mall/models/zorvan/zv_commodity_recommend.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "util/obj_graph/obj_graph.h"
#include "util/redis_util/client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service::testing {

inline constexpr int64_t kNow = 1'700'000'000;
inline constexpr std::string_view kImageDomain = "https://img.example/";
inline constexpr std::string_view kBadgeDomain = "https://badges.example";

// A viewer of user `uid` in language `lang` and big area `area` with the avatar `icon`.
inline Viewer ViewerOf(uint64_t uid, std::string lang, std::string area, std::string icon,
                       SceneCommodity scene = SceneCommodity::mall) {
  Viewer v;
  v.uid = uid;
  v.user_lang = std::move(lang);
  v.big_area = std::move(area);
  v.user_icon = std::move(icon);
  v.scene = scene;
  return v;
}

// A database handle that records each statement (its text and arguments)
// and runs it on `inner`.
class RecordingExecutor final : public orm::quelm::ContextExecutor {
 public:
  struct Statement {
    std::string query;
    std::vector<orm::quelm::Value> args;
  };
  explicit RecordingExecutor(orm::quelm::ContextExecutor& inner) : inner_(inner) {}

  Result<orm::quelm::ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                             std::span<const orm::quelm::Value> args) override {
    statements.push_back({query, {args.begin(), args.end()}});
    return inner_.ExecContext(ctx, query, args);
  }
  Result<orm::quelm::Rows> QueryContext(const Context& ctx, const std::string& query,
                                        std::span<const orm::quelm::Value> args) override {
    statements.push_back({query, {args.begin(), args.end()}});
    return inner_.QueryContext(ctx, query, args);
  }
  bool StreamsRows() const override { return inner_.StreamsRows(); }
  Error QueryEachContext(const Context& ctx, const std::string& query,
                         std::span<const orm::quelm::Value> args,
                         orm::quelm::RowSink& sink) override {
    statements.push_back({query, {args.begin(), args.end()}});
    return inner_.QueryEachContext(ctx, query, args, sink);
  }

  std::vector<Statement> statements;

 private:
  orm::quelm::ContextExecutor& inner_;
};

class ShopDbTest : public ::testing::Test {
 protected:
  using Commodity = common::commodity::ZVCommodity;

  explicit ShopDbTest(int redis_db) : redis_db_(redis_db) {}

  void SetUp() override {
    for (const char* table :
         {"zv_commodity", "zv_commodity_property", "zv_commodity_tag", "zv_commodity_discount",
          "zv_commodity_limit_activity", "zv_commodity_recommend", "zv_commodity_purchase_order",
          "zv_commodity_purchase_order_content", "zv_commodity_chip", "zv_commodity_combination",
          "zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
      orm::table::testing::MustExec(db_, std::string("TRUNCATE TABLE `") + table + "`");
    }
    for (const char* table : {"rqf_activity_discount", "rqf_group_purchase_commodity"}) {
      orm::table::testing::MustExec(config_, std::string("TRUNCATE TABLE `") + table + "`");
    }
    testenv::RedisRaw(redis_db_, {"FLUSHDB"});
  }

  // A commodity on sale in the shop's app for every language, priced 50.
  static Commodity NewCommodity(int64_t cid, std::optional<std::string> type) {
    Commodity c;
    c.Cid = cid;
    c.Name = "name" + std::to_string(cid);
    c.NameEn = "en" + std::to_string(cid);
    c.Type = std::move(type);
    c.Price = 50;
    c.Image = "img/" + std::to_string(cid) + ".png";
    c.SalingOnShop = 1;
    c.AppID = 11;
    c.Excludes = "";
    return c;
  }
  void Insert(Commodity c) {
    Error err = c.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  void AddCommodity(int64_t cid, std::optional<std::string> type) {
    Insert(NewCommodity(cid, std::move(type)));
  }
  void AddProperty(int64_t cid, uint16_t weight, std::optional<std::string> grant_way = "buy",
                   uint8_t show_on_panel = 1) {
    common::commodity::ZVCommodityProperty p;
    p.Cid = static_cast<uint64_t>(cid);
    p.Weight = weight;
    p.GrantWay = std::move(grant_way);
    p.ShowOnPanel = show_on_panel;
    Error err = p.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  // A discount activity of `area` running from `begin` to `end`; gives its id.
  int64_t AddDiscountActivity(const std::string& area, int64_t begin, int64_t end) {
    models::config::RQFActivityDiscount a;
    a.Name = "sale";
    a.BigArea = area;
    a.Status = 1;
    a.BeginTime = begin;
    a.EndTime = end;
    Error err = a.Insert(ctx_, config_, orm::quelm::Columns::Infer());
    EXPECT_THAT(err, testenv::IsOk());
    return static_cast<int64_t>(a.ID);
  }
  void AddDiscount(int64_t activity, int64_t cid, int64_t price) {
    models::zorvan::ZVCommodityDiscount d;
    d.ActiveID = activity;
    d.Cid = cid;
    d.DiscountPrice = price;
    Error err = d.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  void AddLimit(const std::string& area, int64_t cid, int64_t end, int64_t sales) {
    models::zorvan::ZVCommodityLimitActivity a;
    a.ActivityName = "limited";
    a.Cid = cid;
    a.SalesNum = sales;
    a.BigareaID = area;
    a.ActivityStartTime = kNow - 100;
    a.ActivityEndTime = end;
    Error err = a.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  void AddGroup(int64_t cid, const std::string& areas) {
    models::config::RQFGroupPurchaseCommodity g;
    g.Cid = static_cast<uint64_t>(cid);
    g.BigArea = areas;
    g.BeginTime = kNow - 100;
    g.EndTime = kNow + 100;
    Error err = g.Insert(ctx_, config_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  void AddRecommend(int64_t cid, const std::string& type, std::optional<std::string> weight,
                    uint8_t app = 11) {
    models::zorvan::ZVCommodityRecommend r;
    r.Cid = cid;
    r.Type = type;
    r.Weight = std::move(weight);
    r.AppID = app;
    Error err = r.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  // A chip of `category`/`level` (its own commodity `chip_cid` with a
  // picture) and a combination selling `cid` for `num` of them in `areas`.
  void AddChipOffer(int64_t chip_cid, int64_t cid, uint64_t num, const std::string& areas) {
    Commodity chip = NewCommodity(chip_cid, "chip");
    chip.Image = "chip.png";
    Insert(chip);
    models::zorvan::ZVCommodityChip c;
    c.Cid = static_cast<uint64_t>(chip_cid);
    c.Category = 1;
    c.Level = 2;
    Error err = c.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
    models::zorvan::ZVCommodityCombination combo;
    combo.Cid = static_cast<uint64_t>(cid);
    combo.ChipCategory = 1;
    combo.ChipLevel = 2;
    combo.Num = num;
    combo.BeginTime = kNow - 100;
    combo.EndTime = kNow + 100;
    combo.Bigarea = areas;
    err = combo.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    ASSERT_THAT(err, testenv::IsOk());
  }
  // A user with a profile (avatar `icon`), a language setting and a big area.
  void AddUser(uint64_t uid, const std::string& lang, int big_area_id, const std::string& icon) {
    using orm::table::testing::MustExec;
    MustExec(db_,
             "INSERT INTO zv_user_profile (uid, name, icon, sex, birthday, sign) "
             "VALUES (?, 'user', ?, 1, 19950615, '')",
             {uid, icon});
    MustExec(db_, "INSERT INTO zv_user_settings (uid, language) VALUES (?, ?)", {uid, lang});
    MustExec(db_, "INSERT INTO zv_user_bigarea (uid, bigarea_id) VALUES (?, ?)",
             {uid, big_area_id});
  }

  // The cids of `items`, in order.
  static std::vector<int32_t> Cids(const std::vector<MallCommodity>& items) {
    std::vector<int32_t> out;
    for (const MallCommodity& item : items) out.push_back(item.cid());
    return out;
  }
  template <typename R>
  static std::vector<int32_t> Cids(const R& repeated) {
    return Cids(std::vector<MallCommodity>(repeated.begin(), repeated.end()));
  }

  // What `call` gives while `table` of `db` (the catalogue's database by
  // default) cannot be read.
  Error WithoutTable(orm::quelm::ContextExecutor& db, const std::string& table,
                     const std::function<Error()>& call) {
    orm::table::testing::MustExec(db, "RENAME TABLE `" + table + "` TO `" + table + "_gone`");
    const Error err = call();
    orm::table::testing::MustExec(db, "RENAME TABLE `" + table + "_gone` TO `" + table + "`");
    return err;
  }
  Error WithoutTable(const std::string& table, const std::function<Error()>& call) {
    return WithoutTable(db_, table, call);
  }

  // The error text of renaming `table` of `db` away for the rest of the test.
  void HideTable(orm::quelm::ContextExecutor& db, const std::string& table) {
    orm::table::testing::MustExec(db, "RENAME TABLE `" + table + "` TO `" + table + "_hidden`");
    hidden_.push_back({&db, table});
  }
  void TearDown() override {
    for (const auto& [db, table] : hidden_) {
      orm::table::testing::MustExec(*db, "RENAME TABLE `" + table + "_hidden` TO `" + table + "`");
    }
  }

  // The settings of the graph: the image and badge domains, the test
  // servers' addresses and a pair of token secrets.
  std::shared_ptr<const deps::Settings> Settings() const {
    deps::Settings s;
    s.image.image_domain = std::string(kImageDomain);
    s.image.image_proxy_domain = "https://proxy.example/";
    s.nobility.icon_domain = std::string(kBadgeDomain);
    s.auth = {"test-key-123", "test-salt-12"};
    s.readonly_db_zorvan.dsn = s.master_db_zorvan.dsn = testenv::MysqlDsn("zorvan");
    s.readonly_db_quava.dsn = s.master_db_quava.dsn = testenv::MysqlDsn("quava");
    s.readonly_db_config.dsn = testenv::MysqlDsn("config");
    s.redis_cache.addr = testenv::RedisAddr();
    s.redis_cache.db = redis_db_;
    return std::make_shared<const deps::Settings>(std::move(s));
  }

  // The service's graph with the test's database handles (by the database of
  // the key) and Redis client in place of those it makes.
  std::unique_ptr<util::obj_graph::ObjGraph> NewGraph() {
    deps::ClientWrappers wrap;
    wrap.db = [](const std::string& key, std::shared_ptr<orm::quelm::ContextExecutor>) {
      const char* db = key.ends_with("Quava")    ? "quava"
                       : key.ends_with("Config") ? "config"
                                                 : "zorvan";
      // The test's handles live for the whole test program.
      return std::shared_ptr<orm::quelm::ContextExecutor>(std::shared_ptr<void>(),
                                                          &orm::table::testing::TestDb(db));
    };
    wrap.redis = [this](std::shared_ptr<util::redis_util::IClient>) { return redis_; };
    return deps::CreateProviderGraph(Settings(), std::move(wrap)).CreatePopulatedObjectGraph();
  }
  template <typename T>
  T& Get(std::string_view key) {
    return *objs_->Get<T>(key);
  }
  // A part wired from the graph.
  template <typename T>
  T Wired(std::string_view name) {
    T part;
    Error err = objs_->Wire(part, name);
    EXPECT_THAT(err, testenv::IsOk());
    return part;
  }

  int redis_db_;
  util::time_util::FakeClock clock_{util::time_util::Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = orm::table::testing::TestDb("zorvan");
  orm::quelm::ContextExecutor& config_ = orm::table::testing::TestDb("config");
  orm::quelm::ContextExecutor& quava_ = orm::table::testing::TestDb("quava");
  std::shared_ptr<util::redis_util::IClient> redis_ =
      util::redis_util::NewClient(testenv::RedisAddr(), "", redis_db_);
  std::unique_ptr<util::obj_graph::ObjGraph> objs_ = NewGraph();
  MallModel& model_ = Get<MallModel>("MallModel");
  ChipService& chips_ = Get<ChipService>("ChipService");
  MallDiscountService& discount_ = Get<MallDiscountService>("MallDiscountService");
  LimitedPurchaseSvc& limited_ = Get<LimitedPurchaseSvc>("LimitedPurchaseSvc");
  MallGroupPurchaseService& group_ = Get<MallGroupPurchaseService>("MallGroupPurchaseService");
  BundleService& bundle_ = Get<BundleService>("BundleService");
  MallService& mall_ = Get<MallService>("MallService");
  DataRecommendService& recommend_ = Get<DataRecommendService>("DataRecommendService");
  MallBuyService& buy_ = Get<MallBuyService>("MallBuyService");
  CommodityFormatter formatter_ = Wired<CommodityFormatter>("CommodityFormatter");
  ShopShelves shelves_ = Wired<ShopShelves>("ShopShelves");
  std::vector<std::pair<orm::quelm::ContextExecutor*, std::string>> hidden_;
};

}  // namespace mallsvc::business::service::testing
