// Test helpers over the calls that a FakeExecutor recorded.
//
//   ExpectCall(fake.calls()[0], /*exec=*/true, "INSERT INTO ...", {int64_t{5}, "a"});
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orm/quelm/fake_executor.h"

namespace mallsvc::orm::quelm::testing {

// Checks one recorded call: its kind (ExecContext or QueryContext), text and arguments.
inline void ExpectCall(const FakeExecutor::Call& call, bool exec, const std::string& query,
                       const std::vector<Value>& args) {
  EXPECT_EQ(call.exec, exec);
  EXPECT_EQ(call.query, query);
  EXPECT_EQ(call.args, args);
}

}  // namespace mallsvc::orm::quelm::testing
