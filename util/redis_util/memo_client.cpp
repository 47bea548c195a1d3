#include "util/redis_util/memo_client.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "util/call_scope.h"

namespace mallsvc::util::redis_util {
namespace {

using Map = std::map<std::string, std::string>;
using Values = std::vector<std::optional<std::string>>;

constexpr std::string_view kGet = "GET";
constexpr std::string_view kHGetAll = "HGETALL";
constexpr std::string_view kMGet = "MGET";

// The memo of `ctx`'s call when its reads may be answered from it, else null.
CallMemo* UsableMemo(const Context& ctx) {
  CallMemo* memo = CallMemoOf(ctx);
  return memo != nullptr && !ctx.Done() ? memo : nullptr;
}

// The answer `entry` about `key`: read through the call's memo (CallMemo::ReadThroughCopied)
// when the call has a usable memo, else `send()`; sent beside the call's held writes.
template <typename T, typename Send>
Result<T> Read(const Context& ctx, std::string_view key, std::string_view entry, Send&& send) {
  auto sent = [&] { return WithHeldWrites(ctx, send); };
  CallMemo* memo = UsableMemo(ctx);
  if (memo == nullptr) return sent();
  return memo->ReadThroughCopied<T>(MemoSpaceOf(key), entry, sent);
}

// The answers `entry` about each of `keys`: those kept in the call's memo
// (`find` looks one up in a key's space), the others from one `send` of the
// keys not kept, each once, in the order of `keys`; those are kept when they
// fit. A failure of `send` is given as it is. Sent beside the call's held writes.
template <typename T, typename FindKept, typename Send>
Result<std::vector<T>> ReadMany(const Context& ctx, const std::vector<std::string>& keys,
                                std::string_view entry, FindKept&& find, Send&& to_send) {
  auto send = [&](const std::vector<std::string>& sent) {
    return WithHeldWrites(ctx, [&] { return to_send(sent); });
  };
  CallMemo* memo = UsableMemo(ctx);
  if (memo == nullptr) return send(keys);
  constexpr size_t kKept = static_cast<size_t>(-1);
  std::vector<T> out(keys.size());
  std::vector<size_t> sent_as(keys.size(), kKept);  // index in `unkept`
  std::vector<std::string> unkept;
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (std::shared_ptr<const T> kept = find(*memo, MemoSpaceOf(keys[i]))) {
      out[i] = *kept;
      continue;
    }
    auto [it, fresh] = index.try_emplace(keys[i], unkept.size());
    if (fresh) unkept.push_back(keys[i]);
    sent_as[i] = it->second;
  }
  if (unkept.empty()) return out;
  const uint64_t writes = memo->Writes();
  Result<std::vector<T>> got = send(unkept);
  if (!got.ok()) return got.error();
  if (got->size() != unkept.size()) return Error::New("redis: unexpected number of replies");
  for (size_t j = 0; j < unkept.size(); ++j) {
    const std::string space = MemoSpaceOf(unkept[j]);
    (void)CallMemo::Fresh(*memo, space, entry, writes).KeepCopy((*got)[j]);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (sent_as[i] != kKept) out[i] = (*got)[sent_as[i]];
  }
  return out;
}

}  // namespace

Result<std::string> MemoClient::Get(const Context& ctx, std::string_view key) {
  Result<std::optional<std::string>> got =
      Read<std::optional<std::string>>(ctx, key, kGet, [&]() -> Result<std::optional<std::string>> {
        Result<std::string> v = inner_->Get(ctx, key);
        if (v.ok()) return std::optional<std::string>(std::move(*v));
        if (v.error() == ErrNil()) return std::optional<std::string>();
        return v.error();
      });
  if (!got.ok()) return got.error();
  if (!got->has_value()) return ErrNil();
  return std::move(**got);
}

Result<Map> MemoClient::HGetAll(const Context& ctx, std::string_view key) {
  if (UsableMemo(ctx) == nullptr) {
    return WithHeldWrites(ctx, [&] { return inner_->HGetAll(ctx, key); });
  }
  // Kept as the pairs, the one form that every HGETALL of the key finds.
  Result<HashFields> fields = HGetAllFields(ctx, key);
  if (!fields.ok()) return fields.error();
  return Map(std::make_move_iterator(fields->begin()), std::make_move_iterator(fields->end()));
}

Result<HashFields> MemoClient::HGetAllFields(const Context& ctx, std::string_view key) {
  return Read<HashFields>(ctx, key, kHGetAll, [&] { return inner_->HGetAllFields(ctx, key); });
}

Result<Values> MemoClient::HMGet(const Context& ctx, std::string_view key,
                                 const std::vector<std::string>& fields) {
  std::string entry = "HMGET";
  for (const std::string& f : fields) {
    const uint32_t len = static_cast<uint32_t>(f.size());
    char buf[sizeof(len)];
    std::memcpy(buf, &len, sizeof(len));
    entry.append(buf, sizeof(len));
    entry.append(f);
  }
  return Read<Values>(ctx, key, entry, [&] { return inner_->HMGet(ctx, key, fields); });
}

Result<std::vector<HashFields>> MemoClient::HGetAllMany(const Context& ctx,
                                                        const std::vector<std::string>& keys) {
  return ReadMany<HashFields>(
      ctx, keys, kHGetAll,
      [](CallMemo& memo, const std::string& space) {
        return memo.Find<HashFields>(space, kHGetAll);
      },
      [&](const std::vector<std::string>& sent) { return inner_->HGetAllMany(ctx, sent); });
}

Result<Values> MemoClient::MGet(const Context& ctx, const std::vector<std::string>& keys) {
  return ReadMany<std::optional<std::string>>(
      ctx, keys, kMGet,
      [](CallMemo& memo, const std::string& space) {
        std::shared_ptr<const std::optional<std::string>> kept =
            memo.Find<std::optional<std::string>>(space, kGet);
        return kept ? kept : memo.Find<std::optional<std::string>>(space, kMGet);
      },
      [&](const std::vector<std::string>& sent) { return inner_->MGet(ctx, sent); });
}

template <typename W>
Error MemoClient::Write(const Context& ctx, std::string_view key, W&& write) {
  CallMemo* memo = CallMemoOf(ctx);
  if (memo == nullptr) return write();
  const std::string space = MemoSpaceOf(key);
  memo->Forget(space);
  Error err = write();
  memo->Forget(space);
  return err;
}

Error MemoClient::Set(const Context& ctx, std::string_view key, std::string_view value,
                      std::chrono::seconds ttl) {
  return Write(ctx, key, [&] { return inner_->Set(ctx, key, value, ttl); });
}

Error MemoClient::HMSet(const Context& ctx, std::string_view key,
                        const std::vector<std::pair<std::string, Value>>& fields) {
  return Write(ctx, key, [&] { return inner_->HMSet(ctx, key, fields); });
}

Error MemoClient::HSet(const Context& ctx, std::string_view key,
                       const std::vector<std::pair<std::string, Value>>& fields) {
  return Write(ctx, key, [&] { return inner_->HSet(ctx, key, fields); });
}

Error MemoClient::Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) {
  return Write(ctx, key, [&] { return inner_->Expire(ctx, key, ttl); });
}

Error MemoClient::HMSetExpire(const Context& ctx, std::string_view key,
                              const std::vector<std::pair<std::string, Value>>& fields,
                              std::chrono::seconds ttl) {
  return Write(ctx, key, [&] { return inner_->HMSetExpire(ctx, key, fields, ttl); });
}

std::string MemoSpaceOf(std::string_view key) {
  std::string space = "redis:";
  space.append(key);
  return space;
}

void FillCache(const Context& ctx, IClient& client, std::string_view key, std::string_view value,
               std::chrono::seconds ttl) {
  if (auto* memo_client = dynamic_cast<MemoClient*>(&client); memo_client != nullptr) {
    HeldWrite write = [inner = memo_client->inner(), key = std::string(key),
                       value = std::string(value), ttl](const Context& call) {
      (void)inner->Set(call, key, value, ttl);
      // As a write sent at once: what the call read of the key while it was
      // on its way is not kept.
      if (CallMemo* memo = CallMemoOf(call)) memo->Forget(MemoSpaceOf(key));
    };
    if (HoldWrite(ctx, write)) {
      // Held, it is as good as made: the call reads the key anew from now on.
      if (CallMemo* memo = CallMemoOf(ctx)) memo->Forget(MemoSpaceOf(key));
      return;
    }
  }
  (void)client.Set(ctx, key, value, ttl);
}

}  // namespace mallsvc::util::redis_util
