// The reply rule: how the replies of the HTTP server share the request
// memory budget (ServerConfig::max_request_memory) and what their clients
// see. Told here for the code; README.md ("Serving and slow clients") tells
// it for the operator. Every other place points here.
//
//   - A connection holds kFreeBytes of request and reply bytes free of the
//     budget: a reply within them (an ordinary call's) needs no room and
//     never waits for it. Nor does the `unserved` handler's, a few hundred
//     bytes, whatever the budget holds: the thread that answers unserved
//     requests never waits for a client.
//   - A larger reply gets room for all its bytes before its head, as if its
//     socket took none; what the socket takes at once is given back at once
//     (Connection::RoomForReply). The room comes from free room; else from
//     parked replies whose clients have stalled (taken no byte of the reply
//     for ServerConfig::reply_stall, counted from the last byte taken or
//     from when the reply began to wait; a byte that the socket sent from
//     what it held counts too, TookFn), the longest stalled first, as few
//     as make the room and none when ending all of them would not
//     (TakeStalled below; their connections end, Refusal::kReplyMemory);
//     else while its thread waits for room, the stall time at most from its
//     start, whatever its client does, asking again each kRoomRetry, one
//     thread in kRoomWaitShare at most; while threads wait, a new reply
//     takes no room ahead of them. A reply that finds none, one beyond
//     that share and one larger than the budget are refused: a 503 with
//     "Connection: close" in place of the reply, before any byte of it
//     (Refusal::kReplyRefused).
//   - Once its head is out, a reply keeps its room until it is sent, waiting
//     parked without a thread: only its own client's stall ends it, when
//     another reply needs the room. Nothing another client does ends it.
//   - A streamed reply decides so for what goes with its head. A later part
//     that the budget cannot hold is sent by the handler's thread as its
//     client takes it, and ends the reply (kReplyMemory) once its client
//     stalls.
//
// So a client that never stalls gets its reply whole or a 503 before any
// byte of it; clients that do not read hold at most the budget and
// kFreeBytes each, and no thread; a thread waits for room the stall time at
// most.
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
  // held, which the owner may not have seen (Connection::ClientTookBytesAt);
  // none when unknown.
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
