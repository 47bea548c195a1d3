/*
 * Serves group purchases: which commodities run in an area, how many people joined each, and what
 * a user sees on opening a group order. Join counts are taken from a Redis hash, and the fields
 * missing there are summed from the order table and written back. CheckPurchaseOrder takes the
 * user's order line through its checks, then the order, its period and the initiator's profile,
 * and builds the reply from them. ReadOrder can fetch the order and profile beforehand, to be
 * passed in as `ahead`. Database reads use the read-only links; the change of a line's state goes
 * to the master.
 */
#include "mall/business/service/mall_group_purchase_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "common/commodity/convert.h"
#include "common/localization/translated.h"
#include "common/user/user_profile.h"
#include "mall/messages/messages.h"
#include "orm/quelm/memo_executor.h"
#include "util/call_scope.h"
#include "util/error_util/internal_error.h"
#include "util/error_util/invalid_req_param.h"
#include "util/gconv/gconv.h"
#include "util/heap_bytes.h"
#include "util/time_util/clock.h"
#include "util/wave.h"

namespace mallsvc::business::service {

namespace group_purchase {

// The discount is the percentage still to be paid, not the part taken off: 80 with an amount of 50
// gives 80 * 50 / 100 = 40.
double AmountToPay(uint64_t discount, double amount) {
  // One rounding: discount / 100 * amount shows 28.999999999999996 for 29 % of 100.
  return static_cast<double>(discount) * amount / 100;
}

// The percentage taken off, the counterpart of AmountToPay: a discount of 80 gives 20, and 120
// gives -20.
int32_t DiscountRatio(uint64_t discount) {
  // The value is capped while still unsigned; cast directly, one above the signed maximum would
  // turn negative and the subtraction could overflow. The clamp below then keeps the narrowing to
  // 32 bits in range.
  const int64_t ratio =
      100 - static_cast<int64_t>(std::min<uint64_t>(discount, std::numeric_limits<int64_t>::max()));
  return static_cast<int32_t>(std::clamp<int64_t>(ratio, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string PlainNumber(double v) { return util::gconv::String(v); }

}  // namespace group_purchase

namespace {

namespace gp = group_purchase;
namespace zorvan = models::zorvan;
namespace config = models::config;
using util::error_util::InternalError;
using util::error_util::InvalidParam;

// A cached join count: an optionally signed decimal integer of 64 bits.
Result<int64_t> ParseJoinNum(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so one plus is removed by hand.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Besides empty and overflowing text this refuses a partial parse such as "12a", where `end`
  // stops before the last character. The final test catches "+-5", which would otherwise be read
  // as -5 once its plus is gone.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (digits.front() == '-' && text.front() == '+')) {
    return Error::New("join count \"" + std::string(text) + "\" is not a decimal integer");
  }
  return v;
}

// The bytes that a kept copy of `active` holds.
size_t ActiveBytes(const ActiveGroupPurchase& active) {
  // Tells the memo how much a kept value weighs. Strings and the id list have storage outside
  // their objects, so they are added separately; a column of the row type that owns heap memory
  // has to be added here too.
  size_t bytes = util::HeapBytes(sizeof(ActiveGroupPurchase) + util::kSharedBlock) +
                 util::CopyHeapBytes(active.cids);
  for (const auto& [cid, row] : active.rows) {
    bytes += util::MapNodeBytes<decltype(active.rows)>() + util::CopyHeapBytes(row.BigArea) +
             util::CopyHeapBytes(row.Extra);
  }
  return bytes;
}

}  // namespace

// Shared by the area-wide read and the one narrowed to some commodities, so both report a failure
// under the same name.
Result<ActiveGroupPurchase> MallGroupPurchaseService::ActiveWhere(
    const Context& ctx, std::vector<orm::queries::qm::QueryMod> mods) const {
  auto rows = config::RQFGroupPurchaseCommodities(mods).All(ctx, *DBReadOnlyConfig);
  if (!rows.ok()) {
    return InternalError(ctx, "GetActiveGroupPurchase", "get group purchase err", rows.error());
  }
  ActiveGroupPurchase active;
  for (const auto& row : *rows) {
    const auto cid = static_cast<int64_t>(row->Cid);
    // The list keeps each row in read order while the map holds one row per commodity, the last
    // one read. Two rows of commodity 7 give cids {7, 7} and a single map entry.
    active.cids.push_back(cid);
    active.rows.insert_or_assign(cid, *row);
  }
  return active;
}

Result<ActiveGroupPurchase> MallGroupPurchaseService::GetActiveGroupPurchaseByBigarea(
    const Context& ctx, std::string_view big_area) const {
  // Read once, so that the second in the memo key is the second in the filter.
  const auto now = static_cast<uint64_t>(util::time_util::Now().Unix());
  // The key holds the second and the area, so a later second or another area is read anew instead
  // of getting a stale list. The last function hands out a copy of the kept value, which matters
  // because JoinNumsOf moves the ids out of its argument.
  return util::DerivedOnce<ActiveGroupPurchase>(
      ctx, orm::quelm::kStatementSpace,
      fmt::format("running group purchases at {} in {}", now, big_area),
      [&] { return ActiveWhere(ctx, config::RunningGroupPurchaseCommodities(big_area, now)); },
      ActiveBytes, [](const ActiveGroupPurchase& kept) { return kept; });
}

Result<ActiveGroupPurchase> MallGroupPurchaseService::GetActiveGroupPurchaseAmong(
    const Context& ctx, std::string_view big_area, const std::vector<int64_t>& cids) const {
  const auto now = static_cast<uint64_t>(util::time_util::Now().Unix());
  // Starts from the same running conditions as the area-wide read and adds the commodity filter.
  // The result depends on the list given, so it isn't stored under the area's key.
  std::vector<orm::queries::qm::QueryMod> mods =
      config::RunningGroupPurchaseCommodities(big_area, now);
  std::vector<uint64_t> among(cids.begin(), cids.end());
  mods.push_back(
      config::RQFGroupPurchaseCommodityWhere[&config::RQFGroupPurchaseCommodity::Cid].IN(among));
  return ActiveWhere(ctx, std::move(mods));
}

Error MallGroupPurchaseService::GetAllJoinNum(const Context& ctx, std::string_view big_area,
                                              GroupPurchaseJoinNums& out) const {
  return JoinNumsOf(ctx, GetActiveGroupPurchaseByBigarea(ctx, big_area), out);
}

Error MallGroupPurchaseService::GetJoinNumsOf(const Context& ctx, std::string_view big_area,
                                              const std::vector<int64_t>& cids,
                                              GroupPurchaseJoinNums& out) const {
  return JoinNumsOf(ctx, GetActiveGroupPurchaseAmong(ctx, big_area, cids), out);
}

// Takes the lookup's result by value to be able to move the ids out. A failed lookup leaves `out`
// untouched; a failed count leaves the ids already set.
Error MallGroupPurchaseService::JoinNumsOf(const Context& ctx, Result<ActiveGroupPurchase> active,
                                           GroupPurchaseJoinNums& out) const {
  if (!active.ok()) return active.error();
  out.cids = std::move(active->cids);
  // Nothing runs, so there is nothing to count. Going on would send HMGET without fields, which
  // Redis rejects.
  if (out.cids.empty()) return {};
  if (Error err = getOrderJoinNumCache(ctx, out.cids, out.join_nums); err) {
    return InternalError(ctx, "GetAllJoinNum", "get order join num err", err);
  }
  return {};
}

// style: contract name
Error MallGroupPurchaseService::getOrderJoinNumCache(const Context& ctx,
                                                     const std::vector<int64_t>& cids,
                                                     gp::JoinNumMap& out) const {
  // Field names are the unsigned decimal ids, the same text that getOrderJoinNum writes; a
  // different format on either side would make each lookup miss.
  std::vector<std::string> fields;
  fields.reserve(cids.size());
  for (int64_t cid : cids) fields.push_back(std::to_string(static_cast<uint64_t>(cid)));

  Error err;
  std::vector<uint64_t> to_query;
  auto cached = RedisCache->HMGet(ctx, gp::kJoinNumKey, fields);
  if (!cached.ok()) {
    err = cached.error();
  } else {
    // HMGET answers in the order of the fields asked, so position i belongs to cids[i]. The second
    // bound keeps a shorter reply from being read past its end.
    for (size_t i = 0; i < cids.size() && i < cached->size(); ++i) {
      const auto cid = static_cast<uint64_t>(cids[i]);
      const std::optional<std::string>& value = (*cached)[i];
      if (!value) {
        // Missing fields are collected first so that a single statement can sum them all.
        to_query.push_back(cid);
        continue;
      }
      // The error is that of the last value read, as the counts are read.
      Result<int64_t> count = ParseJoinNum(*value);
      // Text that isn't a number counts as 0, so the commodity still has an entry in the map.
      out[cid] = count.ok() ? *count : 0;
      err = count.ok() ? Error() : count.error();
    }
  }
  // Empty when each field was found, but also when the cache read itself failed. In the second
  // case `err` holds that failure, and the order table isn't asked in its place.
  if (to_query.empty()) return err;
  return getOrderJoinNum(ctx, to_query, out);
}

// style: contract name
Error MallGroupPurchaseService::getOrderJoinNum(const Context& ctx,
                                                const std::vector<uint64_t>& cids,
                                                gp::JoinNumMap& out) const {
  // One row per commodity that has orders, with its sum in JoinNum; the commodities without a row
  // are filled in at the end.
  auto rows = zorvan::ZVCommodityPurchaseOrders(zorvan::JoinNumsOfCommodities(cids))
                  .All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok()) {
    return InternalError(ctx, "getOrderJoinNum", "get group purchase order err", rows.error());
  }
  for (const auto& row : *rows) {
    // The caller gets the count from the row itself, so it doesn't depend on the Redis write that
    // follows.
    out[row->Cid] = static_cast<int64_t>(row->JoinNum);
    // A failed write only costs the next request the same sum.
    (void)RedisCache->HSet(ctx, gp::kJoinNumKey, {{std::to_string(row->Cid), row->JoinNum}});
  }
  // A commodity without orders counts 0, so every active group-purchase
  // commodity is in the map and its list items and buy options show it as
  // on offer. Its count is not written: it is summed again on the next call.
  for (uint64_t cid : cids) out.try_emplace(cid, 0);
  return {};
}

GroupPurchaseInfo MallGroupPurchaseService::BuildGroupPurchaseInfo(
    uint64_t cid, const gp::JoinNumMap& join_nums) const {
  GroupPurchaseInfo info;
  info.set_discountrange(std::string(gp::kDiscountRange));
  auto it = join_nums.find(cid);
  // A commodity missing from the map is shown with 0 purchasers instead of failing. Counts are
  // kept in 64 bits and narrowed for the reply here.
  info.set_purchaserscount(it == join_nums.end() ? 0 : static_cast<int32_t>(it->second));
  return info;
}

// Nothing here depends on the commodity: range and limit are constants, and the language selects
// the description.
GroupPurchaseBuyItemInfo MallGroupPurchaseService::BuildGroupPurchaseBuyInfo(
    std::string_view lang) const {
  GroupPurchaseBuyItemInfo info;
  info.set_groupdiscountrange(std::string(gp::kDiscountRange));
  info.set_limitjoincount(gp::kLimitJoinCount);
  info.set_groupdesc(messages::NewMessages(lang).GroupPurchaseInviterDesc());
  return info;
}

Result<std::optional<MallGroupPurchaseService::OrderContent>>
MallGroupPurchaseService::GetUserOrderContent(const Context& ctx, uint64_t order_id,
                                              uint64_t uid) const {
  using T = zorvan::ZVCommodityPurchaseOrderContent;
  constexpr const auto& W = zorvan::ZVCommodityPurchaseOrderContentWhere;
  // Filters by user and order together, so an order in which this user has no line looks the same
  // as one that doesn't exist.
  auto line =
      zorvan::ZVCommodityPurchaseOrderContents({W[&T::UID].EQ(uid), W[&T::OrderID].EQ(order_id)})
          .One(ctx, *DBReadOnlyZorvan);
  if (line.ok()) return std::optional<OrderContent>(**line);
  // No row is an answer, not a failure: the caller gets an empty optional and chooses the user's
  // message itself.
  if (line.error().Is(orm::quelm::ErrNoRows())) return std::optional<OrderContent>();
  return InternalError(ctx, "GetUserOrderContent", "get order content err", line.error());
}

Result<std::optional<MallGroupPurchaseService::Order>> MallGroupPurchaseService::GetOrderById(
    const Context& ctx, uint64_t order_id) const {
  using T = zorvan::ZVCommodityPurchaseOrder;
  constexpr const auto& W = zorvan::ZVCommodityPurchaseOrderWhere;
  // Has the same three outcomes as GetUserOrderContent: the order, an empty optional when there is
  // no such id, or an error for a failed read.
  auto order =
      zorvan::ZVCommodityPurchaseOrders({W[&T::ID].EQ(order_id)}).One(ctx, *DBReadOnlyZorvan);
  if (order.ok()) return std::optional<Order>(**order);
  if (order.error().Is(orm::quelm::ErrNoRows())) return std::optional<Order>();
  return InternalError(ctx, "GetOrderById", "get order err", order.error());
}

// Reads the line and leaves the decisions to the longer overload. For a guest it passes an unread
// placeholder, which is never inspected because that overload refuses user 0 first.
Error MallGroupPurchaseService::CheckPurchaseOrder(const Context& ctx, const Viewer& viewer,
                                                   int64_t order_id,
                                                   std::optional<GroupOrderData>& out) const {
  // A guest must not read any order, placeholder lines of user 0 included.
  if (viewer.uid == 0) return CheckPurchaseOrder(ctx, viewer, order_id, util::NotRead(), out);
  return CheckPurchaseOrder(ctx, viewer, order_id,
                            GetUserOrderContent(ctx, static_cast<uint64_t>(order_id), viewer.uid),
                            out);
}

// Needs just the order id, so it can run before the user's line is known. It decides nothing about
// access; CheckPurchaseOrder does that before it uses these reads.
void MallGroupPurchaseService::ReadOrder(const Context& ctx, uint64_t order_id,
                                         OrderReads& out) const {
  const Context held = out.held.Hold(ctx);
  // Kept with the results so that CheckPurchaseOrder can tell whether they belong to the line it
  // was given.
  out.order_id = order_id;
  out.order = GetOrderById(held, order_id);
  // Without an order there is no initiator to look up, so `initiator` isn't set here and the error
  // or the missing order stays in `out.order`.
  if (!out.order.ok() || !out.order->has_value()) return;
  out.initiator = common::user::BatchRetrieveCachedProfilesByUids(held, *DBReadOnlyZorvan,
                                                                  *RedisCache, {(*out.order)->UID});
}

// The checks run from cheap to costly and stop at the first refusal: guest, line, line state,
// order, period, profile. `out` is cleared first and filled at the end alone, so a refusal never
// leaves a reply in it. The end can return both a reply and an error, so a caller has to look at
// each.
Error MallGroupPurchaseService::CheckPurchaseOrder(const Context& ctx, const Viewer& viewer,
                                                   int64_t order_id,
                                                   Result<std::optional<OrderContent>> line,
                                                   std::optional<GroupOrderData>& out,
                                                   OrderReads* ahead) const {
  out.reset();
  const auto uid = static_cast<int64_t>(viewer.uid);
  const messages::Messages texts = messages::NewMessages(viewer.user_lang);
  if (uid == 0) return InvalidParam("", texts.GroupPurchaseNoAccess(), uid, order_id);

  if (!line.ok()) {
    return InternalError(ctx, "checkPurchaseOrder", "get user order content err", line.error());
  }
  if (!line->has_value()) return InvalidParam("", texts.GroupPurchaseNoAccess(), uid, order_id);
  OrderContent& content = **line;
  // Turned away before the order is used, which leaves states 1 and 2 as the expected ones for the
  // switch below.
  if (content.Valid == 0 || content.Valid == 3) {
    return InvalidParam("", texts.GroupPurchaseInvalidOrder(), uid, order_id, content.Valid);
  }

  // The order read beside the line is the line's (it was read by the same id).
  if (ahead != nullptr && ahead->order_id != content.OrderID) ahead = nullptr;
  // Reached once the line has passed its checks and the ids agree; results for another order are
  // dropped and the order is read here instead.
  if (ahead != nullptr) ahead->held.Release();
  // A failed read has logged its own error; the user sees the order as invalid.
  Result<std::optional<Order>> order =
      ahead != nullptr ? std::move(ahead->order) : GetOrderById(ctx, content.OrderID);
  // A failed read and a missing order give the user the same answer. After this point the order
  // can be dereferenced.
  if (!order.ok() || !order->has_value()) {
    return InvalidParam("", texts.GroupPurchaseInvalidOrder(), uid, order_id);
  }
  const Order& o = **order;
  const int64_t now = util::time_util::Now().Unix();
  // Period is the last valid Unix second. It is capped before the cast so that a huge value means
  // far in the future instead of turning negative. The comparison is strict: an order ending this
  // very second still passes, with 0 seconds left.
  if (static_cast<int64_t>(std::min<uint64_t>(o.Period, std::numeric_limits<int64_t>::max())) <
      now) {
    return InvalidParam("", texts.GroupPurchaseExpired(), uid, order_id, o.Period);
  }

  // An initiator without a profile fails the batch read ("all users not found!").
  Result<std::map<uint64_t, common::user::UserProfile>> profiles =
      ahead != nullptr && ahead->initiator
          ? std::move(*ahead->initiator)
          : common::user::BatchRetrieveCachedProfilesByUids(ctx, *DBReadOnlyZorvan, *RedisCache,
                                                            {o.UID});
  if (!profiles.ok()) {
    return InternalError(ctx, "CheckPurchaseOrder", "get user profile failed", profiles.error());
  }
  // The batch read can succeed without this user in its map, so the entry is looked up instead of
  // assumed.
  auto found = profiles->find(o.UID);
  if (found == profiles->end())
    return InternalError(ctx, "CheckPurchaseOrder", "inviter not found");
  const common::user::UserProfile& initiator = found->second;

  GroupOrderData data;
  data.set_orderid(static_cast<int32_t>(o.ID));
  // Seconds left, not a point in time: a Period of 1700000600 read at 1700000000 gives 600. It
  // uses the same `now` as the expiry check, so the two can't disagree.
  data.set_timeend(static_cast<int64_t>(o.Period) - now);
  data.set_initiatorid(static_cast<int32_t>(initiator.UID));
  data.set_initiatorname(initiator.Name);
  data.set_initiatoricon(initiator.Icon);
  // Stored price units become gold beans once here, and both the reply and the amount to pay in
  // state 2 start from this value.
  const double amount =
      common::commodity::CommodityPriceToGoldbean(static_cast<double>(content.Price));
  data.mutable_groupdiscountedprice()->set_amount(amount);
  data.mutable_groupdiscountedprice()->set_oldamount(-1);
  // The line stores the percentage to pay while the reply shows the percentage off, so a stored 80
  // is sent as 20.
  const int32_t ratio = gp::DiscountRatio(content.Discount);
  data.set_groupdiscountratio(ratio);

  switch (content.Valid) {
    // The first opening: the text invites the user to accept, and the line moves to state 2, so
    // that the next opening takes the other branch.
    case 1: {
      data.set_groupdesc(common::localization::NewTranslated(texts.GroupPurchaseAcceptingDesc())
                             .Fill(initiator.Name));
      data.set_isfirst(true);
      // The reply is set whether or not the update succeeds, and the update's error is returned
      // beside it. If it failed, the line is still in state 1 and the next opening counts as the
      // first again.
      Error err = updateOrderContentValid(ctx, content, 2);
      out = std::move(data);
      return err;
    }
    // A later opening changes nothing in the database. With a discount of 80 and an amount of 50
    // the text is filled with "20%", the 40 left to pay and the initiator's name.
    case 2: {
      const std::string to_pay = gp::PlainNumber(gp::AmountToPay(content.Discount, amount));
      data.set_groupdesc(common::localization::NewTranslated(texts.GroupPurchaseAcceptedDesc())
                             .Fill(std::to_string(ratio) + "%", to_pay, initiator.Name));
      out = std::move(data);
      return {};
    }
    // States 0 and 3 were refused above, so this is a state other than the four handled ones. The
    // data still goes out, along with an error that names the line and its state.
    default:
      out = std::move(data);
      return InternalError(ctx, "CheckPurchaseOrder", "orderContent.Valid is abnormal", content.ID,
                           content.Valid);
  }
}

// style: contract name
Error MallGroupPurchaseService::updateOrderContentValid(const Context& ctx, OrderContent& line,
                                                        uint8_t state) const {
  // Compare and set: the line was read on the read-only pool and may have
  // been moved to another state since; such a line keeps its state.
  const std::vector<orm::quelm::Value> args = {uint64_t{state}, line.ID, uint64_t{line.Valid}};
  // The arguments follow the placeholders: new state, line id, state as read. If two requests both
  // read state 1, both send the first-opening reply, but just one update still matches; the other
  // changes no row, which isn't treated as an error.
  Result<orm::quelm::ExecResult> done = DBMasterZorvan->ExecContext(
      ctx, "UPDATE `zv_commodity_purchase_order_content` SET `valid`=? WHERE `id`=? AND `valid`=?",
      args);
  if (!done.ok()) return done.error();
  // Brings the caller's copy in line with the requested state. After a failed statement this isn't
  // reached, and the copy keeps the state it was read with.
  line.Valid = state;
  return {};
}

}  // namespace mallsvc::business::service
