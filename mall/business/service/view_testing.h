// Literal inputs of the server-free tests of the formatter and the views:
// settings with image and badge addresses, the viewer, and bundle members
// with the commodities an expansion would have read for them.
//
//   MallModel model{testing::ImageSettings()};
//   testing::Members m = testing::MembersOf({{1, 2}}, {row1});  // 2 of cid 1
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/commodity/commodity.h"
#include "common/nobility/settings.h"
#include "mall/business/service/bundle_offers.h"
#include "mall/business/service/image_url.h"
#include "mall/business/service/viewer.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"

namespace mallsvc::business::service::testing {

// Unstyled images under "https://img.example/", styled ones under
// "https://proxy.example/".
inline service::ImageSettings ImageSettings() {
  return {"https://img.example/", "https://proxy.example/"};
}

// Badges under "https://badges.example".
inline common::nobility::NobilitySettings BadgeSettings() { return {"https://badges.example"}; }

// User 7 ("Me", avatar "avatar/me.png") in "en", with the profile read.
inline Viewer Me() {
  Viewer v;
  v.uid = 7;
  v.user_lang = "en";
  v.big_area = "en";
  v.user_icon = "avatar/me.png";
  v.profile.UID = 7;
  v.profile.Name = "Me";
  v.profile.Icon = v.user_icon;
  v.profile.Sex = 2;
  v.profile.Age = 31;
  return v;
}

// Commodity `cid` of `type` on sale: named "name<cid>", sub-type "流行",
// description "d", images "img/<cid>.png" and "bg/<cid>.png", rarity S,
// stored price 60 (12 gold beans).
inline common::commodity::ZVCommodity OnSale(int64_t cid, std::string type) {
  common::commodity::ZVCommodity row;
  row.Cid = cid;
  row.Name = "name" + std::to_string(cid);
  row.SubType = "流行";
  row.Type = std::move(type);
  row.Description = "d";
  row.Image = "img/" + std::to_string(cid) + ".png";
  row.ImageBG = "bg/" + std::to_string(cid) + ".png";
  row.Price = 60;
  row.CommodityLevel = "S";
  row.SalingOnShop = 1;
  return row;
}

// Member rows and their commodities, indexed as an expansion indexes them.
struct Members {
  models::zorvan::ZVCommodityBundleConfigSlice rows;
  MemberCommodities commodities;
};

// The members (cid, count) in order, weights descending from their count of
// members, over copies of `commodities`.
inline Members MembersOf(const std::vector<std::pair<int64_t, uint64_t>>& members,
                         const std::vector<common::commodity::ZVCommodity>& commodities) {
  Members out;
  auto weight = static_cast<int16_t>(members.size());
  for (const auto& [cid, num] : members) {
    auto row = std::make_unique<models::zorvan::ZVCommodityBundleConfig>();
    row->Cid = static_cast<uint64_t>(cid);
    row->Num = num;
    row->Weight = weight--;
    out.rows.push_back(std::move(row));
  }
  for (const common::commodity::ZVCommodity& c : commodities) {
    out.commodities.rows.push_back(std::make_unique<common::commodity::ZVCommodity>(c));
  }
  for (const auto& row : out.commodities.rows) out.commodities.by_cid.emplace(row->Cid, row.get());
  return out;
}

}  // namespace mallsvc::business::service::testing
