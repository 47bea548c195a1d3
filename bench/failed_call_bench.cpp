// CPU per failed call during a burst of failing calls, with the stack of the
// InternalError log line named (file and line where the binary has them)
// beside the same with bare frame addresses, in alternating rounds of one run.
//
// A failed call is a logged-in caller's call while MariaDB is down: the
// authentication interceptor decodes the token, the account read finds no
// server (connection refused), and the call ends in InternalError, whose log
// line carries the stack. Needs no server; the log goes to /dev/null.
//
//   build/release/bench/failed_call_bench
//   // ratio BM_FailedCall/names / BM_FailedCall/addresses: 0.98 (...)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <any>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "orm/drivers/mysql_executor.h"
#include "platform/httpd/request.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/mysql_util/pool.h"
#include "util/rpc_util/http_request.h"
#include "util/stack_trace.h"

namespace {

using namespace mallsvc;
namespace auth = common::user::auth;

constexpr int kRounds = 5;

// The authenticator over a MariaDB that is down: a port that is bound and not
// listening refuses every connection.
struct DownService {
  testenv::TcpForwarder down{"127.0.0.1", 1};  // never started
  std::unique_ptr<orm::drivers::MysqlExecutor> db;
  auth::UserReqAuth user_req_auth;
  rpc::Interceptor intercept;

  DownService() {
    auto pool = util::mysql_util::OpenPool(testenv::MysqlDsn("zorvan", "127.0.0.1", down.port()));
    if (!pool.ok()) throw Panic(pool.error());
    db = std::make_unique<orm::drivers::MysqlExecutor>(*pool);
    user_req_auth.Secrets = auth::TestSecrets();
    user_req_auth.Ctx = Context::Background().WithValue("e.log_error", true);
    user_req_auth.DBMasterZorvan = db.get();
    intercept = user_req_auth.GetAuthenticateInterceptor({});
  }
};

DownService& Service() {
  static DownService* const service = new DownService;
  return *service;
}

void BM_FailedCall(benchmark::State& state, bool names) {
  util::internal::SetStackTraceNames(names);
  const rpc::Method method =
      Service().intercept([](const Context&, const std::any&, std::any&) { return Error(); });
  platform::httpd::Request request;
  request.method = "POST";
  request.header.Set("User-Token", auth::MintTestToken({10001, "demo-app-salt", "app", 1, ""}));
  const Context ctx = util::rpc_util::SetHTTPRequest(
      rpc::ctxsetters::WithMethodName(Context::Background(), "GetData"), &request);
  for (auto _ : state) {
    std::any reply;
    Error err = method(ctx, std::any(), reply);
    if (rpc::ErrorCodeOf(err) != "internal") state.SkipWithError("the call did not fail");
    benchmark::DoNotOptimize(err);
  }
  util::internal::SetStackTraceNames(true);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int round = 0; round < kRounds; ++round) {
    for (const bool names : {true, false}) {
      const std::string name = std::string("BM_FailedCall/") + (names ? "names" : "addresses") +
                               "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), BM_FailedCall, names)->MinTime(1.0);
    }
  }
  // The service writes its log to standard error; here that is /dev/null.
  std::fflush(stderr);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, 2);
  mallsvc::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("BM_FailedCall/names", "BM_FailedCall/addresses");
  return 0;
}
