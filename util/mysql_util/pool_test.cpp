// The pool's connects to a port on which nothing listens (no server needed).
#include "util/mysql_util/pool.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/matchers.h"
#include "testing/ports.h"
#include "util/net.h"

namespace mallsvc::util::mysql_util {
namespace {

using testenv::IsOk;

// A server port inside the range of source ports, with nothing listening: a
// connect that the kernel gives that very port as source meets itself. It
// fails at once, with the refused connect's error, and leaves no socket on
// the port; it would otherwise wait out the connect time-out for a greeting
// that never comes, holding the port so that the server could not start on it.
TEST(Pool, RefusesAConnectThatMeetsItself) {
  testenv::SelfConnectTarget target;
  Result<std::shared_ptr<Pool>> pool =
      OpenPool(fmt::format("u:p@tcp(127.0.0.1:{})/db?timeout=5s", target.port()));
  ASSERT_THAT(pool, IsOk());
  const std::string met_itself = fmt::format("Can't connect to server on '127.0.0.1:{}': {}",
                                             target.port(), kConnectedToItself);
  std::string refused;  // the library's text for a refused connect
  const int met = target.Connects(1, [&] {
    Result<Pool::Lease> lease = (*pool)->Acquire(Context::Background());
    if (lease.ok()) {
      ADD_FAILURE() << "connected to nothing";
      return false;
    }
    const MysqlError* err = lease.error().As<MysqlError>();
    EXPECT_NE(err, nullptr) << lease.error().Text();
    if (err == nullptr) return false;
    EXPECT_EQ(err->code(), CR_CONNECTION_ERROR) << err->Text();
    EXPECT_TRUE(err->ConnectionLost()) << err->Text();
    EXPECT_FALSE(err->TimedOut()) << err->Text();
    EXPECT_EQ((*pool)->GetStats().open, 0) << "a failed connect keeps its slot";
    if (err->message() == met_itself) return true;
    if (refused.empty()) refused = err->message();
    EXPECT_EQ(err->message(), refused);
    EXPECT_THAT(refused, ::testing::StartsWith("Can't connect to server on '127.0.0.1' ("));
    return false;
  });
  EXPECT_EQ(met, 1);
  EXPECT_EQ(target.SocketsOnItself(), 0);
}

}  // namespace
}  // namespace mallsvc::util::mysql_util
