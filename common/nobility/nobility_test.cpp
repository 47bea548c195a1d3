/*
 * Runs the batch read against a fake executor: each test queues the rows or the error that the
 * read will get, calls the function and checks the result, in the first test together with the
 * recorded SQL.
 */
#include "common/nobility/nobility.h"

#include <gtest/gtest.h>

#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"

namespace mallsvc::common::nobility {
namespace {

using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using testenv::HasErrorText;
using testenv::IsOk;

TEST(BatchRetrieveNobility, ReadsTheListedUsersRows) {
  FakeExecutor db;
  db.PushRows(MakeRows({"uid", "bigarea_id", "dateline", "level", "points", "reset_time"},
                       {{"7", "1", "0", "3", "12.50", "0"}}));
  auto m = BatchRetrieveNobilityByUids(Context::Background(), db, {7, 8});
  ASSERT_THAT(m, IsOk());
  ASSERT_EQ(db.calls().size(), 1u);
  EXPECT_EQ(db.calls()[0].query,
            "SELECT * FROM `user_nobility` WHERE (`user_nobility`.`uid` IN (?,?));");
  // One argument per listed uid, 8 included although no row comes back for it.
  EXPECT_EQ(db.calls()[0].args.size(), 2u);
  ASSERT_EQ(m->size(), 1u);  // user 8 has no row
  EXPECT_EQ(m->at(7).Uid, 7);
  EXPECT_EQ(m->at(7).NobilityLevel, 3);
}

TEST(BatchRetrieveNobility, EmptyListGivesAnEmptyMapAndFailuresAreWrapped) {
  FakeExecutor db;
  // The reply has no rows, which must count as success.
  db.PushRows(MakeRows({"uid"}, {}));
  auto empty = BatchRetrieveNobilityByUids(Context::Background(), db, {});
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());

  FakeExecutor broken;
  broken.PushError(Error::New("connection refused"));
  // The expected text is the operation, a colon and the message; the cause, "connection refused",
  // is not part of it.
  EXPECT_THAT(BatchRetrieveNobilityByUids(Context::Background(), broken, {1}),
              HasErrorText("BatchRetrieveNobilityByUids: Batch Retrieve Nobility failed"));
}

}  // namespace
}  // namespace mallsvc::common::nobility
