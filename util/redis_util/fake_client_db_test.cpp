// The fake client against the real one: the same commands on both give the
// same replies (nil, expiry, server errors, failures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "util/redis_util/client.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::util::redis_util {
namespace {

using std::chrono::seconds;
using testenv::HasErrorText;
using testenv::IsError;
using Fields = std::vector<std::pair<std::string, Value>>;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Replies are compared as text, so nil gets a word of its own and cannot be confused with success
// or with a server error.
std::string Show(const Error& err) {
  if (!err) return "ok";
  if (err.Is(ErrNil())) return "nil";
  return "error: " + err.Text();
}

// T is deduced from both arguments, and a bare lambda would not match the std::function parameter.
// That is why Script first stores its formatters in std::function variables.
template <typename T>
std::string Show(const Result<T>& r, const std::function<std::string(const T&)>& show) {
  return r.ok() ? show(*r) : Show(r.error());
}

// The map is sorted by field, so the text does not depend on the order in which a server lists the
// fields.
std::string ShowHash(const std::map<std::string, std::string>& h) {
  std::string out = "{";
  for (const auto& [k, v] : h) out += k + "=" + v + ";";
  return out + "}";
}

std::string ShowFields(const std::vector<std::optional<std::string>>& v) {
  std::string out = "[";
  for (const auto& f : v) out += (f ? *f : "<none>") + ";";
  return out + "]";
}

// Shows the fields in the order the client returned them, so here a different order counts as a
// difference; the fake returns them sorted by name.
std::string ShowHashes(const std::vector<HashFields>& hashes) {
  std::string out = "[";
  for (const HashFields& h : hashes) {
    out += "{";
    for (const auto& [k, v] : h) out += k + "=" + v + ";";
    out += "}";
  }
  return out + "]";
}

// One command on a client, with its reply shown as text. `wait` is set on the
// step that lets time pass instead.
struct Step {
  std::string name;
  // Gets a key prefix, to which each step adds its own suffix. A null function marks the waiting
  // step.
  std::function<std::string(IClient&, const std::string& key)> run;
  std::chrono::milliseconds wait{0};
};

// The steps build on each other, so their order matters: "x" must be read as missing before the
// transaction writes it, and steps after the wait look for what the earlier ones left. Suffix "s"
// is a string with an expiry, "h" a hash, "x" a hash written by a transaction, "q" a string that a
// failed transaction gives an expiry, "p" a string without one. A new suffix must also go into the
// DEL in SameReplies.
std::vector<Step> Script() {
  auto text = [](const std::string& s) { return s; };
  std::function<std::string(const std::string&)> show_text = text;
  std::function<std::string(const std::map<std::string, std::string>&)> show_hash = ShowHash;
  std::function<std::string(const std::vector<std::optional<std::string>>&)> show_fields =
      ShowFields;
  std::function<std::string(const std::vector<HashFields>&)> show_hashes = ShowHashes;
  // The lambdas that use a formatter capture it by copy, since they run after this function and
  // its locals are gone.
  return {
      {"get missing",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "s"), show_text); }},
      {"hgetall missing",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "h"), show_hash); }},
      {"hmget missing",
       [=](IClient& c, const std::string& k) {
         return Show(c.HMGet(Bg(), k + "h", {"a", "b"}), show_fields);
       }},
      {"expire missing",
       [](IClient& c, const std::string& k) { return Show(c.Expire(Bg(), k + "h", seconds(5))); }},
      {"set", [](IClient& c,
                 const std::string& k) { return Show(c.Set(Bg(), k + "s", "v1", seconds(1))); }},
      {"get",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "s"), show_text); }},
      {"hmset",
       [](IClient& c, const std::string& k) {
         // One integer, one fraction and one bool, to compare how each becomes text: a=1, b=2.5,
         // c=1.
         return Show(c.HMSet(Bg(), k + "h", Fields{{"a", int64_t{1}}, {"b", 2.5}, {"c", true}}));
       }},
      {"hset",
       [](IClient& c, const std::string& k) {
         // Overwrites one field only, so the next read must show {a=x;b=2.5;c=1;}.
         return Show(c.HSet(Bg(), k + "h", Fields{{"a", std::string("x")}}));
       }},
      {"hgetall",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "h"), show_hash); }},
      {"hmget",
       [=](IClient& c, const std::string& k) {
         return Show(c.HMGet(Bg(), k + "h", {"c", "zz", "a"}), show_fields);
       }},
      {"get of a hash",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "h"), show_text); }},
      {"hgetall of a string",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "s"), show_hash); }},
      {"hmget of a string",
       [=](IClient& c, const std::string& k) {
         return Show(c.HMGet(Bg(), k + "s", {"a"}), show_fields);
       }},
      {"hgetall of many, one missing",
       [=](IClient& c, const std::string& k) {
         // A missing key between two reads of the same hash: three results must come back, the
         // middle one empty.
         return Show(c.HGetAllMany(Bg(), {k + "h", k + "x", k + "h"}), show_hashes);
       }},
      {"hgetall of many, one a string",
       [=](IClient& c, const std::string& k) {
         // The first key is readable, yet the string behind it must turn the whole reply into an
         // error.
         return Show(c.HGetAllMany(Bg(), {k + "h", k + "s"}), show_hashes);
       }},
      {"hgetall of none",
       [=](IClient& c, const std::string&) { return Show(c.HGetAllMany(Bg(), {}), show_hashes); }},
      {"mget of a string, a hash and a missing key",
       [=](IClient& c, const std::string& k) {
         return Show(c.MGet(Bg(), {k + "s", k + "h", k + "x"}), show_fields);
       }},
      {"mget of none",
       [=](IClient& c, const std::string&) { return Show(c.MGet(Bg(), {}), show_fields); }},
      {"hset on a string",
       [](IClient& c, const std::string& k) {
         // Must leave the string as it was, which the step "string after the errors" reads back.
         return Show(c.HSet(Bg(), k + "s", Fields{{"a", int64_t{1}}}));
       }},
      {"hset without fields",
       [](IClient& c, const std::string& k) { return Show(c.HSet(Bg(), k + "h", Fields{})); }},
      {"hmset without fields",
       [](IClient& c, const std::string& k) { return Show(c.HMSet(Bg(), k + "h", Fields{})); }},
      {"hmget without fields",
       [=](IClient& c, const std::string& k) {
         return Show(c.HMGet(Bg(), k + "h", {}), show_fields);
       }},
      {"string after the errors",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "s"), show_text); }},
      {"hash expires",
       [](IClient& c, const std::string& k) { return Show(c.Expire(Bg(), k + "h", seconds(1))); }},
      {"hash written keeps its expiry",
       [](IClient& c, const std::string& k) {
         // The hash has 1 s to live at this point. Had this write removed the expiry, "hash
         // expired" would still find fields after the wait.
         return Show(c.HSet(Bg(), k + "h", Fields{{"d", int64_t{4}}}));
       }},
      {"hash with expiry",
       [](IClient& c, const std::string& k) {
         return Show(
             c.HMSetExpire(Bg(), k + "x", Fields{{"a", int64_t{1}}, {"b", 2.5}}, seconds(1)));
       }},
      {"hash with expiry without fields",
       [](IClient& c, const std::string& k) {
         // The 60 s are the trap: if the EXPIRE ran in spite of the refused HMSET, the key would
         // outlive the wait and "hash with expiry expired" would show its fields.
         return Show(c.HMSetExpire(Bg(), k + "x", Fields{}, seconds(60)));
       }},
      {"hash with expiry on a string",
       [](IClient& c, const std::string& k) {
         // Stored without expiry, so when the key is gone after the wait, only the EXPIRE of the
         // failing transaction can have removed it.
         if (Error err = c.Set(Bg(), k + "q", "v", seconds(0)); err) return Show(err);
         return Show(c.HMSetExpire(Bg(), k + "q", Fields{{"a", int64_t{1}}}, seconds(1)));
       }},
      {"hash with expiry read back",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "x"), show_hash); }},
      {"string without expiry",
       [](IClient& c, const std::string& k) {
         // The counterpart to the expiring keys: it has to be readable after the wait.
         return Show(c.Set(Bg(), k + "p", "kept", seconds(0)));
       }},
      {"wait", nullptr, std::chrono::milliseconds(1200)},
      {"string expired",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "s"), show_text); }},
      {"hash expired",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "h"), show_hash); }},
      {"hash with expiry expired",
       [=](IClient& c, const std::string& k) { return Show(c.HGetAll(Bg(), k + "x"), show_hash); }},
      {"string given an expiry by the failed transaction",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "q"), show_text); }},
      {"string kept",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "p"), show_text); }},
      {"set replaces the expiry",
       [](IClient& c, const std::string& k) {
         return Show(c.Set(Bg(), k + "p", "again", seconds(0)));
       }},
      {"expire 0 deletes",
       [](IClient& c, const std::string& k) { return Show(c.Expire(Bg(), k + "p", seconds(0))); }},
      {"deleted",
       [=](IClient& c, const std::string& k) { return Show(c.Get(Bg(), k + "p"), show_text); }},
  };
}

// Runs the script on the real client and a fake one, keys from `key`. The
// keys given an expiry live 1 s, so the real server keeps them as the fake
// does only while the steps before the wait take less: a run that took longer
// (a busy machine) proves nothing, and gives false. Else true, each reply
// that differs a failure of the test.
bool SameReplies(IClient& real, const std::string& key) {
  // Has to match the shortest expiry in Script; a shorter one there would let a key vanish on the
  // server in a run still counted as in time.
  constexpr std::chrono::seconds kShortestLife{1};
  // The fake's time stands still between calls to Advance, so its keys cannot expire early however
  // slow the run is.
  time_util::FakeClock clock(time_util::Time::FromUnix(1'700'000'000));
  FakeClient fake;
  struct Differs {
    std::string step, want, got;
  };
  std::vector<Differs> differs;
  bool in_time = true;
  // Taken before the first step, so the measured time is at least the age of the oldest key.
  const auto start = std::chrono::steady_clock::now();
  for (const Step& step : Script()) {
    if (!step.run) {
      in_time = in_time && std::chrono::steady_clock::now() - start < kShortestLife;
      // The server needs real time to pass and the fake needs its clock moved, both by the same
      // amount: 1200 ms, which is past the 1 s lives.
      std::this_thread::sleep_for(step.wait);
      clock.Advance(step.wait);
      continue;
    }
    const std::string want = step.run(real, key);
    const std::string got = step.run(fake, key);
    // Only collected here. Whether the run was quick enough is known at the wait, and a late run
    // must not fail the test for keys that expired too soon on the server.
    if (got != want) differs.push_back({step.name, want, got});
  }
  // Comes before the early return, so a run that proves nothing still removes its keys. Deleting
  // keys that are already gone is no error in Redis.
  testenv::RedisRaw(0, {"DEL", key + "s", key + "h", key + "p", key + "x", key + "q"});
  if (!in_time) return false;
  for (const Differs& d : differs) {
    ADD_FAILURE() << d.step << ": the fake gives " << d.got << ", Redis " << d.want;
  }
  return true;
}

TEST(FakeClientVsRedis, SameCommandsGiveTheSameReplies) {
  auto real = NewClient(testenv::RedisAddr(), "", 0);
  // The process id keeps test processes on one machine apart, and the run number added below gives
  // each try unused keys.
  const std::string key = "fake_vs_real:" + std::to_string(::getpid()) + ":";
  bool judged = false;
  // Repeats only runs that were too slow. A run with differing replies counts as judged and has
  // already reported its failures, so it is not tried again.
  for (int run = 0; run < 5 && !judged; ++run) {
    judged = SameReplies(*real, key + std::to_string(run) + ":");
  }
  // Without this, five slow runs would pass although nothing was compared.
  EXPECT_TRUE(judged) << "five runs each took a key's life before the wait";
}

TEST(FakeClientVsRedis, AFailedCommandIsAnErrorNotNilAndChangesNothing) {
  // The real client with no server behind its address, and the fake told to fail.
  auto real = NewClient("127.0.0.1:1", "", 0);
  FakeClient fake;
  // The list type is spelled out because the two pointers have different types, from which a plain
  // braced list could not be deduced.
  for (IClient* c : std::initializer_list<IClient*>{real.get(), &fake}) {
    SCOPED_TRACE(c == &fake ? "fake" : "real");
    // The exact text the real client gives for a refused connection. Queued in the fake too, it
    // lets one expectation serve both clients.
    const std::string refused = "redis: connect 127.0.0.1:1: Connection refused";
    if (c == &fake) fake.FailNext(Error::New(refused));
    EXPECT_THAT(c->Set(Bg(), "k", "v", seconds(0)), HasErrorText(refused));
    // Queued again, because the SET above used up the first failure.
    if (c == &fake) fake.FailNext(Error::New(refused));
    EXPECT_THAT(c->Get(Bg(), "k"), HasErrorText(refused));
  }
  // Nothing was stored by the failed SET.
  EXPECT_THAT(fake.Get(Bg(), "k"), IsError(ErrNil()));
}

}  // namespace
}  // namespace mallsvc::util::redis_util
