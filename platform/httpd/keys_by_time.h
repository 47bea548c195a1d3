// A sorted map of keys by time point, without a clock of its own, for two
// parts of the HTTP server: the reactor's deadlines of its watches
// (reactor.h) and the replies that wait, by when their clients last took a
// byte (waiting_replies.h, for the reply rule).
//
//   KeysByTime deadlines;
//   deadlines.Set(id, Clock::now() + 30s);
//   std::vector<uint64_t> expired;
//   deadlines.TakeExpired(Clock::now(), expired);  // earliest first
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/httpd/clock.h"

namespace mallsvc::platform::httpd {

// Keys each with a time point (a deadline, when a client last took a byte),
// earliest first; keys of the same time point come in the order they were
// set. Not thread-safe.
class KeysByTime {
 public:
  using Order = std::multimap<Clock::time_point, uint64_t>;

  // Sets the time point of `key` to `at`, moving it when it had one.
  void Set(uint64_t key, Clock::time_point at);
  // Removes `key`; false when it had no time point.
  bool Erase(uint64_t key);
  bool Contains(uint64_t key) const { return index_.contains(key); }
  // The earliest time point; kNever when there is none.
  Clock::time_point Earliest() const { return order_.empty() ? kNever : order_.begin()->first; }
  // Removes the keys whose time point is at or before `now` and appends
  // them to `out`, earliest first.
  void TakeExpired(Clock::time_point now, std::vector<uint64_t>& out);
  // {time point, key}, earliest first.
  Order::const_iterator begin() const { return order_.begin(); }
  Order::const_iterator end() const { return order_.end(); }
  // The first whose time point is after `at`.
  Order::const_iterator After(Clock::time_point at) const { return order_.upper_bound(at); }
  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

 private:
  Order order_;
  std::unordered_map<uint64_t, Order::iterator> index_;
};

}  // namespace mallsvc::platform::httpd
