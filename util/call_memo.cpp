#include "util/call_memo.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace mallsvc::util {
namespace {

// The bucket arrays of a space's answers: this many buckets once the first is
// kept, and as many more as this for each (an array grows to twice as many
// as it holds, and is shrunk when answers given back leave it sparser).
constexpr size_t kFirstBuckets = 13;
constexpr size_t kBucketsPerEntry = 3;

}  // namespace

bool ByteBudget::Take(size_t n) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

size_t ByteBudget::Share() const {
  const size_t holders = holders_.load(std::memory_order_relaxed);
  return holders == 0 ? limit_ : limit_ / holders;
}

CallMemo::CallMemo(size_t budget, std::shared_ptr<ByteBudget> total)
    : budget_(budget), total_(std::move(total)) {}

CallMemo::~CallMemo() {
  if (!total_) return;
  if (joined_) total_->Leave();
  total_->Give(held_);
}

CallMemo::Fresh::~Fresh() {
  if (room_ == 0) return;
  std::lock_guard lock(memo_.mu_);
  memo_.ReleaseLocked(room_);
}

bool CallMemo::Fresh::Room(size_t held) {
  const size_t want = held + EntryBytes(key_) + SpaceBytes(space_);
  Gone gone;
  std::lock_guard lock(memo_.mu_);
  memo_.SettleLocked(gone);
  return memo_.ResizeLocked(*this, want);
}

size_t CallMemo::EntryBytes(std::string_view key) {
  // A hash node: the link to the next node and the cached hash beside the
  // key and entry; and the node's share of the bucket array.
  constexpr size_t kNode = 2 * sizeof(void*) + sizeof(Entries::value_type);
  return HeapBytes(kNode) + TextHeapBytes(key.size()) + kBucketsPerEntry * sizeof(void*);
}

size_t CallMemo::SpaceBytes(std::string_view space) {
  // A tree node of the name and the pointer to the space; the space; the
  // first bucket array of its entries.
  return MapNodeBytes<Spaces>() + HeapBytes(sizeof(Space)) + TextHeapBytes(space.size()) +
         HeapBytes(kFirstBuckets * sizeof(void*));
}

size_t CallMemo::Bound() const { return total_ ? std::min(budget_, total_->Share()) : budget_; }

void CallMemo::Link(Node& node) {
  const size_t r = RankOf(node.second);
  Rank& rank = ranks_[r];
  node.second.older = rank.newest;
  node.second.newer = nullptr;
  (rank.newest != nullptr ? rank.newest->second.newer : rank.oldest) = &node;
  rank.newest = &node;
  ranked_ |= uint64_t{1} << r;
}

void CallMemo::Unlink(Node& node) {
  const size_t r = RankOf(node.second);
  Rank& rank = ranks_[r];
  Entry& e = node.second;
  (e.older != nullptr ? e.older->second.newer : rank.oldest) = e.newer;
  (e.newer != nullptr ? e.newer->second.older : rank.newest) = e.older;
  e.older = e.newer = nullptr;
  if (rank.oldest == nullptr) ranked_ &= ~(uint64_t{1} << r);
}

void CallMemo::SettleLocked(Gone& gone) {
  if (!total_) return;  // its budget is its only bound, which it never passes
  if (!joined_) {
    total_->Join();
    joined_ = true;
  }
  const size_t bound = Bound();
  while (held_ > bound && ranked_ != 0) {
    Node& least = *ranks_[std::countr_zero(ranked_)].oldest;
    Unlink(least);
    ReleaseLocked(least.second.bytes);
    gone.push_back(std::move(least.second.value));
    const Spaces::iterator space = least.second.space;
    Entries& entries = space->second->entries;
    entries.erase(entries.find(least.first));
    if (entries.empty()) {
      ReleaseLocked(space->second->bytes);
      spaces_.erase(space);
    } else if (entries.bucket_count() > kBucketsPerEntry * entries.size() + kFirstBuckets) {
      // Fewer buckets, as many as its entries are counted for.
      entries.rehash(0);
    }
  }
}

bool CallMemo::ResizeLocked(Fresh& fresh, size_t want) {
  if (writes_ != fresh.writes_seen_ || want > budget_ / kLargestShare) want = 0;
  if (want > fresh.room_) {
    const size_t more = want - fresh.room_;
    if (held_ + more <= Bound() && (!total_ || total_->Take(more))) {
      held_ += more;
      fresh.room_ = want;
      return true;
    }
  } else {
    ReleaseLocked(fresh.room_ - want);
    fresh.room_ = want;
    // Checked here too: the share may have shrunk since the room was made.
    if (want > 0 && held_ <= Bound()) return true;
  }
  ReleaseLocked(fresh.room_);
  fresh.room_ = 0;
  return false;
}

void CallMemo::ReleaseLocked(size_t n) {
  held_ -= n;
  if (total_) total_->Give(n);
}

std::shared_ptr<const void> CallMemo::FindErased(std::string_view space, std::string_view key,
                                                 const std::type_info& type) {
  Gone gone;
  std::lock_guard lock(mu_);
  SettleLocked(gone);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return nullptr;
  auto e = s->second->entries.find(key);
  if (e == s->second->entries.end() || *e->second.type != type) return nullptr;
  Unlink(*e);
  if (e->second.found < UINT32_MAX) ++e->second.found;
  Link(*e);
  return e->second.value;
}

uint64_t CallMemo::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

bool CallMemo::KeepErased(Fresh& fresh, std::shared_ptr<const void> value,
                          const std::type_info& type, size_t held) {
  const size_t entry = held + EntryBytes(fresh.key_);
  Gone gone;  // with the answer replaced, released after the lock
  std::lock_guard lock(mu_);
  SettleLocked(gone);
  auto s = spaces_.find(fresh.space_);
  const size_t space_bytes = s == spaces_.end() ? SpaceBytes(fresh.space_) : 0;
  if (!ResizeLocked(fresh, entry + space_bytes)) return false;
  fresh.room_ = 0;  // now the entry's and the space's
  if (s == spaces_.end()) {
    s = spaces_.emplace(std::string(fresh.space_), std::make_unique<Space>()).first;
    s->second->bytes = space_bytes;
  }
  auto e = s->second->entries.find(fresh.key_);
  if (e == s->second->entries.end()) {
    e = s->second->entries.emplace(std::string(fresh.key_), Entry{}).first;
  } else {
    Unlink(*e);
    ReleaseLocked(e->second.bytes);
    gone.push_back(std::move(e->second.value));
  }
  e->second = Entry{std::move(value), &type, entry, s};
  Link(*e);
  return true;
}

void CallMemo::Forget(std::string_view space) {
  std::unique_ptr<Space> gone;  // its answers are released after the lock
  std::lock_guard lock(mu_);
  ++writes_;
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return;
  size_t freed = s->second->bytes;
  for (Node& node : s->second->entries) {
    freed += node.second.bytes;
    Unlink(node);
  }
  ReleaseLocked(freed);
  gone = std::move(s->second);
  spaces_.erase(s);
}

size_t CallMemo::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::string CallMemo::FlightName(std::string_view space, std::string_view key) {
  std::string name;
  name.reserve(space.size() + 1 + key.size());
  name.append(space);
  name.push_back('\0');
  name.append(key);
  return name;
}

CallMemo::Flight::Flight(CallMemo& memo, std::string_view space, std::string_view key)
    : memo_(memo) {
  if (!InBranch()) return;
  std::string name = FlightName(space, key);
  std::lock_guard lock(memo_.mu_);
  if (memo_.flights_.try_emplace(name, &done_).second) name_ = std::move(name);
}

CallMemo::Flight::~Flight() {
  if (name_.empty()) return;
  {
    std::lock_guard lock(memo_.mu_);
    memo_.flights_.erase(name_);
  }
  done_.Signal();
}

bool CallMemo::AwaitFlight(std::string_view space, std::string_view key) {
  if (!InBranch()) return false;
  WaveSignal* signal = nullptr;
  {
    std::lock_guard lock(mu_);
    if (flights_.empty()) return false;
    auto it = flights_.find(FlightName(space, key));
    // Only a flight of this thread's wave: it ends on this thread, so it
    // stays until this branch waits on it.
    if (it == flights_.end() || !it->second->Mine()) return false;
    signal = it->second;
  }
  return signal->Wait();
}

}  // namespace mallsvc::util
