// A table of read statements for the table models' unit tests: each case runs
// once on a fresh fake executor, which answers with an empty result, and must
// send exactly one statement with the given text and arguments.
//
//   const orm::table::testing::StatementCase cases[] = {
//       {"tags by id",
//        [](const Context& ctx, FakeExecutor& db) {
//          return ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({4})}).All(ctx,
//          db).error();
//        },
//        "SELECT * FROM `zv_commodity_tag` WHERE (`zv_commodity_tag`.`id` IN (?));",
//        {uint64_t{4}}},
//   };
//   orm::table::testing::ExpectStatements(cases);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "orm/quelm/executor.h"
#include "orm/quelm/fake_executor.h"
#include "orm/quelm/value.h"
#include "testing/matchers.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::orm::table::testing {

struct StatementCase {
  const char* name;
  // Runs the read; an error other than ErrNoRows() (the empty result of a
  // single-row read) fails the case.
  std::function<Error(const Context&, quelm::FakeExecutor&)> run;
  std::string sql;
  std::vector<quelm::Value> args;
};

inline void ExpectStatements(std::span<const StatementCase> cases) {
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.name);
    quelm::FakeExecutor fake;
    Error err = c.run(Context::Background(), fake);
    EXPECT_THAT(err, ::testing::AnyOf(testenv::IsOk(), testenv::IsError(quelm::ErrNoRows())));
    const std::vector<quelm::FakeExecutor::Call> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].exec);
    EXPECT_EQ(calls[0].query, c.sql);
    EXPECT_EQ(calls[0].args, c.args);
  }
}

}  // namespace mallsvc::orm::table::testing
