// A Redis client that answers a call's repeated reads from the call's memo.
//
// `MemoClient` wraps the service's client. Under a context that carries a
// call's scope (util::WithCallScope), a read already made in the call with the
// same command, key and fields, with no write of that key by the call since,
// is answered from the memo (GET, including the nil of a missing key; HGETALL
// in any form, kept as its pairs; HMGET; MGET and the pipelined HGETALLs key by key). A write (SET,
// HMSET, HSET, EXPIRE) forgets the answers of its key before and after it is sent. Failures are not
// kept; neither is anything under a context that is done (it goes to the wrapped client, which
// fails it). Without a memo every command goes straight through.
//
//   auto redis = std::make_shared<MemoClient>(NewClient(addr, pw, db));
//   redis->Get(util::WithCallScope(ctx), "k");  // sent
//   redis->Get(same_call_ctx, "k");            // from the memo
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/redis_util/client.h"

namespace mallsvc::util::redis_util {

class MemoClient final : public IClient {
 public:
  explicit MemoClient(std::shared_ptr<IClient> inner) : inner_(std::move(inner)) {}

  // Reads: the kept answer, else the wrapped client's (kept when it succeeds).
  Result<std::string> Get(const Context& ctx, std::string_view key) override;
  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override;
  Result<HashFields> HGetAllFields(const Context& ctx, std::string_view key) override;
  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) override;
  // Per key, as HGetAllFields (GET for MGet): the kept answers are served
  // and only the other keys are sent, each once, in one round trip; their
  // answers are kept per key. An MGET answer serves a later MGET (a GET's
  // serves both) but not a GET: MGET reads a key of another kind as nil.
  // A failure is the wrapped client's, nothing kept.
  Result<std::vector<HashFields>> HGetAllMany(const Context& ctx,
                                              const std::vector<std::string>& keys) override;
  Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) override;

  // Writes: sent to the wrapped client; the call forgets what it read of `key`.
  Error Set(const Context& ctx, std::string_view key, std::string_view value,
            std::chrono::seconds ttl) override;
  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, Value>>& fields) override;
  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, Value>>& fields) override;
  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override;
  Error HMSetExpire(const Context& ctx, std::string_view key,
                    const std::vector<std::pair<std::string, Value>>& fields,
                    std::chrono::seconds ttl) override;

  Error Close() override { return inner_->Close(); }

  // The wrapped client.
  const std::shared_ptr<IClient>& inner() const { return inner_; }

 private:
  // Runs `write` (a command that changes `key`), forgetting the call's
  // answers for `key` before and after.
  template <typename W>
  Error Write(const Context& ctx, std::string_view key, W&& write);

  std::shared_ptr<IClient> inner_;
};

// Sets `key` to `value` for `ttl` as a cache fill, whose outcome nothing
// awaits (a failure is dropped). Through a MemoClient under an open
// util::WriteHold of the call, it is held and goes out in the pipeline of the
// call's next read sent through the client, or when the hold ends; the call
// reads the key anew from the moment it is held. Else it is sent now.
void FillCache(const Context& ctx, IClient& client, std::string_view key, std::string_view value,
               std::chrono::seconds ttl);

// The memo space of the answers about `key` (CallMemo): a write of the key
// through a MemoClient forgets it, with what the call derived from them
// there (util::DerivedOnce).
std::string MemoSpaceOf(std::string_view key);

}  // namespace mallsvc::util::redis_util
