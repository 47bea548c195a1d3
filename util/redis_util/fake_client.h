// An in-memory `IClient` for unit tests (no server).
//
// Strings and hashes live in memory with the replies the real client gives
// for the same commands: a missing key reads as ErrNil() (Get) or as empty
// (HGetAll, HMGet); a key of the other kind gives Redis's WRONGTYPE error;
// SET replaces a key and its expiry, the hash commands keep it; EXPIRE with a
// time of 0 or less deletes the key. Expiry runs on the process clock
// (util::time_util::Now), so a test moves it with a `FakeClock`. Every command
// is recorded as the argument list the real client would send, and a test can
// make the next commands fail; the round trips are counted (commands sent
// together, as HGetAllMany's or a transaction's, count once).
//
//   time_util::FakeClock clock(time_util::Time::FromUnix(1700000000));
//   redis_util::FakeClient redis;
//   redis.Set(ctx, "k", "v", std::chrono::seconds(60));
//   clock.Advance(std::chrono::seconds(61));
//   redis.Get(ctx, "k");                      // ErrNil()
//   redis.FailNext(Error::New("redis: i/o timeout"));
//   redis.Get(ctx, "k");                      // that error; nothing changes
//   redis.calls()[0];                         // {"SET", "k", "v", "EX", "60"}
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/redis_util/client.h"

namespace mallsvc::util::redis_util {

class FakeClient final : public IClient {
 public:
  // One command as the real client sends it, e.g. {"HMGET", "key", "f1", "f2"}.
  using Command = std::vector<std::string>;

  Result<std::string> Get(const Context& ctx, std::string_view key) override;
  Error Set(const Context& ctx, std::string_view key, std::string_view value,
            std::chrono::seconds ttl) override;
  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override;
  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, Value>>& fields) override;
  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) override;
  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, Value>>& fields) override;
  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override;
  // Recorded as one HGETALL per key, all in one round trip; one queued
  // failure fails them all. No keys record nothing.
  Result<std::vector<HashFields>> HGetAllMany(const Context& ctx,
                                              const std::vector<std::string>& keys) override;
  Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) override;
  // Recorded as the four commands MULTI, HMSET, EXPIRE, EXEC; one queued
  // failure fails the whole transaction.
  Error HMSetExpire(const Context& ctx, std::string_view key,
                    const std::vector<std::pair<std::string, Value>>& fields,
                    std::chrono::seconds ttl) override;
  // Does nothing; the data stays.
  Error Close() override;

  // The next command fails with `err` (which must not be null) and changes
  // nothing; calls queue, one failure per command.
  void FailNext(Error err);

  // The commands run so far, oldest first (a cancelled context sends none).
  std::vector<Command> calls() const;
  void ClearCalls();
  // The round trips so far: one per command, one for the commands sent
  // together (HGetAllMany, HMSetExpire); ClearCalls resets it.
  size_t round_trips() const;

  // The time left before `key` expires on the process clock: nullopt when
  // the key is missing (or expired), milliseconds::max() when it has no expiry.
  std::optional<std::chrono::milliseconds> TimeToLive(std::string_view key) const;

 private:
  using Hash = std::map<std::string, std::string>;
  struct Entry {
    std::variant<std::string, Hash> value;
    std::optional<int64_t> expires_at_ms;  // Unix milliseconds on the process clock
  };

  // Records `cmd`; gives the queued failure or the context's error, if any.
  // Called with `mu_` held.
  Error Begin(const Context& ctx, Command cmd);
  // The live entry of `key` (an expired one is removed), or null.
  Entry* Find(std::string_view key);
  const Entry* Find(std::string_view key) const;
  Error WriteFields(const Context& ctx, std::string_view cmd, std::string_view key,
                    const std::vector<std::pair<std::string, Value>>& fields);
  // The command of a hash write, as the real client sends it.
  static Command FieldsCommand(std::string_view cmd, std::string_view key,
                               const std::vector<std::pair<std::string, Value>>& fields);
  // Applies a recorded HMSET/HSET `cmd` to its hash. Called with `mu_` held.
  Error ApplyFields(const Command& cmd);
  // Applies EXPIRE `key` `ttl`. Called with `mu_` held.
  void ApplyExpire(std::string_view key, std::chrono::seconds ttl);

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> data_;
  std::deque<Error> failures_;
  std::vector<Command> calls_;
  size_t round_trips_ = 0;
};

}  // namespace mallsvc::util::redis_util
