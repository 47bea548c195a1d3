// The client's connects to a port on which nothing listens (no server needed).
#include "util/redis_util/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/ports.h"
#include "util/net.h"

namespace mallsvc::util::redis_util {
namespace {

// A server port inside the range of source ports, with nothing listening: a
// connect that the kernel gives that very port as source meets itself. The
// command fails at once as on a refused connect and no socket stays on the
// port; such a connection would otherwise read its own commands back as
// replies and stay in the pool, holding the port so that the server could
// not start on it.
TEST(Client, RefusesAConnectThatMeetsItself) {
  testenv::SelfConnectTarget target;
  const std::string addr = "127.0.0.1:" + std::to_string(target.port());
  std::shared_ptr<IClient> client = NewClient(addr, "", 0, 1);
  const std::string refused = "redis: connect " + addr + ": Connection refused";
  const int met = target.Connects(1, [&] {
    Result<std::string> got = client->Get(Context::Background(), "k");
    if (got.ok()) {
      ADD_FAILURE() << "read " << *got << " from nothing";
      return false;
    }
    const std::string text = got.error().Text();
    EXPECT_THAT(text, ::testing::AnyOf(refused, "redis: connect " + addr + ": " +
                                                    std::string(kConnectedToItself)));
    return text != refused;
  });
  EXPECT_EQ(met, 1);
  EXPECT_EQ(target.SocketsOnItself(), 0);
}

}  // namespace
}  // namespace mallsvc::util::redis_util
