/*
 * Pins down how many statements the discount service sends to each database, using scripted
 * executors that hand back prepared rows. A test pushes the rows in the order the service will
 * read them, makes the call, then counts the calls recorded by each executor. The executors don't
 * apply the service's filters, so the scripted rows have to be what a database would have
 * returned. The last test shows when activities already read by a call spare GetDiscountPrice its
 * own activity check: same call, same area, same second.
 */
#include "mall/business/service/mall_discount_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using testenv::IsOk;
using util::time_util::FakeClock;
using util::time_util::Time;

constexpr int64_t kNow = 1'700'000'000;

// The service over two scripted databases, at a fixed second.
struct Discounts {
  // The service points into this very object, so a copied or moved Discounts would have a service
  // still using the executors of the first one.
  Discounts() {
    service.DBReadOnlyZorvan = &zorvan;
    service.DBReadOnlyConfig = &config;
  }
  // Rows of `zv_commodity_discount`: (cid, activity, price) each.
  static orm::quelm::Rows DiscountRows(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::optional<std::string>>> cells;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Ids follow the position, starting at 1, as if the rows had been inserted in the order
      // given.
      cells.push_back({std::to_string(i + 1), rows[i][0], rows[i][1], "0", rows[i][2], "0", "0"});
    }
    return MakeRows(
        {"id", "cid", "active_id", "weight", "discount_price", "created_at", "updated_at"}, cells);
  }
  // Rows of `rqf_activity_discount`, running in "en": the ids given.
  static orm::quelm::Rows Activities(const std::vector<std::string>& ids) {
    std::vector<std::vector<std::optional<std::string>>> cells;
    for (const std::string& id : ids) {
      // The window reaches 100 seconds to either side of kNow, so moving the clock on by one
      // second doesn't end an activity.
      cells.push_back({id, "a" + id, "en", "1", std::to_string(kNow - 100),
                       std::to_string(kNow + 100), "0", "0"});
    }
    return MakeRows({"id", "name", "big_area", "status", "begin_time", "end_time", "create_time",
                     "update_time"},
                    cells);
  }

  FakeClock clock{Time::FromUnix(kNow)};
  FakeExecutor zorvan;
  FakeExecutor config;
  MallDiscountService service;
};

TEST(MallDiscountService, NoStatementCanReturnNothingButIsSent) {
  struct Case {
    std::string name;
    std::vector<int64_t> cids;
    std::vector<std::vector<std::string>> discount_rows;  // read when there are cids
    size_t zorvan_statements, config_statements;
  };
  const std::vector<Case> cases = {
      {"no commodities: nothing read", {}, {}, 0, 0},
      {"no discount rows: no activity check", {10, 11}, {}, 1, 0},
      {"discount rows: their activities checked", {10}, {{"10", "1", "90"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discounts d;
    // Rows are scripted just for a statement that is expected; with no commodities nothing would
    // take them.
    if (!c.cids.empty()) d.zorvan.PushRows(Discounts::DiscountRows(c.discount_rows));
    if (c.config_statements > 0) d.config.PushRows(Discounts::Activities({"1"}));
    auto prices = d.service.GetDiscountPrice(Context::Background(), c.cids, "en");
    ASSERT_THAT(prices, IsOk());
    EXPECT_EQ(d.zorvan.calls().size(), c.zorvan_statements);
    EXPECT_EQ(d.config.calls().size(), c.config_statements);
    // Each scripted row has its own commodity and a running activity, so the number of prices
    // equals the number of rows.
    EXPECT_EQ(prices->size(), c.discount_rows.size());
  }

  // Nothing is scripted here: each of the three reads must return on its empty list before
  // reaching an executor.
  Discounts d;
  ASSERT_THAT(d.service.CheckRqfDiscountIds(Context::Background(), {}, "en"), IsOk());
  ASSERT_THAT(d.service.GetCommodityDiscountByActiveIds(Context::Background(), {}), IsOk());
  ASSERT_THAT(d.service.GetDiscountInfoByCids(Context::Background(), {}), IsOk());
  EXPECT_TRUE(d.zorvan.calls().empty());
  EXPECT_TRUE(d.config.calls().empty());
}

TEST(MallDiscountService, RunningActivitiesReadByTheCallAnswerTheActivityCheck) {
  // Activities 1 and 3 run in "en"; commodity 10 is discounted by 1 and 2,
  // 11 by 3, 12 by 2 alone.
  const std::vector<std::vector<std::string>> rows = {
      {"10", "1", "90"}, {"10", "2", "80"}, {"11", "3", "70"}, {"12", "2", "60"}};
  // Commodity 10 stays at 90 although the row with 80 comes later, because activity 2 isn't
  // running. Commodity 12 has no other activity and gets no price.
  const std::map<int64_t, int64_t> want = {{10, 90}, {11, 70}};

  // Read alone: the activity check is a statement of its own.
  Discounts alone;
  alone.zorvan.PushRows(Discounts::DiscountRows(rows));
  alone.config.PushRows(Discounts::Activities({"1", "3"}));
  auto read = alone.service.GetDiscountPrice(Context::Background(), {10, 11, 12}, "en");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(*read, want);
  EXPECT_EQ(alone.config.calls().size(), 1u);

  // After the area's running activities in the same call and second: from them.
  Discounts after;
  // The call scope carries the memo. The plain background context used above has none, which is
  // why that read needed its own activity check.
  const Context call = util::WithCallScope(Context::Background());
  // The ids are in the opposite order from the first half, so the result can't depend on how the
  // activities are sorted.
  after.config.PushRows(Discounts::Activities({"3", "1"}));
  ASSERT_THAT(after.service.GetActiveDiscountIds(call, "en"), IsOk());
  after.zorvan.PushRows(Discounts::DiscountRows(rows));
  auto kept = after.service.GetDiscountPrice(call, {10, 11, 12}, "en");
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(*kept, want);
  EXPECT_EQ(after.config.calls().size(), 1u) << "only the area's activities were read";

  // Another area, another second, another call: the check is read.
  struct Other {
    std::string name;
    std::string area;
    int64_t seconds_later;
    bool same_call;
  };
  // Each case changes one of the three conditions and leaves the other two as they were.
  for (const Other& o : std::vector<Other>{{"another area", "ar", 0, true},
                                           {"a second later", "en", 1, true},
                                           {"another call", "en", 0, false}}) {
    SCOPED_TRACE(o.name);
    Discounts d;
    const Context first = util::WithCallScope(Context::Background());
    d.config.PushRows(Discounts::Activities({"1", "3"}));
    ASSERT_THAT(d.service.GetActiveDiscountIds(first, "en"), IsOk());
    d.clock.Set(Time::FromUnix(kNow + o.seconds_later));
    d.zorvan.PushRows(Discounts::DiscountRows(rows));
    // This second answer lacks activity 3 on purpose. If the kept activities were used, commodity
    // 11 would appear at 70; the expected map has commodity 10 alone.
    d.config.PushRows(Discounts::Activities({"1"}));
    const Context second = o.same_call ? first : util::WithCallScope(Context::Background());
    auto prices = d.service.GetDiscountPrice(second, {10, 11, 12}, o.area);
    ASSERT_THAT(prices, IsOk());
    EXPECT_EQ(*prices, (std::map<int64_t, int64_t>{{10, 90}}));
    EXPECT_EQ(d.config.calls().size(), 2u);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
