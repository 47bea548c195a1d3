// The stall order of the reply rule (reply_room.h), which owns it.
//
// WaitingReplies: the replies that wait parked while their bytes hold part
// of the budget, by when their clients last took a byte of them, and which
// of them give their room up by the rule. A reply that has just begun to
// wait is timed from then: parking is no progress of its client, but nor
// can its client have stalled before it had bytes to take. The bytes of the
// stalled replies are summed as they stall, so that a call that cannot make
// the room looks at none of them. Not thread-safe.
//
//   WaitingReplies replies(6s);
//   replies.Set(id, taken_at, bytes);  // parked: its client last took a byte then
//   for (uint64_t id : replies.TakeStalled(Clock::now(), need, free, held)) { /* end it */ }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/httpd/clock.h"
#include "platform/httpd/keys_by_time.h"

namespace mallsvc::platform::httpd {

class WaitingReplies {
 public:
  // The bytes of the budget that the reply of `key` holds; none when it no
  // longer waits parked (its entry is then dropped).
  using HeldFn = std::function<std::optional<size_t>(uint64_t key)>;
  // When the client of `key` last took bytes of its reply that its socket
  // held, which the owner may not have seen (TookAfter); none when unknown.
  using TookFn = std::function<std::optional<Clock::time_point>(uint64_t key)>;

  explicit WaitingReplies(std::chrono::milliseconds stall) : stall_(stall) {}

  // The reply of `key` waits parked holding `bytes` of the budget; its
  // client last took a byte of it at `taken_at` (or it began to wait then).
  void Set(uint64_t key, Clock::time_point taken_at, size_t bytes);
  // It no longer waits parked.
  void Erase(uint64_t key);
  size_t size() const { return order_.size(); }
  // Removes and gives the replies to end at `now` so that `need` bytes fit
  // beside the `free` ones of the budget, in the order above; none when
  // `free` already holds them or when the stalled replies cannot make the
  // room. `held` gives the bytes of those looked at; one whose client `took`
  // bytes since is timed from then, and passed over when that is no stall.
  std::vector<uint64_t> TakeStalled(Clock::time_point now, uint64_t need, uint64_t free,
                                    const HeldFn& held, const TookFn& took = nullptr);

 private:
  struct Entry {
    Clock::time_point taken_at;
    size_t bytes;  // as set
  };

  // Adds to `stalled_bytes_` the replies that have stalled by `now`.
  void CountStalled(Clock::time_point now);

  const std::chrono::milliseconds stall_;
  KeysByTime order_;  // by when their clients last took a byte
  std::unordered_map<uint64_t, Entry> entries_;
  // The bytes, as set, of the replies taken at or before `counted_to_`: at
  // least those the stalled replies hold.
  Clock::time_point counted_to_ = Clock::time_point::min();
  uint64_t stalled_bytes_ = 0;
};

}  // namespace mallsvc::platform::httpd
