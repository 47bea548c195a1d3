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
  const size_t holders = holders_.load();
  return holders == 0 ? limit_ : limit_ / holders;
}

void ByteBudget::Join(Holder& holder) {
  std::lock_guard lock(mu_);
  holder.next_ = first_;
  if (first_ != nullptr) first_->prev_ = &holder;
  first_ = &holder;
  const size_t share = limit_ / (holders_.fetch_add(1) + 1);
  for (Holder* other = holder.next_; other != nullptr; other = other->next_) {
    other->ShedTo(share);
  }
}

void ByteBudget::Leave(Holder& holder) {
  std::lock_guard lock(mu_);
  (holder.prev_ != nullptr ? holder.prev_->next_ : first_) = holder.next_;
  if (holder.next_ != nullptr) holder.next_->prev_ = holder.prev_;
  holder.prev_ = holder.next_ = nullptr;
  holders_.fetch_sub(1);
}

CallMemo::CallMemo(size_t budget, std::shared_ptr<ByteBudget> total)
    : budget_(budget), total_(std::move(total)) {
  if (total_) total_->Join(*this);
}

CallMemo::~CallMemo() {
  if (!total_) return;
  total_->Leave(*this);
  total_->Give(held_);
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

size_t CallMemo::Bound() const { return total_ ? std::min(budget_, total_->Share()) : budget_; }

bool CallMemo::ResizeLocked(Fresh& fresh, size_t want) {
  if (writes_ != fresh.writes_seen_ || want > budget_ / kLargestShare) want = 0;
  if (want > fresh.room_) {
    const size_t more = want - fresh.room_;
    held_ = held_ + more;  // counted before the share is read: see ByteBudget::Share
    if (held_ <= Bound() && (!total_ || total_->Take(more))) {
      fresh.room_ = want;
      return true;
    }
    held_ = held_ - more;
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
  held_ = held_ - n;
  if (total_) total_->Give(n);
}

void CallMemo::ShedTo(size_t share) {
  if (held_ <= share) return;                     // seen without the lock: see ByteBudget::Share
  std::vector<std::shared_ptr<const void>> gone;  // released after the lock
  std::lock_guard lock(mu_);
  if (held_ <= share) return;
  struct Kept {
    Spaces::iterator space;
    Entries::iterator entry;
  };
  std::vector<Kept> kept;
  for (auto s = spaces_.begin(); s != spaces_.end(); ++s) {
    for (auto e = s->second.entries.begin(); e != s->second.entries.end(); ++e) {
      kept.push_back({s, e});
    }
  }
  // A heap whose top is the least useful answer: found the fewest times, then
  // kept first.
  auto more_useful = [](const Kept& a, const Kept& b) {
    const Entry& x = a.entry->second;
    const Entry& y = b.entry->second;
    return x.found != y.found ? x.found > y.found : x.kept > y.kept;
  };
  std::make_heap(kept.begin(), kept.end(), more_useful);
  for (auto end = kept.end(); held_ > share && end != kept.begin(); --end) {
    std::pop_heap(kept.begin(), end, more_useful);
    const Kept& least = *(end - 1);
    ReleaseLocked(least.entry->second.bytes);
    gone.push_back(std::move(least.entry->second.value));
    least.space->second.entries.erase(least.entry);
    if (least.space->second.entries.empty()) {
      ReleaseLocked(least.space->second.bytes);
      spaces_.erase(least.space);
    }
  }
}

std::shared_ptr<const void> CallMemo::FindErased(std::string_view space, std::string_view key,
                                                 const std::type_info& type) const {
  std::lock_guard lock(mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return nullptr;
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end() || *e->second.type != type) return nullptr;
  ++e->second.found;
  return e->second.value;
}

uint64_t CallMemo::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

bool CallMemo::KeepErased(Fresh& fresh, std::shared_ptr<const void> value,
                          const std::type_info& type, size_t held) {
  const size_t entry = held + EntryBytes(fresh.key_);
  std::shared_ptr<const void> replaced;  // released after the lock
  std::lock_guard lock(mu_);
  auto s = spaces_.find(fresh.space_);
  const size_t space_bytes = s == spaces_.end() ? SpaceBytes(fresh.space_) : 0;
  if (!ResizeLocked(fresh, entry + space_bytes)) return false;
  fresh.room_ = 0;  // now the entry's and the space's
  if (s == spaces_.end()) {
    s = spaces_.emplace(std::string(fresh.space_), Space{{}, space_bytes}).first;
  }
  auto e = s->second.entries.find(fresh.key_);
  if (e == s->second.entries.end()) {
    e = s->second.entries.emplace(std::string(fresh.key_), Entry{}).first;
  } else {
    ReleaseLocked(e->second.bytes);
    replaced = std::move(e->second.value);
  }
  e->second = Entry{std::move(value), &type, entry, ++keeps_};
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
