/*
 * Shares one byte budget among replies and lets those that find too little room wait in ticket
 * order. A Holder asks through Room, which takes the room at once, queues the holder and says when
 * to ask again, or refuses. Room that Retake gives back is promised to waiters, and apart from
 * Force others take only what is free beyond the promises. A waiter may also cause stalled parked
 * replies to be ended: RoomLocked lists their ids for TakeEnding. Methods ending in Locked need
 * mu_ held, while the atomic counters let calls skip the lock when nobody waits.
 */
#include "platform/httpd/reply_room.h"

#include <algorithm>

namespace mallsvc::platform::httpd {

// Giving back always succeeds; taking more fails at the limit and then leaves both counts as they
// were. A failed exchange reloads `used`, so the limit is tested again on each try: with a limit
// of 100 and 90 used, two threads wanting 10 more each cannot both succeed.
bool SharedBudget::Retake(size_t& taken, size_t want) {
  if (want <= taken) {
    used_.fetch_sub(taken - want);
    taken = want;
    return true;
  }
  const uint64_t more = want - taken;
  uint64_t used = used_.load();
  do {
    if (used + more > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + more));
  taken = want;
  return true;
}

// Cannot fail and may push used_ beyond limit_, which is why free() compares before it subtracts:
// the unsigned difference would wrap to a huge room.
void SharedBudget::Force(size_t& taken, size_t want) {
  if (want >= taken) {
    used_.fetch_add(want - taken);
  } else {
    used_.fetch_sub(taken - want);
  }
  taken = want;
}

uint64_t SharedBudget::free() const {
  const uint64_t used = used_.load();
  return used < limit_ ? limit_ - used : 0;
}

std::optional<Clock::time_point> TookAfter(Socket socket, SendProgress& seen,
                                           Clock::time_point since, Clock::time_point now) {
  const std::optional<SendProgress> p = socket.Progress();
  if (!p || p->acked <= seen.acked) return std::nullopt;
  const uint64_t sent_before = seen.sent;
  // Moves forward even when the answer is none. If `seen` had 1000 sent and 400 acknowledged, a
  // look that finds 1500 sent and 900 acknowledged gives none, and the next one needs more than
  // 1500 acknowledged.
  seen = *p;
  // Acknowledged since, but sent before `since`, or sent already when it was
  // last looked at (its side's buffer taking what the socket sent then, as
  // a client that never reads does once): no take after it.
  if (p->acked <= sent_before || p->last_sent <= since) return std::nullopt;
  return std::min(p->last_sent, now);
}

ReplyRoom::ReplyRoom(SharedBudget& budget, std::chrono::milliseconds stall, size_t max_thread_waits,
                     size_t max_parked_waits, size_t max_places)
    : budget_(budget),
      stall_(stall),
      max_thread_waits_(max_thread_waits),
      max_parked_waits_(max_parked_waits),
      max_places_(max_places),
      order_(stall) {}

// Force ignores promises, so promised_ can exceed what is free; nothing is open then.
uint64_t ReplyRoom::OpenLocked() const {
  const uint64_t free = budget_.free();
  return free > promised_ ? free - promised_ : 0;
}

// The first max_parked_waits_ replies get a place whatever their size; beyond them a place also
// depends on the parked waiters' wants fitting the limit together.
bool ReplyRoom::ParkedPlaceLocked(size_t want) const {
  const size_t parked = waiters_.size() - thread_waits_;
  if (parked < max_parked_waits_) return true;
  return parked < kParkedWaitsBeyond * max_parked_waits_ &&
         parked_bytes_ + want <= budget_.limit();
}

// Bytes given back per second, or 0 while the samples span too little time. Old samples are
// dropped only while the next one is also older than the window, so the span still reaches back
// over the whole window.
double ReplyRoom::DrainRateLocked(Clock::time_point now) {
  const uint64_t given = given_back_.load();
  // A sample every few milliseconds is enough.
  if (drained_.empty() || now - drained_.back().first >= kRoomRetry / 5) {
    drained_.emplace_back(now, given);
  }
  while (drained_.size() > 1 && drained_[1].first <= now - kDrainWindow) drained_.pop_front();
  const Clock::duration span = now - drained_.front().first;
  if (span < kDrainLeast) return 0;
  return static_cast<double>(given - drained_.front().second) /
         std::chrono::duration<double>(span).count();
}

// Counts the parked waiters likely to get room before their wait ends, and tells whether the count
// fell. With 100 coming, 50 a second and 1 second left for each, lacks of 80, 60 and 30 add up to
// 80, 140 and 170 against 150: two places.
bool ReplyRoom::CountPlacesLocked(Clock::time_point now) {
  counted_at_ = now;
  const double rate = DrainRateLocked(now);
  const double coming = static_cast<double>(OpenLocked() + ending_bytes_);
  // Each waiter's lack with those of the waiters before it, in order.
  uint64_t lack = 0;
  size_t places = 0;
  for (const auto& [ticket, w] : waiters_) {
    lack += w.more > w.promised ? w.more - w.promised : 0;
    // Skipped only after its lack is added, since those behind it must still wait for that room
    // too.
    if (w.thread || now >= w.until) continue;
    if (places == max_places_) break;
    if (static_cast<double>(lack) <=
        coming + rate * std::chrono::duration<double>(w.until - now).count()) {
      ++places;
    }
  }
  return places_.exchange(places) > places;
}

// Only waiters whose ticket is above `taken_in`, the last one issued when the giver took its room,
// get a share, oldest first and no more than they lack. What is left over stays open.
void ReplyRoom::PromiseLocked(size_t bytes, uint64_t taken_in) {
  for (auto it = waiters_.upper_bound(taken_in); bytes > 0 && it != waiters_.end(); ++it) {
    Waiter& w = it->second;
    const size_t give = std::min(bytes, w.more > w.promised ? w.more - w.promised : 0);
    w.promised += give;
    promised_ += give;
    bytes -= give;
  }
}

void ReplyRoom::LeaveLocked(Holder& h) {
  const uint64_t ticket = h.ticket;
  h.ticket = 0;
  auto it = waiters_.find(ticket);
  if (it == waiters_.end()) return;
  // A copy, because erasing the entry ends the life of what `it` refers to.
  const Waiter w = it->second;
  waiters_.erase(it);
  waiting_.fetch_sub(1);
  if (w.thread) {
    --thread_waits_;
  } else {
    parked_bytes_ -= w.want;
  }
  promised_ -= w.promised;
  // Promised room that it gave back would have gone to those after it.
  PromiseLocked(w.promised, ticket);
}

void ReplyRoom::Leave(Holder& h) {
  if (h.ticket == 0) return;
  bool freed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    LeaveLocked(h);
    // Leave is given no time, so the count is redone as of the last one.
    freed = CountPlacesLocked(counted_at_);
  }
  if (freed) PlacesFreed();
}

bool ReplyRoom::Retake(Holder& h, size_t want) {
  if (want <= h.charged) {
    // Must be computed first: the budget's Retake overwrites h.charged.
    const size_t given = h.charged - want;
    (void)budget_.Retake(h.charged, want);
    if (given > 0) given_back_.fetch_add(given, std::memory_order_relaxed);
    if (given > 0 && waiting_.load() > 0) {
      std::lock_guard<std::mutex> lock(mu_);
      PromiseLocked(given, h.taken_in);
    }
    return true;
  }
  if (waiting_.load() == 0) {
    if (!budget_.Retake(h.charged, want)) return false;
    h.taken_in = begun_.load();
    return true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // While replies wait, a holder may grow only into open room, so it cannot take what was promised
  // to them.
  if (want - h.charged > OpenLocked() || !budget_.Retake(h.charged, want)) return false;
  h.taken_in = begun_.load();
  return true;
}

void ReplyRoom::Force(Holder& h, size_t want) {
  if (want <= h.charged) {
    (void)Retake(h, want);
    return;
  }
  budget_.Force(h.charged, want);
  h.taken_in = begun_.load();
}

ReplyRoom::Answer ReplyRoom::Room(Holder& h, const Ask& ask) {
  if (ask.waits == Waits::kNever) {
    Leave(h);
    Force(h, ask.want);
    return {Verdict::kYes, {}};
  }
  if (ask.want <= h.charged) {
    Leave(h);
    (void)Retake(h, ask.want);
    return {Verdict::kYes, {}};
  }
  // No reply waits and the budget has the room: no lock.
  if (h.ticket == 0 && waiting_.load() == 0 && budget_.Retake(h.charged, ask.want)) {
    h.taken_in = begun_.load();
    return {Verdict::kYes, {}};
  }
  bool wake = false;
  bool begun = false;
  bool freed = false;
  Answer answer{Verdict::kWait, {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Noted before the call, which resets the ticket when the wait ends.
    const bool waited = h.ticket != 0;
    answer = RoomLocked(h, ask, wake, begun);
    // Counted afresh when a wait begins or ends, else every few milliseconds.
    if (begun || (waited && answer.verdict != Verdict::kWait) ||
        ask.now >= counted_at_ + kRoomRetry / 5) {
      freed = CountPlacesLocked(ask.now);
    }
  }
  // Both calls are made with mu_ released, as it is not recursive and methods such as Leave and
  // TakeEnding lock it.
  if (freed) PlacesFreed();
  if (wake && wake_) wake_();
  return answer;
}

ReplyRoom::Answer ReplyRoom::RoomLocked(Holder& h, const Ask& ask, bool& wake, bool& begun) {
  const size_t more = ask.want - h.charged;
  auto it = waiters_.find(h.ticket);
  const size_t own = it != waiters_.end() ? it->second.promised : 0;
  // Its own promise counts for it: with 100 free and 80 promised, 30 of that to this waiter, it
  // can take up to 50.
  if (more <= OpenLocked() + own && budget_.Retake(h.charged, ask.want)) {
    if (it != waiters_.end()) {
      // What was promised beyond its need goes on to those after it.
      it->second.promised = own > more ? own - more : 0;
      // If 30 was promised and 20 needed, 20 leaves promised_ here and LeaveLocked passes the
      // other 10 on.
      promised_ -= own - it->second.promised;
      LeaveLocked(h);
    }
    h.taken_in = begun_.load();
    return {Verdict::kYes, {}};
  }
  if (ask.want > budget_.limit() && !ask.part) {
    LeaveLocked(h);
    return {Verdict::kRefuse, {}};
  }
  if (it == waiters_.end()) {
    const bool thread = ask.waits == Waits::kThread;
    if (ask.now >= ask.until ||
        (thread ? thread_waits_ >= max_thread_waits_ : !ParkedPlaceLocked(ask.want))) {
      return {Verdict::kRefuse, {}};
    }
    // The budget's drain is taken afresh for each time replies wait.
    if (waiters_.empty()) drained_.clear();
    // Tickets rise, so the map's order is the order in which waits began, and taken_in can be
    // compared with them.
    h.ticket = begun_.fetch_add(1) + 1;
    it = waiters_.emplace(h.ticket, Waiter{more, 0, ask.until, thread, 0}).first;
    waiting_.fetch_add(1);
    if (thread) ++thread_waits_;
    begun = true;
  }
  Waiter& w = it->second;
  w.more = more;
  if (!w.thread) {
    // A new waiter starts with a want of 0, so its first ask adds the whole amount and later asks
    // only the change.
    parked_bytes_ += ask.want - w.want;
    w.want = ask.want;
  }
  w.until = ask.until;
  // Stalled parked replies give their room up, when that makes it.
  const uint64_t coming = OpenLocked() + w.promised + ending_bytes_;
  const std::vector<uint64_t> stalled = order_.TakeStalled(
      ask.now, more, coming,
      [this](uint64_t id) -> std::optional<size_t> { return listed_.at(id).bytes; },
      [this, &ask](uint64_t id) -> std::optional<Clock::time_point> {
        // With the earliest possible `since`, the time test drops out and only the acknowledged
        // bytes decide. `at` throws for an unknown id, so order_ must hold no id that listed_
        // lacks.
        Listed& l = listed_.at(id);
        return TookAfter(l.socket, l.seen, Clock::time_point::min(), ask.now);
      });
  for (uint64_t id : stalled) {
    ending_bytes_ += listed_.at(id).bytes;
    listed_.erase(id);
    ending_.push_back(id);
  }
  wake = !stalled.empty();
  if (wake) ending_any_ = true;
  // At its wait's end it asks once more only while room is being made.
  const bool making = ending_bytes_ > 0;
  if (ask.now >= ask.until && !making) {
    LeaveLocked(h);
    return {Verdict::kRefuse, {}};
  }
  // While room is being made the next ask may fall after `until`; otherwise it is never set later
  // than that.
  return {Verdict::kWait,
          making ? ask.now + kRoomRetry : std::min(ask.until, ask.now + kRoomRetry)};
}

void ReplyRoom::Parked(uint64_t id, Socket socket, Clock::time_point taken_at, size_t bytes) {
  SendProgress seen;
  if (std::optional<SendProgress> p = socket.Progress()) seen = *p;
  std::lock_guard<std::mutex> lock(mu_);
  listed_.insert_or_assign(id, Listed{socket, seen, bytes});
  order_.Set(id, taken_at, bytes);
}

void ReplyRoom::Unparked(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  // A reply moved to ending_ is no longer listed, so order_ is left alone for it.
  if (listed_.erase(id) > 0) order_.Erase(id);
}

void ReplyRoom::TakeEnding(std::vector<uint64_t>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  out.insert(out.end(), ending_.begin(), ending_.end());
  ending_.clear();
  // From here these bytes no longer count as coming; they become free only when their holders give
  // them back.
  ending_bytes_ = 0;
  ending_any_ = false;
}

}  // namespace mallsvc::platform::httpd
