// The test shop of shop_db_testing.h with bundles and purchase views: bundle
// offers and members, gift rows, nobility ranks and the caller's profile.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/user/user_profile.h"
#include "mall/business/service/mall_buy_service.h"
#include "mall/business/service/shop_db_testing.h"
#include "testing/matchers.h"

namespace mallsvc::business::service::testing {

class BuyingDbTest : public ShopDbTest {
 protected:
  explicit BuyingDbTest(int redis_db) : ShopDbTest(redis_db) {}

  void SetUp() override {
    ShopDbTest::SetUp();
    for (const char* table : {"zv_commodity_bundle", "zv_commodity_bundle_config", "zv_gift"}) {
      orm::table::testing::MustExec(db_, std::string("TRUNCATE TABLE `") + table + "`");
    }
    orm::table::testing::MustExec(quava_, "TRUNCATE TABLE `user_nobility`");
  }

  // An offer of bundle commodity `cid` in `area` at stored `price`, active
  // around kNow unless a window is given; gives its id.
  uint64_t AddOffer(int64_t cid, const std::string& area, int64_t price, int64_t begin = kNow - 100,
                    int64_t end = kNow + 100) {
    orm::table::testing::MustExec(
        db_,
        "INSERT INTO `zv_commodity_bundle` (`cid`, `bigarea`, `price`, `begin_time`, `end_time`) "
        "VALUES (?, ?, ?, ?, ?)",
        {cid, area, price, begin, end});
    auto row = db_.QueryRowContext(ctx_, "SELECT MAX(`id`) FROM `zv_commodity_bundle`", {});
    uint64_t id = 0;
    EXPECT_THAT(row.Scan(&id), testenv::IsOk());
    return id;
  }
  void AddMember(uint64_t offer, int64_t cid, uint64_t num, int16_t weight) {
    orm::table::testing::MustExec(db_,
                                  "INSERT INTO `zv_commodity_bundle_config` (`bundle_id`, `cid`, "
                                  "`num`, `weight`) VALUES (?, ?, ?, ?)",
                                  {offer, cid, num, int64_t{weight}});
  }
  // A gift row with the animation columns of a mount.
  void AddGift(int64_t id, const std::string& type, std::optional<std::string> xratio,
               int8_t with_end) {
    orm::table::testing::MustExec(
        db_,
        "INSERT INTO `zv_gift` (`id`, `name`, `type`, `with_end`, `size`, `size_big`, `xratio`, "
        "`xtype`, `excludes`, `tag_ids`, `description`, `jump_page`, `vap_type`, `vap_size`, "
        "`description_tw`, `description_en`, `description_th`, `description_id`, "
        "`description_pt`, `description_es`, `desc_icon`, `desc_redirect`) VALUES (?, 'gift', ?, "
        "?, 120, 360, ?, 'svga', '', '', '', '', 'mp4', 4096, '', '', '', '', '', '', '', '')",
        {id, type, int64_t{with_end}, xratio ? orm::quelm::Value(*xratio) : orm::quelm::Value()});
  }
  void AddNobility(uint64_t uid, int level) {
    orm::table::testing::MustExec(quava_,
                                  "INSERT INTO `user_nobility` (`uid`, `level`) VALUES (?, ?)",
                                  {uid, int64_t{level}});
  }
  // The caller of the purchase views.
  static common::user::UserProfile Me() {
    common::user::UserProfile p;
    p.UID = 7;
    p.Name = "Me";
    p.Icon = "avatar/me.png";
    p.Sex = 2;
    p.Age = 31;
    return p;
  }
  // Me() as the viewer in "en".
  static Viewer MeViewer() {
    Viewer v = ViewerOf(7, "en", "en", Me().Icon);
    v.profile = Me();
    return v;
  }
  // The purchase view of `cid` for Me() in "en".
  Error View(int64_t cid, std::optional<MallBuyInfo>& view, std::string_view shop_tab = "header") {
    return buy_.CommodityBuyingData(ctx_, MeViewer(), cid, shop_tab, view);
  }
};

}  // namespace mallsvc::business::service::testing
