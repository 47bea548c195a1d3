#include "util/call_memo.h"

#include <utility>

namespace mallsvc::util {
std::shared_ptr<const void> CallMemo::FindErased(std::string_view space, std::string_view key,
                                                 const std::type_info& type) const {
  std::lock_guard lock(mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return nullptr;
  auto e = s->second.find(key);
  if (e == s->second.end() || *e->second.type != type) return nullptr;
  return e->second.value;
}

uint64_t CallMemo::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

bool CallMemo::Fits(size_t bytes, size_t key_bytes) const {
  const size_t need = bytes + key_bytes + kEntryOverhead;
  std::lock_guard lock(mu_);
  return need <= budget_ && held_ <= budget_ - need;
}

bool CallMemo::KeepErased(std::string_view space, std::string_view key,
                          std::shared_ptr<const void> value, const std::type_info& type,
                          size_t bytes, uint64_t writes_seen) {
  const size_t need = bytes + space.size() + key.size() + kEntryOverhead;
  std::shared_ptr<const void> replaced;  // released after the lock
  std::lock_guard lock(mu_);
  if (writes_ != writes_seen) return false;
  auto s = spaces_.find(space);
  if (s == spaces_.end()) s = spaces_.emplace(std::string(space), Space()).first;
  auto e = s->second.find(key);
  const size_t freed = e == s->second.end() ? 0 : e->second.bytes;
  if (need > budget_ || held_ - freed > budget_ - need) {
    if (s->second.empty()) spaces_.erase(s);
    return false;
  }
  if (e == s->second.end()) {
    s->second.emplace(std::string(key), Entry{std::move(value), &type, need});
  } else {
    replaced = std::exchange(e->second.value, std::move(value));
    e->second.type = &type;
    e->second.bytes = need;
  }
  held_ = held_ - freed + need;
  return true;
}

void CallMemo::Forget(std::string_view space) {
  Space gone;  // its answers are released after the lock
  std::lock_guard lock(mu_);
  ++writes_;
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return;
  for (const auto& [key, entry] : s->second) held_ -= entry.bytes;
  gone = std::move(s->second);
  spaces_.erase(s);
}

size_t CallMemo::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace mallsvc::util
