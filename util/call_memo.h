// The memory of one call: answers of the reads a request has made, so that the
// same read made again within the request is answered without a round trip.
//
// One `CallMemo` is made for each call (`WithCallMemo` puts it into the
// call's context) and goes when the last copy of that context goes. The
// decorators of the database handles and of the Redis client look it up in
// the context (`CallMemoOf`) and keep each successful read's answer under a
// key within a space: a write forgets every answer of its space (the
// statements of all databases share one space; each Redis key has its own).
// Answers are immutable once kept and shared by whoever asks again.
//
// The memo is bounded: it holds at most `budget` bytes (as the callers count
// their answers, plus the keys); an answer that does not fit is not kept, so
// past the budget the call runs as if there were no memo.
//
// Thread-safe: the tasks of one call may use it from several threads. A read
// that runs while a write of the call is made keeps nothing (the answer could
// predate the write): callers take `Writes()` before sending and give it to
// `Keep`.
//
//   Context call = WithCallMemo(ctx);
//   CallMemo* memo = CallMemoOf(call);
//   if (auto kept = memo->Find<std::string>("redis:k", "GET")) return *kept;
//   const uint64_t writes = memo->Writes();
//   ... read ...
//   memo->Keep("redis:k", "GET", std::make_shared<const std::string>(v), v.size(), writes);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "util/context.h"

namespace mallsvc::util {

class CallMemo {
 public:
  // Bytes that one call may hold by default.
  static constexpr size_t kDefaultBudget = size_t{4} << 20;
  // Bytes counted for each kept answer besides its key and its own size.
  static constexpr size_t kEntryOverhead = 64;

  explicit CallMemo(size_t budget = kDefaultBudget) : budget_(budget) {}
  CallMemo(const CallMemo&) = delete;
  CallMemo& operator=(const CallMemo&) = delete;

  // The answer kept under `key` in `space`, or null (none, or one of another type).
  template <typename T>
  std::shared_ptr<const T> Find(std::string_view space, std::string_view key) const {
    std::shared_ptr<const void> v = FindErased(space, key, typeid(T));
    return std::static_pointer_cast<const T>(std::move(v));
  }

  // The number of writes forgotten so far: taken before a read is sent and
  // given to `Keep` afterwards.
  uint64_t Writes() const;

  // True when an answer of `bytes` bytes (and a key of `key_bytes`) would fit
  // the budget now.
  bool Fits(size_t bytes, size_t key_bytes) const;

  // Keeps `value` (of `bytes` bytes) under `key` in `space`, replacing any
  // answer kept there. Nothing is kept, and false returned, when it does not
  // fit the budget or when a write was forgotten since `writes_seen` was taken.
  template <typename T>
  bool Keep(std::string_view space, std::string_view key, std::shared_ptr<const T> value,
            size_t bytes, uint64_t writes_seen) {
    return KeepErased(space, key, std::move(value), typeid(T), bytes, writes_seen);
  }

  // A write of `space` is made: its answers are forgotten.
  void Forget(std::string_view space);

  // Bytes held now (answers, keys and their overhead).
  size_t held() const;
  size_t budget() const { return budget_; }

 private:
  struct Entry {
    std::shared_ptr<const void> value;
    const std::type_info* type;
    size_t bytes;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Space = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

  std::shared_ptr<const void> FindErased(std::string_view space, std::string_view key,
                                         const std::type_info& type) const;
  bool KeepErased(std::string_view space, std::string_view key, std::shared_ptr<const void> value,
                  const std::type_info& type, size_t bytes, uint64_t writes_seen);

  const size_t budget_;
  mutable std::mutex mu_;
  std::map<std::string, Space, std::less<>> spaces_;
  size_t held_ = 0;
  uint64_t writes_ = 0;
};

// `ctx` with a fresh memo for one call, holding at most `budget` bytes.
Context WithCallMemo(const Context& ctx, size_t budget = CallMemo::kDefaultBudget);

// The memo of the call of `ctx`, or null when it has none.
CallMemo* CallMemoOf(const Context& ctx);

}  // namespace mallsvc::util
