// The reply rule: how the replies of the HTTP server share the request
// memory budget (ServerConfig::max_request_memory) and what their clients
// see. Told here for the code; README.md ("Serving and slow clients") tells
// it for the operator. ReplyRoom keeps it; the connections ask it and act.
//
//   - A connection holds kFreeBytes of reply bytes free of the budget
//     (besides kFreeBytes of request bytes and its read buffer): a reply
//     within them (an ordinary call's) needs no room and never waits for
//     it. Nor does the `unserved` handler's, a few hundred bytes, whatever
//     the budget holds (Waits::kNever).
//   - A larger reply asks room for all its bytes before its head, as if its
//     socket took none; what the socket takes at once is given back at
//     once. It gets it at once when the room is open: free and promised to
//     no reply that waits. Else it waits, and the room that replies already
//     holding it when it began to wait give back is promised to the waiting
//     ones in the order they began (room taken and given back by replies
//     that came later stays open, so a full-speed reader never waits behind
//     a reply that asks for more). Parked replies whose clients have
//     stalled (taken no byte of the reply for ServerConfig::reply_stall)
//     give their room up to the waiting, the longest stalled first, as few
//     as make the room and none when all of them would not; the reactor
//     ends their connections (TakeEnding; Refusal::kReplyMemory).
//   - A whole reply waits parked without its thread (Waits::kParked): as
//     many as requests may run, and beyond them (kParkedWaitsBeyond times
//     as many at most) while the waiting replies' bytes, its own with them,
//     stay within the budget, so that the replies that wait hold no more
//     outside it than it holds; a streamed reply's head, and a
//     later part of it that the budget cannot hold, wait in their thread,
//     one thread in kRoomWaitShare at most (Waits::kThread). A waiting reply
//     asks again each kRoomRetry, until its wait's end: the stall time from
//     when it began (a part: from when its client last took a byte).
//   - A parked whole reply whose room is coming holds a place of the
//     running requests while it waits (places(); Scheduler::HeldBy), so
//     that requests and the replies they leave waiting share
//     ServerConfig::max_running_requests as threads that waited would, and
//     new calls wait in the queue instead of making replies that find no
//     place to wait. Its room is coming when the room open now and what the
//     budget was given back over the last kDrainWindow, at that rate until
//     its wait's end, cover its lack and that of the replies waiting before
//     it. One whose room is not coming (clients that take little or
//     nothing) holds none and delays no call. Parked replies hold at most
//     `max_places` places (the rest stay with requests); fewer places
//     held, the queue's head takes them (OnPlacesFreed).
//   - A reply larger than the budget, one that finds no room by its wait's
//     end and one that finds no place to wait are refused: a 503 with
//     "Connection: close" in place of the reply, before any byte of it
//     (Refusal::kReplyRefused). A streamed part is never refused: its
//     reply ends as a stalled one does.
//   - Once its head is out, a reply keeps its room until it is sent, waiting
//     parked without a thread: only its own client's stall ends it, when
//     another reply needs the room. Nothing another client does ends it.
//   - A client takes bytes when its side acknowledges bytes that the socket
//     sent after the time counted last (TookAfter): bytes sent before then
//     and acknowledged since (a client that never reads lets its side's
//     buffer take the first bytes of a reply once), a send time that
//     moves by a clock tick, or bytes of an earlier reply on the connection
//     (its count starts afresh with each reply) are no progress.
//   - While the server stops, a head decided after the stop says
//     "Connection: close", also one that waited for room. At the stop's
//     deadline a reply that has not begun, waiting for room or its call
//     still running, is answered a 503 with "Connection: close" in its
//     place (Connection::EndWaitForStop).
//
// So a client that never stalls gets its reply whole or a 503 before any
// byte of it; clients that do not read hold at most the budget and
// kFreeBytes each, and a thread the stall time at most (a streamed part
// that waits for its client, room or not: ConnWriter::SendWaiting); a
// thread waits for room the stall time at most.
//
// Thread-safe. Its lock is taken only while replies wait for room, and for
// the parked replies that hold room; a leaf: it calls nothing while holding
// it, but the wake given to OnEnding.
//
//   ReplyRoom::Holder h;  // the connection's
//   switch (room.Room(h, {.want = n, .now = now, .until = now + stall,
//                         .waits = ReplyRoom::Waits::kParked}).verdict) {
//     case ReplyRoom::Verdict::kYes: ...     // send it; h.charged holds it
//     case ReplyRoom::Verdict::kWait: ...    // ask again at retry_at
//     case ReplyRoom::Verdict::kRefuse: ...  // a 503 in its place
//   }
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/httpd/clock.h"
#include "platform/httpd/socket.h"
#include "platform/httpd/waiting_replies.h"

namespace mallsvc::platform::httpd {

// How often a reply that waits for room asks for it again.
inline constexpr std::chrono::milliseconds kRoomRetry{25};
// At most one request thread in this many waits for room (none with fewer
// threads).
inline constexpr size_t kRoomWaitShare = 4;
// Whole replies parked waiting for room beyond as many as requests may run:
// up to this many times that, while their bytes stay within the budget.
inline constexpr size_t kParkedWaitsBeyond = 4;
// How far back the rate at which the budget is given back is taken, and the
// least span of it that gives a rate (a shorter one gives none).
inline constexpr std::chrono::milliseconds kDrainWindow{1000};
inline constexpr std::chrono::milliseconds kDrainLeast{250};

// The request memory budget that connections share: the bytes each holds
// (request, read buffer, reply bytes that wait) beyond its free bytes,
// within ServerConfig::max_request_memory. ReplyRoom decides who takes it.
class SharedBudget {
 public:
  explicit SharedBudget(uint64_t limit) : limit_(limit) {}
  // Moves what one holder has taken from `taken` to `want` bytes; false
  // (`taken` unchanged) when the budget lacks the difference.
  bool Retake(size_t& taken, size_t want);
  // The same whatever the budget holds: it may go beyond its limit.
  void Force(size_t& taken, size_t want);
  uint64_t used() const { return used_.load(); }
  uint64_t limit() const { return limit_; }
  // Bytes that it can still give.
  uint64_t free() const;

 private:
  std::atomic<uint64_t> used_{0};
  const uint64_t limit_;
};

// Whether the client of a socket took bytes after `since`: its side
// acknowledged more than `seen` (updated), beyond the bytes the socket had
// sent by then, of bytes it sent after `since`. Gives when it last did so,
// `now` at most; none otherwise.
std::optional<Clock::time_point> TookAfter(Socket socket, SendProgress& seen,
                                           Clock::time_point since, Clock::time_point now);

class ReplyRoom {
 public:
  enum class Verdict : uint8_t { kYes, kWait, kRefuse };
  // How the asker waits: parked without its thread, in its thread, or not
  // at all (it takes the room whatever the budget holds).
  enum class Waits : uint8_t { kParked, kThread, kNever };

  // What one connection holds of the budget, and its place among the
  // waiting replies. Its owner's; a ReplyRoom call changes it.
  struct Holder {
    size_t charged = 0;
    uint64_t taken_in = 0;  // the waits begun when it last took room
    uint64_t ticket = 0;    // its place while it waits; 0: it does not
  };

  struct Ask {
    size_t want;  // bytes in all the holder is to hold
    Clock::time_point now;
    Clock::time_point until;  // its wait's end
    Waits waits;
    // A streamed reply's later part: its head is out, so it is never refused
    // for its size, only once its client stalls (`until`).
    bool part = false;
  };
  struct Answer {
    Verdict verdict;
    Clock::time_point retry_at;  // kWait: when to ask again
  };

  // `max_thread_waits`: threads that may wait at once; `max_parked_waits`:
  // parked replies that may whatever their bytes; `max_places`: places of
  // running requests that parked replies hold at most.
  ReplyRoom(SharedBudget& budget, std::chrono::milliseconds stall, size_t max_thread_waits,
            size_t max_parked_waits, size_t max_places = 0);
  ReplyRoom(const ReplyRoom&) = delete;
  ReplyRoom& operator=(const ReplyRoom&) = delete;

  // Called (without the lock) when parked replies are to be ended:
  // TakeEnding gives them.
  void OnEnding(std::function<void()> wake) { wake_ = std::move(wake); }
  // Called (without the lock) when parked replies hold fewer places than
  // before.
  void OnPlacesFreed(std::function<void()> freed) { freed_ = std::move(freed); }

  // The rule's one question: may `h` hold `ask.want` bytes for its reply
  // now? kYes: it holds them. kWait: it waits (in its place; ask again by
  // `retry_at`). kRefuse: never; it no longer waits.
  Answer Room(Holder& h, const Ask& ask);
  // `h` gives its wait up (its client left, the server stops): the room
  // promised to it goes to those after it.
  void Leave(Holder& h);
  // Any other change of what `h` holds (request bytes, reply bytes the
  // socket took): room given back is promised to the waiting; more is taken
  // only from open room. False when there is not enough.
  bool Retake(Holder& h, size_t want);
  // The same whatever the budget holds.
  void Force(Holder& h, size_t want);

  // The parked reply of connection `id` holds `bytes` of the budget; its
  // client last took a byte at `taken_at` (or it began to wait then).
  void Parked(uint64_t id, Socket socket, Clock::time_point taken_at, size_t bytes);
  // It is no longer parked (resumed, ended).
  void Unparked(uint64_t id);
  // Appends to `out` the parked replies to end (their clients stalled) so
  // that waiting replies get room. The caller ends those still parked.
  void TakeEnding(std::vector<uint64_t>& out);
  // Whether TakeEnding has any (without the lock).
  bool ending() const { return ending_any_.load(); }

  uint64_t budget_free() const { return budget_.free(); }
  size_t waiting() const { return waiting_.load(); }
  // Places of running requests that parked replies hold (without the lock).
  size_t places() const { return places_.load(); }

 private:
  struct Waiter {
    size_t more;      // bytes it lacks
    size_t promised;  // of them, promised to it
    Clock::time_point until;
    bool thread;
    size_t want;  // a parked one's: the bytes its reply holds meanwhile
  };

  // Gives `bytes` given back by a holder that took them in `taken_in` to the
  // waiters that began after that, in order.
  void PromiseLocked(size_t bytes, uint64_t taken_in);
  void LeaveLocked(Holder& h);
  // Room's answer under the lock; `wake`: stalled replies are to end;
  // `begun`: `h` began to wait.
  Answer RoomLocked(Holder& h, const Ask& ask, bool& wake, bool& begun);
  // Room free and promised to none.
  uint64_t OpenLocked() const;
  // Whether a whole reply of `want` bytes finds a place to wait parked.
  bool ParkedPlaceLocked(size_t want) const;
  // Bytes a second given back to the budget lately (0 until kDrainLeast of
  // samples); samples are taken while replies wait.
  double DrainRateLocked(Clock::time_point now);
  // Counts the places that parked replies hold at `now`; true when fewer
  // than before.
  bool CountPlacesLocked(Clock::time_point now);
  void PlacesFreed() {
    if (freed_) freed_();
  }

  SharedBudget& budget_;
  const std::chrono::milliseconds stall_;
  const size_t max_thread_waits_;
  const size_t max_parked_waits_;
  const size_t max_places_;
  std::function<void()> wake_;
  std::function<void()> freed_;

  std::atomic<size_t> waiting_{0};  // waiters, read without the lock
  std::atomic<uint64_t> begun_{0};  // waits begun: the tickets
  std::atomic<bool> ending_any_{false};
  std::atomic<uint64_t> given_back_{0};  // bytes given back to the budget, ever
  std::atomic<size_t> places_{0};

  std::mutex mu_;                       // guards what follows
  std::map<uint64_t, Waiter> waiters_;  // by ticket
  uint64_t promised_ = 0;
  size_t thread_waits_ = 0;
  uint64_t parked_bytes_ = 0;  // the parked waiters' `want`
  // The parked replies that hold room, by when their clients last took a
  // byte, and what their sockets had sent and had acknowledged then.
  struct Listed {
    Socket socket;
    SendProgress seen;
    size_t bytes;
  };
  std::unordered_map<uint64_t, Listed> listed_;
  WaitingReplies order_;
  std::vector<uint64_t> ending_;
  uint64_t ending_bytes_ = 0;  // what `ending_` will give back
  // `given_back_` by time while replies wait, oldest first: the one before
  // kDrainWindow, then those within it.
  std::deque<std::pair<Clock::time_point, uint64_t>> drained_;
  Clock::time_point counted_at_{};  // places last counted
};

}  // namespace mallsvc::platform::httpd
