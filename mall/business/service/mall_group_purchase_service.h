// Group purchase: the commodities offered for group purchase in a big area and
// how many people joined their orders, the fixed group-purchase details of list
// items and buy options, and the check of an invitation to an order.
//
//   GroupPurchaseJoinNums joins;
//   if (Error err = group->GetAllJoinNum(ctx, "en", joins); err) return err;
//   GroupPurchaseInfo info = group->BuildGroupPurchaseInfo(cid, joins.join_nums);
//
// The check of an invitation (CheckPurchaseOrder) is the service's one write
// to a database: the first look of an invited user moves the user's line from
// state 1 to 2.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/user/user_profile.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/models/config/rqf_group_purchase_commodity.h"
#include "mall/models/zorvan/zv_commodity_purchase_order.h"
#include "mall/models/zorvan/zv_commodity_purchase_order_content.h"
#include "mall/server/protobuf/mall_group_buy_data.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/error_util/internal_error.h"
#include "util/obj_graph/object.h"
#include "util/redis_util/client.h"
#include "util/wave.h"

namespace mallsvc::business::service {

namespace group_purchase {

// The hash of join counts: field the commodity id in decimal, value the sum
// of `join_num` over the commodity's orders. It never expires.
inline constexpr std::string_view kJoinNumKey = "ZvCommodityPurchaseOrder.CommodityJoinNum";
// The range of the percentage paid, shown on items and buy options.
inline constexpr std::string_view kDiscountRange = "0:90";
// How many may join one order, shown on buy options.
inline constexpr int32_t kLimitJoinCount = 3;

// Join counts by commodity id.
using JoinNumMap = std::map<uint64_t, int64_t>;

// The display amount of a line's stored `price`, and what the invited user
// pays of it: `discount` percent, computed as discount * amount / 100.
double AmountToPay(uint64_t discount, double amount);
// 100 - `discount`, clamped to the 32-bit field.
int32_t DiscountRatio(uint64_t discount);
// A number as "%v" shows it: the shortest plain decimal, never an exponent
// (1000000, 180.9).
std::string PlainNumber(double v);

}  // namespace group_purchase

// The active group-purchase commodities of a big area.
struct ActiveGroupPurchase {
  std::vector<int64_t> cids;  // in row order
  std::map<int64_t, models::config::RQFGroupPurchaseCommodity> rows;
};

// The active commodities of a big area and their join counts.
struct GroupPurchaseJoinNums {
  std::vector<int64_t> cids;             // in row order
  group_purchase::JoinNumMap join_nums;  // every active commodity (see GetAllJoinNum)
};

struct MallGroupPurchaseService {
  static constexpr std::string_view kName = "MallGroupPurchaseService";

  using Order = models::zorvan::ZVCommodityPurchaseOrder;
  using OrderContent = models::zorvan::ZVCommodityPurchaseOrderContent;

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  orm::quelm::ContextExecutor* DBMasterZorvan = nullptr;
  orm::quelm::ContextExecutor* DBReadOnlyConfig = nullptr;
  util::redis_util::IClient* RedisCache = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallGroupPurchaseService::DBReadOnlyZorvan),
      util::obj_graph::Inject("DBMasterZorvan", &MallGroupPurchaseService::DBMasterZorvan),
      util::obj_graph::Inject("DBReadOnlyConfig", &MallGroupPurchaseService::DBReadOnlyConfig),
      util::obj_graph::Inject("RedisCache", &MallGroupPurchaseService::RedisCache)};

  // The commodities offered in `big_area` right now: begin < now < end (both
  // strict), `big_area` one of the row's comma-separated areas, not deleted.
  // Error: "GetActiveGroupPurchase: get group purchase err". A call reads
  // them once a second of the clock and area (util::DerivedOnce): every list
  // that shows join counts asks for them.
  Result<ActiveGroupPurchase> GetActiveGroupPurchaseByBigarea(const Context& ctx,
                                                              std::string_view big_area) const;
  // The same among the commodities `cids` alone (none: no commodity). Error
  // as GetActiveGroupPurchaseByBigarea.
  Result<ActiveGroupPurchase> GetActiveGroupPurchaseAmong(const Context& ctx,
                                                          std::string_view big_area,
                                                          const std::vector<int64_t>& cids) const;

  // The active commodities of `big_area` and their join counts: from the join
  // hash (one HMGET), the missing ones summed from the orders and written to
  // the hash (one HSET each, no expiry). Every active commodity gets a count;
  // one without orders counts 0 and is not written. Errors: those of
  // GetActiveGroupPurchaseByBigarea (`out` empty); "GetAllJoinNum: get order
  // join num err" when the HMGET or the sum fails, or when the last cached
  // count read is not a decimal integer (it counts 0), with `out` holding the
  // ids and the counts read so far.
  Error GetAllJoinNum(const Context& ctx, std::string_view big_area,
                      GroupPurchaseJoinNums& out) const;

  // GetAllJoinNum for the commodities among `cids` alone: those of them
  // active in `big_area` (one query, whatever the size of the catalogue) and
  // their join counts, read and summed as GetAllJoinNum does. Errors as
  // GetAllJoinNum.
  Error GetJoinNumsOf(const Context& ctx, std::string_view big_area,
                      const std::vector<int64_t>& cids, GroupPurchaseJoinNums& out) const;

  // The group-purchase info of a list item: the range "0:90" and the
  // commodity's join count from `join_nums` (0 when absent).
  GroupPurchaseInfo BuildGroupPurchaseInfo(uint64_t cid,
                                           const group_purchase::JoinNumMap& join_nums) const;

  // The group-purchase details of a buy option: the range "0:90", the join
  // limit 3 and the inviting description in `lang`.
  GroupPurchaseBuyItemInfo BuildGroupPurchaseBuyInfo(std::string_view lang) const;

  // The line of user `uid` in order `order_id`; none without one. Error:
  // "GetUserOrderContent: get order content err".
  Result<std::optional<OrderContent>> GetUserOrderContent(const Context& ctx, uint64_t order_id,
                                                          uint64_t uid) const;

  // The order `order_id`; none without one. Error: "GetOrderById: get order err".
  Result<std::optional<Order>> GetOrderById(const Context& ctx, uint64_t order_id) const;

  // The check of the viewer's invitation to order `order_id` (the viewer's
  // `uid`, texts in its language).
  // Refusals, with `out` empty (invalid_argument, the localised text alone):
  // "订单访问非法" for a guest (uid 0) or a user without a line in the order;
  // "你已经参与过此次团购" for a line in state 0 or 3 or a missing order;
  // "订单过期" once the order's period has passed (a period equal to now
  // still passes). Otherwise `out` describes the order: state 1 (first look)
  // invites, sets `isFirst` and moves the line to 2, returning the write's
  // error with `out` filled; state 2 shows the user's discount and price;
  // any other state fills `out` and fails with "CheckPurchaseOrder:
  // orderContent.Valid is abnormal". Other errors: "checkPurchaseOrder: get
  // user order content err", "CheckPurchaseOrder: get user profile failed"
  // (the initiator's profile through BatchRetrieveCachedProfilesByUids,
  // which fails for an initiator without a profile), "CheckPurchaseOrder:
  // inviter not found" (the batch answers without the initiator).
  Error CheckPurchaseOrder(const Context& ctx, const Viewer& viewer, int64_t order_id,
                           std::optional<GroupOrderData>& out) const;
  // What the check reads after the viewer's line, read beside it
  // (ReadOrder): the order and its initiator's profile (when the order was
  // found), their failures held in `held` until the line lets the check
  // read them.
  struct OrderReads {
    uint64_t order_id = 0;
    Result<std::optional<Order>> order = util::NotRead();
    std::optional<Result<std::map<uint64_t, common::user::UserProfile>>> initiator;
    util::error_util::HeldFailures held;
  };
  // Reads `order_id`'s order and its initiator's profile into `out`, under
  // `out.held`.
  void ReadOrder(const Context& ctx, uint64_t order_id, OrderReads& out) const;
  // The same with the viewer's line already read: `line` is what
  // GetUserOrderContent(ctx, order_id, viewer.uid) gave (not read for a guest);
  // with `ahead`, what ReadOrder read beside it, taken for the order it read.
  Error CheckPurchaseOrder(const Context& ctx, const Viewer& viewer, int64_t order_id,
                           Result<std::optional<OrderContent>> line,
                           std::optional<GroupOrderData>& out, OrderReads* ahead = nullptr) const;

  // Sets the `valid` of `line` to `state` on the master database, only where
  // the row still holds the state that was read (a line changed meanwhile
  // keeps its state); gives the statement's error.
  // style: contract name
  Error updateOrderContentValid(const Context& ctx, OrderContent& line, uint8_t state) const;

 private:
  // The active commodities of `mods` (the running offers of `big_area` and
  // maybe more conditions). Error: "GetActiveGroupPurchase: get group
  // purchase err".
  Result<ActiveGroupPurchase> ActiveWhere(const Context& ctx,
                                          std::vector<orm::queries::qm::QueryMod> mods) const;
  // `out` from the commodities of `active` (see GetAllJoinNum).
  Error JoinNumsOf(const Context& ctx, Result<ActiveGroupPurchase> active,
                   GroupPurchaseJoinNums& out) const;
  // Join counts of `cids` from the hash, then the database (see GetAllJoinNum).
  // style: contract name
  Error getOrderJoinNumCache(const Context& ctx, const std::vector<int64_t>& cids,
                             group_purchase::JoinNumMap& out) const;
  // The summed join counts of `cids` that have orders, written to the hash.
  // style: contract name
  Error getOrderJoinNum(const Context& ctx, const std::vector<uint64_t>& cids,
                        group_purchase::JoinNumMap& out) const;
};

}  // namespace mallsvc::business::service
