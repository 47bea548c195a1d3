/*
 * Orders parked replies by when their clients last took bytes and picks the longest stalled to end
 * when room is short. Set and Erase keep the order, the entries and a running byte sum in step.
 * TakeStalled brings that sum up to date first, so it can often give up without walking the order.
 */
#include "platform/httpd/waiting_replies.h"

#include <tuple>

namespace mallsvc::platform::httpd {

void WaitingReplies::Set(uint64_t key, Clock::time_point taken_at, size_t bytes) {
  Erase(key);
  order_.Set(key, taken_at);
  entries_.emplace(key, Entry{taken_at, bytes});
  // CountStalled looks only past counted_to_, so it would miss this one.
  if (taken_at <= counted_to_) stalled_bytes_ += bytes;
}

void WaitingReplies::Erase(uint64_t key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  if (it->second.taken_at <= counted_to_) stalled_bytes_ -= it->second.bytes;
  entries_.erase(it);
  (void)order_.Erase(key);
}

void WaitingReplies::CountStalled(Clock::time_point now) {
  const Clock::time_point to = now - stall_;
  // The limit only moves forward, so no reply is added twice.
  if (to <= counted_to_) return;
  for (auto it = order_.After(counted_to_); it != order_.end() && it->first <= to; ++it) {
    stalled_bytes_ += entries_.at(it->second).bytes;
  }
  counted_to_ = to;
}

std::vector<uint64_t> WaitingReplies::TakeStalled(Clock::time_point now, uint64_t need,
                                                  uint64_t free, const HeldFn& held,
                                                  const TookFn& took) {
  CountStalled(now);
  if (free >= need || free + stalled_bytes_ < need) return {};
  std::vector<uint64_t> chosen;
  std::vector<uint64_t> gone;
  std::vector<std::tuple<uint64_t, Clock::time_point, size_t>> taking;
  uint64_t room = free;
  for (const auto& [taken_at, key] : order_) {
    // With 60 free and 150 needed, one stalled reply of 100 is enough.
    if (room >= need || now - taken_at < stall_) break;  // those after it stalled less
    const std::optional<size_t> bytes = held(key);
    if (!bytes) {
      gone.push_back(key);
      continue;
    }
    if (const std::optional<Clock::time_point> at = took ? took(key) : std::nullopt;
        at && *at > taken_at && now - *at < stall_) {
      taking.emplace_back(key, *at, *bytes);
      continue;
    }
    chosen.push_back(key);
    room += *bytes;
  }
  // Erase and Set change order_, so they wait until the walk is over.
  for (uint64_t key : gone) Erase(key);
  for (const auto& [key, at, bytes] : taking) Set(key, at, bytes);
  // The chosen replies stay known when they fall short.
  if (room < need) return {};
  for (uint64_t key : chosen) Erase(key);
  return chosen;
}

}  // namespace mallsvc::platform::httpd
