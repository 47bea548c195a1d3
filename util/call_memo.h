// The memory of one call: answers of the reads a request has made, so that the
// same read made again within the request is answered without a round trip.
//
// One `CallMemo` is made for each call, in the call's scope (util/call_scope.h),
// and goes when the last copy of the call's context goes. The decorators of
// the database handles and of the Redis client look it up in the context
// (`CallMemoOf`) and keep each successful read's answer under a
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
// predate the write).
//
// The seams read through it with `ReadThrough`: the kept answer, else the
// read is sent and its answer kept when it may be:
//
//   Context call = WithCallScope(ctx);
//   Result<std::string> v = CallMemoOf(call)->ReadThroughCopied<std::string>(
//       "redis:k", "GET", [&] { return client.Get(call, "k"); },
//       [](const std::string& s) { return s.size(); });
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

#include "util/error.h"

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

  // A read of the call that the memo did not answer, from before it is sent
  // until its answer is kept: the answer is kept under its key only when no
  // write of the call was made meanwhile.
  class Fresh {
   public:
    // A read of `key` in `space` (which must outlive this object), sent after
    // `writes_seen` = memo.Writes() was taken. Reads sent together share one.
    Fresh(CallMemo& memo, std::string_view space, std::string_view key, uint64_t writes_seen)
        : memo_(memo), space_(space), key_(key), writes_seen_(writes_seen) {}

    // True when an answer of `bytes` bytes would fit the budget now.
    bool Fits(size_t bytes) const { return memo_.Fits(bytes, space_.size() + key_.size()); }
    // Keeps `answer` (of `bytes` bytes); false when it does not fit or a write
    // was made since the read was sent.
    template <typename T>
    bool Keep(std::shared_ptr<const T> answer, size_t bytes) {
      return memo_.Keep(space_, key_, std::move(answer), bytes, writes_seen_);
    }
    // Keeps a copy of `answer`, made only when it fits.
    template <typename T>
    bool KeepCopy(const T& answer, size_t bytes) {
      return Fits(bytes) && Keep(std::make_shared<const T>(answer), bytes);
    }

   private:
    CallMemo& memo_;
    std::string_view space_;
    std::string_view key_;
    uint64_t writes_seen_;
  };

  // The read-through rule. The answer kept under `key` in `space`, handed to
  // `from_kept` (const Kept&), whose result is given; else `send(fresh)`'s,
  // where `send` sends the read and keeps its answer through `fresh`, a
  // `Fresh` of `key` in `space` taken before the read is sent. Throws what
  // the two callables throw.
  template <typename Kept, typename FromKept, typename Send>
  auto ReadThrough(std::string_view space, std::string_view key, FromKept&& from_kept,
                   Send&& send) {
    if (std::shared_ptr<const Kept> kept = Find<Kept>(space, key)) return from_kept(*kept);
    Fresh fresh(*this, space, key, Writes());
    return send(fresh);
  }

  // ReadThrough for answers of type T that callers get copies of: the kept
  // answer (copied), else `send()`'s (Result<T>), of which a copy is kept when
  // it succeeds and fits, `bytes` counting it.
  template <typename T, typename Send, typename Bytes>
  Result<T> ReadThroughCopied(std::string_view space, std::string_view key, Send&& send,
                              Bytes&& bytes) {
    return ReadThrough<T>(
        space, key, [](const T& kept) -> Result<T> { return kept; },
        [&](Fresh& fresh) -> Result<T> {
          Result<T> got = send();
          if (got.ok()) (void)fresh.KeepCopy(*got, bytes(*got));
          return got;
        });
  }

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

}  // namespace mallsvc::util
