// The wallet tables' statements on a fake executor: the statement texts and
// arguments both packages of `wallet_history` send, and a fixture that
// starts both packages with empty plan caches.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/payment/models/quava/init.h"
#include "common/payment/models/quava/tables.h"
#include "common/sdk/payment_sdk/models/quava/init.h"
#include "common/sdk/payment_sdk/models/quava/wallet_history.h"
#include "orm/quelm/fake_executor.h"
#include "orm/types/decimal.h"
#include "util/context.h"

namespace mallsvc::common::payment::models::quava::testing {

using orm::quelm::Columns;
using orm::quelm::ExecResult;
using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using orm::quelm::Value;
using orm::types::Decimal;
using orm::types::DecimalNumber;
using Args = std::vector<Value>;
using HistoryPeer = orm::table::TableModelTestPeer<WalletHistoryTable>;
using SdkHistoryPeer =
    orm::table::TableModelTestPeer<sdk::payment_sdk::models::quava::WalletHistoryTable>;
using AccountPeer = orm::table::TableModelTestPeer<WalletAccountTable>;
using ValuePeer = orm::table::TableModelTestPeer<WalletValueTable>;

// The eleven columns without a default, in table order.
inline constexpr char kEleven[] =
    "`uid`,`account_group`,`account_type`,`balance_change`,`balance`,`trx_type`,`trx_id`,"
    "`trx_unique_key`,`subject`,`detail`,`dateline`";
// ON DUPLICATE KEY UPDATE of every column but `id`.
inline constexpr char kUpdateAllButId[] =
    " ON DUPLICATE KEY UPDATE `uid` = VALUES(`uid`),`account_group` = VALUES(`account_group`),"
    "`account_type` = VALUES(`account_type`),`op` = VALUES(`op`),"
    "`balance_change` = VALUES(`balance_change`),`balance` = VALUES(`balance`),"
    "`trx_type` = VALUES(`trx_type`),`trx_id` = VALUES(`trx_id`),"
    "`trx_unique_key` = VALUES(`trx_unique_key`),`subject` = VALUES(`subject`),"
    "`detail` = VALUES(`detail`),`dateline` = VALUES(`dateline`)";

// The arguments of the eleven columns of NewHistory().
inline Args ElevenArgs() {
  return Args{int64_t{7},
              "normal_personal",
              "gold_normal",
              "-12.50",
              "100",
              "gift",
              int64_t{42},
              "gift-42",
              "s",
              "{}",
              int64_t{1700000000}};
}

// `args` with `value` put in at position `at`.
inline Args With(Args args, size_t at, Value value) {
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
  return args;
}

inline void ExpectCall(const FakeExecutor::Call& call, bool exec, const std::string& query,
                       const Args& args) {
  EXPECT_EQ(call.exec, exec);
  EXPECT_EQ(call.query, query);
  EXPECT_EQ(call.args, args);
}

class WalletTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    sdk::payment_sdk::models::quava::Init();
    HistoryPeer::Reset();
    SdkHistoryPeer::Reset();
    AccountPeer::Reset();
    ValuePeer::Reset();
  }

  Context ctx_ = Context::Background();
  FakeExecutor fake_;
};

}  // namespace mallsvc::common::payment::models::quava::testing
