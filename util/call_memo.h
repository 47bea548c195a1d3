// The memory of one call: answers of the reads a request has made, so that the
// same read made again within the request is answered without a round trip.
//
// One `CallMemo` is made for each call, in the call's scope (util/call_scope.h),
// and goes when the last copy of the call's context goes. The decorators of
// the database handles and of the Redis client look it up in the context
// (`CallMemoOf`) and keep each successful read's answer under a key within a
// space: a write forgets every answer of its space (the statements of all
// databases share one space; each Redis key has its own). Answers are
// immutable once kept and shared by whoever asks again.
//
// The memo is bounded by the bytes it really holds: each answer with its heap
// (util/heap_bytes.h), its key and the memo's own nodes. A call's memo holds
// at most `budget` bytes, one answer at most an eighth of that, and no more
// than its share of the `ByteBudget` of all calls' memos (the total over the
// calls that have read and not ended), which together hold at most that
// total. A call joins the total at its first read, so a call that reads
// nothing takes no share; joining and leaving touch no other memo, so a
// call's start costs the same however much the others hold. Each memo keeps
// itself within its share: at each read or store it first gives back its
// least useful answers (found again the fewest times, and of those the one
// found or kept longest ago) down to its share at that moment. So when a call
// starts, each memo over the new share gives back the rest at its own next
// read or store, on its own thread, in time proportional to what it gives
// back. Room is made before an answer is copied, so an answer that does not
// fit is neither kept nor copied, and past its bounds the call runs as if
// there were no memo.
//
// Why these bounds: with many calls at once the total runs out, and without
// shares it goes to whichever calls and answers come first; a call near its
// end, or one that started while few ran, holds room for answers it will not
// read again while calls that start find none. In a large listing most bytes
// are in answers read once (the listed items and their details, hundreds of
// KiB to megabytes each, some at the start of a call) while most answers read
// again are small (bytes to a few hundred KiB) and read early: an eighth of
// the budget turns the large ones away (the few of them read again are sent
// again) and a share of the total gives each call room for its early ones.
// An answer found again is likely to be found again; one not found again
// since it was kept long ago was likely read once.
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
//       "redis:k", "GET", [&] { return client.Get(call, "k"); });
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/heap_bytes.h"
#include "util/wave.h"

namespace mallsvc::util {

// Bytes that several holders may take together, up to a limit, each holding
// at most its share of it: the limit over the holders there. The bound of all
// calls' memos. Joining and leaving only count the holders: the budget knows
// none of them, and each holder keeps itself within its share (Share) when
// it next takes or uses what it holds. Thread-safe, without a lock.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `n` bytes; false, taking nothing, when that would pass the limit.
  bool Take(size_t n);
  // Gives back `n` bytes taken before.
  void Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

  // A holder comes: the limit is shared among one more.
  void Join() { holders_.fetch_add(1, std::memory_order_relaxed); }
  // A holder that joined goes.
  void Leave() { holders_.fetch_sub(1, std::memory_order_relaxed); }
  // The share of one holder now: the limit over the holders (all of it to
  // none).
  size_t Share() const;

  // The holders there now.
  size_t holders() const { return holders_.load(std::memory_order_relaxed); }
  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
  std::atomic<size_t> holders_{0};
};

class CallMemo final {
 public:
  // Bytes that one call may hold by default.
  static constexpr size_t kDefaultBudget = size_t{4} << 20;
  // One answer, with its key and nodes, holds at most budget / kLargestShare.
  static constexpr size_t kLargestShare = 8;

  // A memo of at most `budget` bytes, taken also from `total` (when given),
  // which it joins at its first read (Find, or Room for a read sent without
  // one) and gives back as it forgets, as its share shrinks, and when it goes.
  // From its first read on, each read or store first gives back what it
  // holds beyond its share at that moment, and it grows only within it.
  explicit CallMemo(size_t budget = kDefaultBudget, std::shared_ptr<ByteBudget> total = nullptr);
  ~CallMemo();
  CallMemo(const CallMemo&) = delete;
  CallMemo& operator=(const CallMemo&) = delete;

  // A read of the call that the memo did not answer, from before it is sent
  // until its answer is kept: the answer is kept under its key only when no
  // write of the call was made meanwhile, and only in room made for it
  // beforehand, so that nothing is copied only to be dropped.
  class Fresh {
   public:
    // A read of `key` in `space` (both must outlive this object), sent after
    // `writes_seen` = memo.Writes() was taken. Reads sent together share one.
    Fresh(CallMemo& memo, std::string_view space, std::string_view key, uint64_t writes_seen)
        : memo_(memo), space_(space), key_(key), writes_seen_(writes_seen) {}
    // Gives back room that was made and not used.
    ~Fresh();
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;

    // Makes room for an answer that holds `held` bytes (with its heap), or
    // grows or shrinks the room made before. False, holding no room, when the
    // answer would pass an eighth of the call's budget, the call would pass
    // its budget or its share of the total (which shrinks as calls start),
    // the total would pass its limit, or a write of the call was made since
    // the read was sent. Like a read (Find), it joins the total the first
    // time and gives back first what the memo holds beyond its share.
    bool Room(size_t held);
    // Keeps `answer`, which holds `held` bytes, in the room made for it
    // (made now when there is none). False, keeping nothing, as for Room.
    template <typename T>
    bool Keep(std::shared_ptr<const T> answer, size_t held) {
      return memo_.KeepErased(*this, std::move(answer), typeid(T), held);
    }
    // Keeps a copy of `answer`, made only once there is room for it.
    template <typename T>
    bool KeepCopy(const T& answer) {
      const size_t held = HeapBytes(sizeof(T) + kSharedBlock) + CopyHeapBytes(answer);
      return Room(held) && Keep(std::make_shared<const T>(answer), held);
    }

   private:
    friend class CallMemo;
    CallMemo& memo_;
    const std::string_view space_;
    const std::string_view key_;
    const uint64_t writes_seen_;
    size_t room_ = 0;  // bytes made room for, the entry's own included
  };

  // The read-through rule. The answer kept under `key` in `space`, handed to
  // `from_kept` (const Kept&), whose result is given; else `send(fresh)`'s,
  // where `send` sends the read and keeps its answer through `fresh`, a
  // `Fresh` of `key` in `space` taken before the read is sent. When another
  // branch of the same wave (util/wave.h) is sending the same read, the
  // branch waits for its answer and looks again instead. Throws what the two
  // callables throw.
  template <typename Kept, typename FromKept, typename Send>
  auto ReadThrough(std::string_view space, std::string_view key, FromKept&& from_kept,
                   Send&& send) {
    for (;;) {
      if (std::shared_ptr<const Kept> kept = Find<Kept>(space, key)) return from_kept(*kept);
      if (!AwaitFlight(space, key)) break;
    }
    Flight flight(*this, space, key);
    Fresh fresh(*this, space, key, Writes());
    return send(fresh);
  }

  // ReadThrough for answers of type T that callers get copies of: the kept
  // answer (copied), else `send()`'s (Result<T>), of which a copy is kept when
  // it succeeds and fits (Fresh::KeepCopy).
  template <typename T, typename Send>
  Result<T> ReadThroughCopied(std::string_view space, std::string_view key, Send&& send) {
    return ReadThrough<T>(
        space, key, [](const T& kept) -> Result<T> { return kept; },
        [&](Fresh& fresh) -> Result<T> {
          Result<T> got = send();
          if (got.ok()) (void)fresh.KeepCopy(*got);
          return got;
        });
  }

  // The answer kept under `key` in `space`, or null (none, or one of another
  // type). A found answer counts as read again. A read of the call: it joins
  // the total the first time, and gives back first what the memo holds
  // beyond its share.
  template <typename T>
  std::shared_ptr<const T> Find(std::string_view space, std::string_view key) {
    std::shared_ptr<const void> v = FindErased(space, key, typeid(T));
    return std::static_pointer_cast<const T>(std::move(v));
  }

  // The number of writes forgotten so far: taken before a read is sent.
  uint64_t Writes() const;

  // A write of `space` is made: its answers are forgotten.
  void Forget(std::string_view space);

  // Bytes held now: the answers, their keys and nodes, and the room made for
  // reads in flight.
  size_t held() const;
  size_t budget() const { return budget_; }

 private:
  // A read that a branch of a wave is sending, from before it is sent until
  // its answer is kept (or not): the same read of the wave's other branches
  // waits for it (AwaitFlight). Outside a branch it registers nothing.
  class Flight {
   public:
    Flight(CallMemo& memo, std::string_view space, std::string_view key);
    ~Flight();
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

   private:
    CallMemo& memo_;
    std::string name_;  // space and key; empty when not registered
    WaveSignal done_;
  };
  // When a branch of this thread's wave is sending the read of `key` in
  // `space`: waits for it and gives true. Else false at once.
  bool AwaitFlight(std::string_view space, std::string_view key);
  static std::string FlightName(std::string_view space, std::string_view key);

  // Ranks of usefulness by the times an answer was found again, the last
  // counting those found more often too.
  static constexpr size_t kRanks = 64;

  struct Space;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Each space is an object of its own, so that its answers can name their
  // place in the map.
  using Spaces = std::map<std::string, std::unique_ptr<Space>, std::less<>>;
  struct Entry;
  using Node = std::pair<const std::string, Entry>;  // a kept answer under its key
  struct Entry {
    std::shared_ptr<const void> value;
    const std::type_info* type = nullptr;
    size_t bytes = 0;        // the answer's, its key's and its node's
    Spaces::iterator space;  // where it is kept
    uint32_t found = 0;      // times it answered a read since it was kept
    Node* older = nullptr;   // its neighbours in its rank, by when it was last kept or found
    Node* newer = nullptr;
  };
  using Entries = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;
  struct Space {
    Entries entries;
    size_t bytes = 0;  // the space's own: its node, object, name and first buckets
  };
  // The answers of one rank, from the one last kept or found longest ago.
  struct Rank {
    Node* oldest = nullptr;
    Node* newest = nullptr;
  };
  // Answers given back, released once the memo's lock is let go.
  using Gone = std::vector<std::shared_ptr<const void>>;

  // What an entry under `key`, and a space named `space`, hold besides the answer.
  static size_t EntryBytes(std::string_view key);
  static size_t SpaceBytes(std::string_view space);

  std::shared_ptr<const void> FindErased(std::string_view space, std::string_view key,
                                         const std::type_info& type);
  bool KeepErased(Fresh& fresh, std::shared_ptr<const void> value, const std::type_info& type,
                  size_t held);
  // At a read or store of the call: joins the total the first time, then
  // gives back the least useful answers (into `gone`) until the memo holds at
  // most its bound or keeps none. Called with `mu_` held.
  void SettleLocked(Gone& gone);
  // Sets `fresh`'s room to `want` bytes; false, with no room, when the memo
  // would pass a bound with it or a write overtook it. Called with `mu_` held.
  bool ResizeLocked(Fresh& fresh, size_t want);
  // Gives back `n` bytes. Called with `mu_` held.
  void ReleaseLocked(size_t n);
  // The most the memo may hold now: its budget, or its share of the total.
  size_t Bound() const;
  // The rank of `e`: the times it was found again, or the last rank.
  static size_t RankOf(const Entry& e) { return std::min<size_t>(e.found, kRanks - 1); }
  // Puts `node` at the newest end of its rank, or takes it out of it. Called
  // with `mu_` held.
  void Link(Node& node);
  void Unlink(Node& node);

  const size_t budget_;
  const std::shared_ptr<ByteBudget> total_;
  mutable std::mutex mu_;
  Spaces spaces_;
  std::array<Rank, kRanks> ranks_{};
  uint64_t ranked_ = 0;  // bit r set: ranks_[r] holds answers
  size_t held_ = 0;      // what held() says
  uint64_t writes_ = 0;
  bool joined_ = false;                                   // whether it joined `total_`
  std::unordered_map<std::string, WaveSignal*> flights_;  // by FlightName
};

}  // namespace mallsvc::util
