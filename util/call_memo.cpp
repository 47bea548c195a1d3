#include "util/call_memo.h"

#include <algorithm>
#include <utility>

namespace mallsvc::util {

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
    : budget_(budget), total_(std::move(total)) {
  if (total_) total_->Join();
}

CallMemo::~CallMemo() {
  if (!total_) return;
  total_->Give(held_);
  total_->Leave();
}

CallMemo::Fresh::~Fresh() {
  if (room_ == 0) return;
  std::lock_guard lock(memo_.mu_);
  memo_.ReleaseLocked(room_);
}

bool CallMemo::Fresh::Room(size_t held) {
  const size_t want = held + EntryBytes(key_) + SpaceBytes(space_);
  std::lock_guard lock(memo_.mu_);
  return memo_.ResizeLocked(*this, want);
}

size_t CallMemo::EntryBytes(std::string_view key) {
  // A hash node: the link to the next node and the cached hash beside the
  // key and entry; and the node's share of the bucket array.
  constexpr size_t kNode = 2 * sizeof(void*) + sizeof(Entries::value_type);
  constexpr size_t kBucketShare = 3 * sizeof(void*);
  return HeapBytes(kNode) + TextHeapBytes(key.size()) + kBucketShare;
}

size_t CallMemo::SpaceBytes(std::string_view space) {
  // A tree node: its colour and three links beside the name and space; the
  // first bucket array of its entries.
  constexpr size_t kNode = 4 * sizeof(void*) + sizeof(Spaces::value_type);
  constexpr size_t kFirstBuckets = 13 * sizeof(void*);
  return HeapBytes(kNode) + TextHeapBytes(space.size()) + HeapBytes(kFirstBuckets);
}

bool CallMemo::ResizeLocked(Fresh& fresh, size_t want) {
  if (writes_ != fresh.writes_seen_) want = 0;
  if (want <= fresh.room_) {
    ReleaseLocked(fresh.room_ - want);
    fresh.room_ = want;
    return want > 0;
  }
  const size_t more = want - fresh.room_;
  const size_t bound = total_ ? std::min(budget_, total_->Share()) : budget_;
  if (want > budget_ / kLargestShare || more > bound || held_ > bound - more ||
      (total_ && !total_->Take(more))) {
    ReleaseLocked(fresh.room_);
    fresh.room_ = 0;
    return false;
  }
  held_ += more;
  fresh.room_ = want;
  return true;
}

void CallMemo::ReleaseLocked(size_t n) {
  held_ -= n;
  if (total_) total_->Give(n);
}

std::shared_ptr<const void> CallMemo::FindErased(std::string_view space, std::string_view key,
                                                 const std::type_info& type) const {
  std::lock_guard lock(mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return nullptr;
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end() || *e->second.type != type) return nullptr;
  return e->second.value;
}

uint64_t CallMemo::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

bool CallMemo::KeepErased(Fresh& fresh, std::shared_ptr<const void> value,
                          const std::type_info& type, size_t held) {
  const size_t entry = held + EntryBytes(fresh.key_);
  const size_t space_bytes = SpaceBytes(fresh.space_);
  std::shared_ptr<const void> replaced;  // released after the lock
  std::lock_guard lock(mu_);
  // Room as for a new space; the part not needed is given back below.
  if (fresh.room_ < entry + space_bytes && !ResizeLocked(fresh, entry + space_bytes)) return false;
  if (writes_ != fresh.writes_seen_) {
    (void)ResizeLocked(fresh, 0);
    return false;
  }
  auto s = spaces_.find(fresh.space_);
  size_t needed = entry;
  if (s == spaces_.end()) {
    s = spaces_.emplace(std::string(fresh.space_), Space{{}, space_bytes}).first;
    needed += space_bytes;
  }
  ReleaseLocked(fresh.room_ - needed);
  fresh.room_ = 0;
  auto e = s->second.entries.find(fresh.key_);
  if (e == s->second.entries.end()) {
    s->second.entries.emplace(std::string(fresh.key_), Entry{std::move(value), &type, entry});
  } else {
    ReleaseLocked(e->second.bytes);
    replaced = std::exchange(e->second.value, std::move(value));
    e->second.type = &type;
    e->second.bytes = entry;
  }
  return true;
}

void CallMemo::Forget(std::string_view space) {
  Space gone;  // its answers are released after the lock
  std::lock_guard lock(mu_);
  ++writes_;
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return;
  size_t freed = s->second.bytes;
  for (const auto& [key, entry] : s->second.entries) freed += entry.bytes;
  ReleaseLocked(freed);
  gone = std::move(s->second);
  spaces_.erase(s);
}

size_t CallMemo::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace mallsvc::util
