/*
 * Keeps the keys in a multimap ordered by time and, beside it, an index from key to multimap
 * entry, so that moving or erasing a key needs no search by time. Both change together.
 */
#include "platform/httpd/keys_by_time.h"

namespace mallsvc::platform::httpd {

void KeysByTime::Set(uint64_t key, Clock::time_point at) {
  auto [it, added] = index_.try_emplace(key);
  // Otherwise the key would be listed under both times.
  if (!added) order_.erase(it->second);
  it->second = order_.emplace(at, key);
}

bool KeysByTime::Erase(uint64_t key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  order_.erase(it->second);
  index_.erase(it);
  return true;
}

void KeysByTime::TakeExpired(Clock::time_point now, std::vector<uint64_t>& out) {
  while (!order_.empty() && order_.begin()->first <= now) {
    const uint64_t key = order_.begin()->second;
    order_.erase(order_.begin());
    index_.erase(key);
    out.push_back(key);
  }
}

}  // namespace mallsvc::platform::httpd
