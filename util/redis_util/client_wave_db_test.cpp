// The Redis client under the branches of a wave (util/wave.h) on the real
// server, reached through a forwarder that can hold, cut and count its
// connections: what a time-out, a cancelled call, a server restart and a
// pool too small for the load leave behind. After each, every command must
// get its own reply: a connection given back with a reply unread would hand
// it to the next command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/call_scope.h"
#include "util/redis_util/client.h"
#include "util/wave.h"

namespace mallsvc::util::redis_util {
namespace {

using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using testenv::RedisRaw;

// A key of this test run: no clash with other runs or tests.
std::string Key(const std::string& name) {
  return "wave_client_test:" + std::to_string(::getpid()) + ":" + name;
}

int RedisPort() {
  const std::string addr = testenv::RedisAddr();
  return std::atoi(addr.c_str() + addr.rfind(':') + 1);
}

class RedisWaveDb : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    for (int i = 0; i < kKeys; ++i) RedisRaw(0, {"SET", Key(std::to_string(i)), Value(i)});
  }
  void TearDown() override {
    for (int i = 0; i < kKeys; ++i) RedisRaw(0, {"DEL", Key(std::to_string(i))});
  }

  static constexpr int kKeys = 8;
  static std::string Value(int i) { return "value-" + std::to_string(i); }

  // A client of `pool_size` connections through the forwarder.
  std::shared_ptr<IClient> Forwarded(int pool_size) {
    return NewClient("127.0.0.1:" + std::to_string(server_.port()), "", 0, pool_size);
  }

  // Reads key `i` through `client` and says whether it got that key's value.
  static bool ReadsOwn(IClient& client, const Context& ctx, int i) {
    Result<std::string> got = client.Get(ctx, Key(std::to_string(i)));
    return got.ok() && *got == Value(i);
  }

  // Holds back the client's bytes until the test thaws it; cuts every connection.
  testenv::TcpForwarder server_{"127.0.0.1", RedisPort()};
};

TEST_F(RedisWaveDb, ATimedOutPipelineIsDroppedAndTheNextCommandsGetTheirOwnReplies) {
  auto held = Forwarded(2);
  auto direct = NewClient(testenv::RedisAddr(), "", 0);
  ASSERT_TRUE(ReadsOwn(*held, Context::Background(), 0));
  ASSERT_EQ(server_.Accepted(), 1);

  server_.Freeze();
  const Context call = WithCallScope(Context::Background());
  Result<std::string> first = NotRead();
  Result<std::string> second = NotRead();
  Result<std::string> other = NotRead();
  Together([&] { first = held->Get(call, Key("1")); }, [&] { second = held->Get(call, Key("2")); },
           [&] { other = direct->Get(call, Key("3")); });
  EXPECT_THAT(first, HasErrorText("redis: i/o timeout"));
  EXPECT_THAT(second, HasErrorText("redis: i/o timeout"));
  ASSERT_THAT(other, IsOk()) << "the other server's read is answered";
  EXPECT_EQ(*other, Value(3));

  // The replies held back arrive at a connection that is gone: the next
  // commands connect anew and each reads its own reply.
  server_.Thaw();
  EXPECT_TRUE(ReadsOwn(*held, Context::Background(), 2));
  EXPECT_TRUE(ReadsOwn(*held, Context::Background(), 1));
  EXPECT_EQ(server_.Accepted(), 2);
}

TEST_F(RedisWaveDb, ACancelledCallReadsWhatItSentAndSendsNothingMore) {
  auto held = Forwarded(2);
  auto direct = NewClient(testenv::RedisAddr(), "", 0);
  ASSERT_TRUE(ReadsOwn(*held, Context::Background(), 0));

  server_.Freeze();
  std::pair<Context, Context::Canceller> cancellable = Context::Background().WithCancel();
  const Context::Canceller cancel = cancellable.second;
  const Context call = WithCallScope(cancellable.first);
  Result<std::string> in_flight = NotRead();
  Result<std::string> other = NotRead();
  Result<std::string> after = NotRead();
  // The first branch's command is on its way (held back) when the second,
  // answered by the other server, sees its client leave.
  Together([&] { in_flight = held->Get(call, Key("1")); },
           [&] {
             other = direct->Get(call, Key("3"));
             cancel.Cancel();
             server_.Thaw();
             after = held->Get(call, Key("2"));
           });
  ASSERT_THAT(in_flight, IsOk()) << "a pipeline already sent is read to its end";
  EXPECT_EQ(*in_flight, Value(1));
  ASSERT_THAT(other, IsOk());
  EXPECT_THAT(after, IsError(Context::ErrCanceled()));

  // The connection came back whole: reused, each command its own reply.
  EXPECT_TRUE(ReadsOwn(*held, Context::Background(), 2));
  EXPECT_TRUE(ReadsOwn(*held, Context::Background(), 4));
  EXPECT_EQ(server_.Accepted(), 1);
}

TEST_F(RedisWaveDb, AServerRestartFailsNoReadOfAWaveAndTheClientConnectsAnew) {
  auto client = Forwarded(4);
  // Every branch reads its key, then the next one.
  auto wave = [&](const Context& call) {
    std::vector<int> wrong(4, 0);
    std::vector<std::function<void()>> branches;
    for (int b = 0; b < 4; ++b) {
      branches.emplace_back([&, b] {
        wrong[b] += ReadsOwn(*client, call, b) ? 0 : 1;
        wrong[b] += ReadsOwn(*client, call, b + 4) ? 0 : 1;
      });
    }
    RunTogether(branches);
    return wrong;
  };
  const std::vector<int> none(4, 0);
  EXPECT_EQ(wave(WithCallScope(Context::Background())), none);
  const int warm = server_.Accepted();

  // The server restarts while the connections idle: the wave's pipelines
  // go out again on a new connection.
  server_.CutAll();
  EXPECT_EQ(wave(WithCallScope(Context::Background())), none);
  EXPECT_EQ(server_.Accepted(), warm + 1);

  // It restarts while a pipeline is under way: the same.
  server_.Freeze();
  std::vector<int> wrong;
  std::thread call([&] { wrong = wave(WithCallScope(Context::Background())); });
  for (int i = 0; i < 500 && !server_.Holding(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server_.Holding());
  server_.CutAll();
  server_.Thaw();
  call.join();
  EXPECT_EQ(wrong, none);
  EXPECT_EQ(server_.Accepted(), warm + 2);
}

// Many calls of waves on a pool of two connections: every read is answered
// with its own value, no call waits past the pool's time-out (a wave never
// holds one connection while it waits for another), and the pool never opens
// more than its two.
TEST_F(RedisWaveDb, WavesOnAFullPoolAreAllAnsweredWithinItsLimit) {
  auto client = Forwarded(2);
  constexpr int kCalls = 16;
  constexpr int kRounds = 10;
  std::atomic<int> wrong{0};
  std::vector<std::thread> calls;
  for (int c = 0; c < kCalls; ++c) {
    calls.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const Context call = WithCallScope(Context::Background());
        std::vector<std::function<void()>> branches;
        for (int b = 0; b < 4; ++b) {
          branches.emplace_back([&, b] {
            if (!ReadsOwn(*client, call, b)) ++wrong;
            if (!ReadsOwn(*client, call, (b + round) % kKeys)) ++wrong;
          });
        }
        RunTogether(branches);
      }
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(server_.Accepted(), 2);
}

// The request form of a command of two words, as the client sends it.
std::string Request(const std::string& command, const std::string& key) {
  return "*2\r\n$" + std::to_string(command.size()) + "\r\n" + command + "\r\n$" +
         std::to_string(key.size()) + "\r\n" + key + "\r\n";
}

TEST_F(RedisWaveDb, IdenticalReadsOfAWaveGoOutOnceAndEachBranchGetsTheAnswer) {
  auto client = Forwarded(2);
  ASSERT_TRUE(ReadsOwn(*client, Context::Background(), 0));
  const std::string h1 = Key("hash-1"), h2 = Key("hash-2");
  RedisRaw(0, {"HSET", h1, "f", "one"});
  RedisRaw(0, {"HSET", h2, "f", "two"});
  const long long before = server_.BytesFromClients();
  const Context call = WithCallScope(Context::Background());
  Result<std::vector<HashFields>> both = NotRead();
  Result<std::vector<HashFields>> second = NotRead();
  Result<std::string> get_a = NotRead(), get_b = NotRead();
  Together([&] { both = client->HGetAllMany(call, {h1, h2}); },
           [&] { second = client->HGetAllMany(call, {h2}); },
           [&] { get_a = client->Get(call, Key("3")); },
           [&] { get_b = client->Get(call, Key("3")); });
  const HashFields one{{"f", "one"}}, two{{"f", "two"}};
  ASSERT_THAT(both, IsOk());
  EXPECT_EQ(*both, (std::vector<HashFields>{one, two}));
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*second, (std::vector<HashFields>{two}));
  ASSERT_THAT(get_a, IsOk());
  EXPECT_EQ(*get_a, Value(3));
  ASSERT_THAT(get_b, IsOk());
  EXPECT_EQ(*get_b, Value(3));
  EXPECT_EQ(server_.BytesFromClients() - before,
            static_cast<long long>(Request("HGETALL", h1).size() + Request("HGETALL", h2).size() +
                                   Request("GET", Key("3")).size()));
  RedisRaw(0, {"DEL", h1, h2});
}

TEST_F(RedisWaveDb, AReadAfterAWriteInTheSameWaveIsSentAgainAndSeesTheWrite) {
  auto client = Forwarded(2);
  const Context call = WithCallScope(Context::Background());
  Result<std::string> before = NotRead(), after = NotRead();
  Error written = Error::New("not written");
  Together([&] { before = client->Get(call, Key("4")); },
           [&] { written = client->Set(call, Key("4"), "changed", std::chrono::seconds(0)); },
           [&] { after = client->Get(call, Key("4")); });
  EXPECT_THAT(written, IsOk());
  ASSERT_THAT(before, IsOk());
  EXPECT_EQ(*before, Value(4));
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(*after, std::string("changed"));
}

}  // namespace
}  // namespace mallsvc::util::redis_util
