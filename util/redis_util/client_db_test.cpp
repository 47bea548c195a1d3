/*
 * Runs the Redis client against the real test server, against a forwarder that can be stopped, cut
 * and restarted, and against a socket that never replies. Each test builds its own client with
 * NewClient, and several look at or prepare the same keys through RedisRaw, a second path to the
 * server, so that an encoding mistake cannot be hidden by the client's own decoding. The tests
 * share only the server and the helpers at the top; Key() keeps their data apart, and what they
 * store is deleted at the end or expires.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/redis_util/client.h"

namespace mallsvc::util::redis_util {
namespace {

using std::chrono::seconds;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using testenv::RedisRaw;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The context is built once, on first use, and lives as long as the program. C++ makes that
// initialisation thread-safe, so the many-threads test may call this from all its threads.
const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// A key of this test run: no clash with other runs or tests.
std::string Key(const std::string& name) {
  // The process id separates runs that use the server at the same time: with pid 4321, "string"
  // becomes "pools_test:4321:string". Within one run the same name gives the same key, so each
  // test needs names of its own.
  return "pools_test:" + std::to_string(::getpid()) + ":" + name;
}

int RedisPort() {
  std::string addr = testenv::RedisAddr();
  return std::atoi(addr.c_str() + addr.rfind(':') + 1);
}

TEST(RedisDb, StringCommandsRoundTrip) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  std::string key = Key("string");
  // The explicit length of 4 is needed: built from the literal alone, the string would end at the
  // NUL and hold just "a".
  ASSERT_THAT(client->Set(Bg(), key, std::string("a\0b\xff", 4), seconds(0)), IsOk());
  Result<std::string> got = client->Get(Bg(), key);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, std::string("a\0b\xff", 4));
  // Redis answers -1 for a key that exists without an expiry and -2 for a missing key, so this
  // shows that a ttl of 0 sets none.
  EXPECT_EQ(RedisRaw(0, {"TTL", key}), "-1");

  ASSERT_THAT(client->Set(Bg(), key, "v2", seconds(60)), IsOk());
  EXPECT_EQ(*client->Get(Bg(), key), "v2");
  // Time may pass between the write and this read, hence a range instead of exactly 60.
  int ttl = std::stoi(*RedisRaw(0, {"TTL", key}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);

  ASSERT_THAT(client->Expire(Bg(), key, seconds(1800)), IsOk());
  // The earlier Set left at most 60 seconds, so a larger number can only come from Expire.
  EXPECT_GT(std::stoi(*RedisRaw(0, {"TTL", key})), 60);
  RedisRaw(0, {"DEL", key});
}

TEST(RedisDb, MissingKeyGivesTheNilError) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  Result<std::string> got = client->Get(Bg(), Key("missing"));
  EXPECT_THAT(got, IsError(ErrNil()));
  EXPECT_THAT(got, HasErrorText("redis: nil"));

  // Redis has no nil reply for HGETALL: a missing hash comes back as an empty list, so the result
  // is ok and empty, unlike Get.
  Result<std::map<std::string, std::string>> all = client->HGetAll(Bg(), Key("missing"));
  ASSERT_THAT(all, IsOk());
  EXPECT_TRUE(all->empty());
  Result<HashFields> pairs = client->HGetAllFields(Bg(), Key("missing"));
  ASSERT_THAT(pairs, IsOk());
  EXPECT_TRUE(pairs->empty());
}

TEST(RedisDb, HashCommandsRoundTripWithEncodedValues) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  std::string key = Key("hash");
  // The fields cover each kind of Value except uint64_t, which the HSet below adds. The text is
  // wrapped in std::string because a bare literal can also convert to bool, and older variant
  // rules prefer that.
  ASSERT_THAT(client->HMSet(Bg(), key,
                            {{"price", 2.5},
                             {"on", true},
                             {"whole", 100.0},
                             {"name", std::string("gift")},
                             {"count", int64_t{7}},
                             {"none", std::monostate{}}}),
              IsOk());
  std::map<std::string, std::string> want = {{"price", "2.5"}, {"on", "1"},    {"whole", "100"},
                                             {"name", "gift"}, {"count", "7"}, {"none", ""}};
  Result<std::map<std::string, std::string>> all = client->HGetAll(Bg(), key);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(*all, want);

  // "nothing" was never stored and "none" was stored as empty text; the first must read as nullopt
  // and the second as "". The fields are asked in another order than they were written, so the
  // reply has to follow the request.
  Result<std::vector<std::optional<std::string>>> some =
      client->HMGet(Bg(), key, {"whole", "nothing", "price", "none"});
  ASSERT_THAT(some, IsOk());
  std::vector<std::optional<std::string>> expected = {"100", std::nullopt, "2.5", ""};
  EXPECT_EQ(*some, expected);

  // 18446744073709551615 is the largest uint64_t. Passed through int64_t it would become -1, and
  // through double it would lose its last digits.
  ASSERT_THAT(
      client->HSet(Bg(), key, {{"price", 3.75}, {"extra", uint64_t{18446744073709551615u}}}),
      IsOk());
  EXPECT_EQ(RedisRaw(0, {"HGET", key, "price"}), "3.75");
  EXPECT_EQ(RedisRaw(0, {"HGET", key, "extra"}), "18446744073709551615");
  RedisRaw(0, {"DEL", key});
}

TEST(RedisDb, LargeHashesKeepEveryFieldAndByte) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  std::string key = Key("large_hash");
  std::vector<std::pair<std::string, Value>> fields;
  std::map<std::string, std::string> want;
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    // Values from empty to a few hundred bytes, with NUL, CR LF and high bytes.
    std::string value(static_cast<size_t>(i * 3), 'v');
    // An empty value has no middle byte to overwrite. For i = 2 the value has 6 bytes and the one
    // at index 3 becomes NUL.
    if (!value.empty()) value[value.size() / 2] = '\0';
    // CR LF also ends lines in the Redis protocol, so a reader must go by the stated length and
    // not search for the line end. Field 0 gets its only 3 bytes here.
    if (i % 7 == 0) value += "\r\n\xff";
    std::string name = "field_" + std::to_string(i);
    fields.emplace_back(name, value);
    want[name] = value;
    names.push_back(name);
  }
  ASSERT_THAT(client->HMSet(Bg(), key, fields), IsOk());
  Result<std::map<std::string, std::string>> all = client->HGetAll(Bg(), key);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(*all, want);
  Result<HashFields> pairs = client->HGetAllFields(Bg(), key);
  ASSERT_THAT(pairs, IsOk());
  // The server may return a hash this large in any order, so the pairs are compared as a map. A
  // map would swallow a repeated field, which is why the size is checked as well.
  EXPECT_EQ((std::map<std::string, std::string>(pairs->begin(), pairs->end())), want);
  EXPECT_EQ(pairs->size(), want.size());

  // The absent name goes in the middle: index 75 must be nullopt and index 76 must hold field_75.
  // Leaving out the missing entry would shift all that follow.
  names.insert(names.begin() + 75, "absent");
  Result<std::vector<std::optional<std::string>>> some = client->HMGet(Bg(), key, names);
  ASSERT_THAT(some, IsOk());
  ASSERT_EQ(some->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    if (names[i] == "absent") {
      EXPECT_EQ((*some)[i], std::nullopt);
    } else {
      EXPECT_EQ((*some)[i], want[names[i]]);
    }
  }
  // A string where a hash is expected: the server's error, then a working connection.
  std::string text_key = Key("not_a_hash");
  ASSERT_THAT(client->Set(Bg(), text_key, "x", seconds(5)), IsOk());
  Result<std::map<std::string, std::string>> wrong = client->HGetAll(Bg(), text_key);
  ASSERT_THAT(wrong, HasErrorText(StartsWith("WRONGTYPE")));
  EXPECT_THAT(client->HGetAllFields(Bg(), text_key), HasErrorText(wrong.error().Text()));
  EXPECT_EQ(*client->Get(Bg(), text_key), "x");
  RedisRaw(0, {"DEL", key, text_key});
}

// Many hashes in one pipeline, and the values of many keys in one MGET: one
// entry per key in order (a key asked twice answered twice); a missing key
// reads empty (nil), a string among the hashes fails the whole read with the
// server's error, a hash among the strings reads nil; the connection stays
// usable; no keys send nothing, so even a client that cannot connect answers.
TEST(RedisDb, ManyKeysAreReadTogether) {
  // With a pool of one, commands cannot move to a second connection, so a reply left unread would
  // be handed to the next command.
  auto client = NewClient(testenv::RedisAddr(), "", 0, 1);
  const std::string text = Key("many_text"), missing = Key("many_missing");
  std::vector<std::string> hashes;
  for (int i = 0; i < 300; ++i) {
    // Enough replies to fill several reads of the connection.
    hashes.push_back(Key("many_hash_" + std::to_string(i)));
    ASSERT_THAT(client->HMSet(Bg(), hashes.back(),
                              {{"id", int64_t{i}}, {"icon", std::string(60, 'i')}, {"b", "\r\n"}}),
                IsOk());
  }
  ASSERT_THAT(client->Set(Bg(), text, std::string("a\0b", 3), seconds(60)), IsOk());

  std::vector<std::string> keys = hashes;
  // After this insert hashes[0] stays at index 0, the missing key is at 1, and hashes[i] moves to
  // i + 1 for the rest.
  keys.insert(keys.begin() + 1, missing);
  keys.push_back(hashes[0]);
  Result<std::vector<HashFields>> got = client->HGetAllMany(Bg(), keys);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), keys.size());
  EXPECT_TRUE((*got)[1].empty());
  // This compares the order of the pairs too. Redis keeps insertion order while a hash is in its
  // compact encoding, by default for values up to 64 bytes; the 60-byte icon stays below that.
  EXPECT_EQ((*got)[0], (HashFields{{"id", "0"}, {"icon", std::string(60, 'i')}, {"b", "\r\n"}}));
  EXPECT_EQ(got->back(), (*got)[0]);
  // hashes[299] sits at index 300 because of the inserted key; the repeated hashes[0] follows at
  // 301.
  EXPECT_EQ((*got)[300][0], (std::pair<std::string, std::string>("id", "299")));

  // The string is in the middle, so a reply still follows the failing one. It has to be read as
  // well before the connection can serve the next command.
  Result<std::vector<HashFields>> wrong = client->HGetAllMany(Bg(), {hashes[0], text, missing});
  ASSERT_THAT(wrong, HasErrorText(StartsWith("WRONGTYPE")));
  EXPECT_THAT(client->HGetAllFields(Bg(), text), HasErrorText(wrong.error().Text()));

  Result<std::vector<std::optional<std::string>>> values =
      client->MGet(Bg(), {text, hashes[0], missing, text});
  ASSERT_THAT(values, IsOk());
  EXPECT_EQ(*values,
            (std::vector<std::optional<std::string>>{std::string("a\0b", 3), std::nullopt,
                                                     std::nullopt, std::string("a\0b", 3)}));

  // Creating the client succeeds because it connects lazily. The last call, with a key, proves
  // that this client really cannot connect, so the two empty calls got their answers without a
  // connection.
  auto unreachable = NewClient("127.0.0.1:1", "", 0);
  EXPECT_THAT(unreachable->HGetAllMany(Bg(), {}), IsOk());
  EXPECT_THAT(unreachable->MGet(Bg(), {}), IsOk());
  EXPECT_THAT(unreachable->MGet(Bg(), {text}),
              HasErrorText(StartsWith("redis: connect 127.0.0.1:1: ")));
  for (const std::string& key : hashes) RedisRaw(0, {"DEL", key});
  RedisRaw(0, {"DEL", text});
}

TEST(RedisDb, ServerErrorsAreErrorsNotNil) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  std::string key = Key("wrongtype");
  ASSERT_THAT(client->HSet(Bg(), key, {{"f", std::string("v")}}), IsOk());
  Result<std::string> got = client->Get(Bg(), key);
  EXPECT_THAT(got, HasErrorText(StartsWith("WRONGTYPE")));
  // Callers take ErrNil() to mean "not cached", so a key of the wrong type must not look like a
  // miss.
  EXPECT_THAT(got, Not(IsError(ErrNil())));
  // The connection stays usable after an error reply.
  EXPECT_THAT(client->Set(Bg(), Key("after"), "x", seconds(5)), IsOk());
  RedisRaw(0, {"DEL", key, Key("after")});
}

TEST(RedisDb, SelectsTheDatabaseNumber) {
  auto client = NewClient(testenv::RedisAddr(), "", 3);
  std::string key = Key("db3");
  ASSERT_THAT(client->Set(Bg(), key, "in3", seconds(60)), IsOk());
  EXPECT_EQ(RedisRaw(3, {"GET", key}), "in3");
  // Reading back through the client alone would also pass if it ignored the number and stayed in
  // database 0.
  EXPECT_EQ(RedisRaw(0, {"GET", key}), std::nullopt);
  RedisRaw(3, {"DEL", key});
}

TEST(RedisDb, PasswordIsSentAndNeverShown) {
  // The test server has no password: AUTH is refused and the command fails.
  auto client = NewClient(testenv::RedisAddr(), "S3cret-pw", 0);
  // The password goes out when the first command connects, so the refusal appears here and not in
  // NewClient.
  Result<std::string> got = client->Get(Bg(), Key("auth"));
  EXPECT_THAT(got, HasErrorText(HasSubstr("AUTH")));
  EXPECT_THAT(got, HasErrorText(Not(HasSubstr("S3cret-pw"))));
  EXPECT_THAT(got, Not(IsError(ErrNil())));
}

TEST(RedisDb, ServerDownFailsCommandsAndRecovers) {
  // The forwarder's port is known before Start(), so the client can be given an address that still
  // refuses connections.
  testenv::TcpForwarder server("127.0.0.1", RedisPort());
  auto client = NewClient("127.0.0.1:" + std::to_string(server.port()), "", 0);
  std::string key = Key("updown");

  const auto refused = HasErrorText(StartsWith("redis: connect 127.0.0.1:"));
  EXPECT_THAT(client->Set(Bg(), key, "v", seconds(60)), refused);
  EXPECT_THAT(client->Get(Bg(), key), refused);

  server.Start();
  ASSERT_THAT(client->Set(Bg(), key, "v", seconds(60)), IsOk());
  EXPECT_EQ(*client->Get(Bg(), key), "v");

  // The server drops the connection: the command goes through on a new one.
  server.CutAll();
  Result<std::string> after_cut = client->Get(Bg(), key);
  ASSERT_THAT(after_cut, IsOk());
  EXPECT_EQ(*after_cut, "v");

  // Restart: down, then up again.
  server.Stop();
  // The idle connection is broken and the retry cannot connect, so the error reported is that of
  // the connect.
  EXPECT_THAT(client->Get(Bg(), key), refused);
  server.Start();
  EXPECT_EQ(*client->Get(Bg(), key), "v");
  // One connection after the first Start(), one after CutAll() and one after the restart; the
  // commands in between reuse them.
  EXPECT_EQ(server.Accepted(), 3);
  RedisRaw(0, {"DEL", key});
}

// A listening socket on a loopback port: connections are accepted (the
// kernel does) but never answered.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname() reads the chosen
    // port back after bind().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The backlog lets the kernel complete connects without an accept(), so a client gets
    // connected and then waits for a reply.
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  // Closes just the listening socket; a descriptor returned by Accept() is the caller's to close.
  ~SilentServer() { ::close(fd_); }
  const std::string& Addr() const { return addr_; }
  // Takes the next connection off the backlog (blocks until a client connects).
  int Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  std::string addr_;
};

TEST(RedisDb, SilentServerTimesOut) {
  SilentServer server;
  auto client = NewClient(server.Addr(), "", 0);
  Result<std::string> got = client->Get(Bg(), "k");
  // The connect succeeds, so this is the command's own time-out, and the test lasts about as long
  // as that.
  EXPECT_THAT(got, HasErrorText("redis: i/o timeout"));
}

TEST(RedisDb, CancelledContextSendsNothing) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  Result<std::string> got = client->Get(ctx, Key("cancelled"));
  EXPECT_THAT(got, IsError(Context::ErrCanceled()));
}

TEST(RedisDb, CancelledCommandLeavesAFullPoolAtOnce) {
  // The pool's one connection is held by a command that the server never
  // answers, for the command time-out.
  SilentServer server;
  auto client = NewClient(server.Addr(), "", 0, /*pool_size=*/1);
  std::atomic<bool> holder_done{false};
  std::thread holder([&] {
    EXPECT_THAT(client->Get(Bg(), "k"), HasErrorText("redis: i/o timeout"));
    holder_done = true;
  });
  // Waiting for the connection here ensures that the pool's single place is taken before the
  // waiter starts. The descriptor stays open until the holder has finished, since closing it
  // earlier would end the holder's wait before its time-out.
  int held = server.Accept();  // the holder has the connection
  ASSERT_GE(held, 0);

  auto [ctx, cancel] = Context::Background().WithCancel();
  Result<std::string> got = std::string("not run");
  // ctx is copied by an init-capture because C++17 does not let a lambda capture a structured
  // binding directly.
  std::thread waiter([&, ctx = ctx] { got = client->Get(ctx, "k"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely queued by now
  cancel.Cancel();
  waiter.join();
  EXPECT_THAT(got, IsError(Context::ErrCanceled()));
  // The holder keeps the connection for 3 s and cancelling happens after about 50 ms. A waiter
  // that ignored the cancel would return only after the holder was done.
  EXPECT_FALSE(holder_done.load()) << "it left while the pool was still full";
  holder.join();
  ::close(held);
}

TEST(RedisDb, ManyThreadsShareTheClient) {
  auto client = NewClient(testenv::RedisAddr(), "", 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread has a
    // key of its own, so a reply meant for another command shows up as a wrong value.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string key = Key("mt" + std::to_string(t));
        std::string value = std::to_string(i);
        // An Error tests true when it holds a failure.
        if (client->Set(Bg(), key, value, seconds(60))) ++failures;
        Result<std::string> got = client->Get(Bg(), key);
        if (!got.ok() || *got != value) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 8; ++t) RedisRaw(0, {"DEL", Key("mt" + std::to_string(t))});
}

}  // namespace
}  // namespace mallsvc::util::redis_util
