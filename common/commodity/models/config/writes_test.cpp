// The commodity module's model of the activity discounts: finds and writes
// with the configuration package's word and texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/commodity/models/config/tables.h"
#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"

namespace mallsvc::common::commodity::models::config {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using testenv::IsError;
using testenv::IsOk;
using Args = std::vector<Value>;

// Runs one record through update, find, delete and upsert against a fake executor. The results
// pushed are used in turn, and calls() keeps what was sent, so the indexes 0, 1 and 2 below depend
// on the order of the operations.
TEST(ActivityDiscountModel, WritesAndFindsWithTheConfigWord) {
  Tables::Init();
  const Context ctx = Context::Background();
  FakeExecutor fake;
  RQFActivityDiscount a;
  a.ID = 5;
  a.Name = "spring";
  a.BigArea = "en";
  a.Status = 1;
  a.CreateTime = 100;
  a.UpdateTime = 200;
  fake.PushExec(ExecResult(0, 1));
  // Infer here sets every column but the key, zeros included: begin_time and end_time were left
  // unset and still go as 0. The key comes last, for the WHERE, which makes eight arguments.
  auto n = a.Update(ctx, fake, Columns::Infer());
  ASSERT_THAT(n, IsOk());
  ASSERT_EQ(fake.calls().size(), 1u);
  // The time columns go as the record holds them.
  EXPECT_EQ(fake.calls()[0].query,
            "UPDATE `rqf_activity_discount` SET `name`=?,`big_area`=?,`status`=?,`begin_time`=?,"
            "`end_time`=?,`create_time`=?,`update_time`=? WHERE `id`=?");
  EXPECT_EQ(fake.calls()[0].args, (Args{"spring", "en", int8_t{1}, int64_t{0}, int64_t{0},
                                        int64_t{100}, int64_t{200}, uint64_t{5}}));

  // A result with a header but no rows is what turns the find into ErrNoRows.
  fake.PushRows(MakeRows({"id"}, {}));
  auto missing = FindRQFActivityDiscount(ctx, fake, 6);
  EXPECT_THAT(missing, IsError(ErrNoRows()));
  EXPECT_EQ(fake.calls()[1].query, "select * from `rqf_activity_discount` where `id`=?");

  fake.PushError(Error::New("gone away"));
  EXPECT_EQ(a.Delete(ctx, fake).error().Text(),
            "config: unable to delete from rqf_activity_discount: gone away");

  // With no key set the upsert is refused before anything is sent, so the call count stays at 3.
  RQFActivityDiscount keyless;
  EXPECT_EQ(keyless.Upsert(ctx, fake, Columns::Infer(), Columns::Infer()).Text(),
            "cannot upsert with a table that cannot conflict on a unique column");
  EXPECT_EQ(fake.calls().size(), 3u);
  EXPECT_EQ(Package::ErrSyncFail().Text(), "config: failed to synchronize data after insert");
}

}  // namespace
}  // namespace mallsvc::common::commodity::models::config
