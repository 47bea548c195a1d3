#include "platform/httpd/waiting_replies.h"

namespace mallsvc::platform::httpd {

std::vector<uint64_t> WaitingReplies::TakeStalled(Clock::time_point now, uint64_t need,
                                                  uint64_t free, const HeldFn& held) {
  std::vector<uint64_t> chosen;
  std::vector<uint64_t> gone;
  uint64_t room = free;
  for (const auto& [taken_at, key] : order_) {
    if (room >= need || now - taken_at < stall_) break;  // those after it stalled less
    const std::optional<size_t> bytes = held(key);
    if (!bytes) {
      gone.push_back(key);
      continue;
    }
    chosen.push_back(key);
    room += *bytes;
  }
  for (uint64_t key : gone) Erase(key);
  if (room < need) return {};
  for (uint64_t key : chosen) Erase(key);
  return chosen;
}

}  // namespace mallsvc::platform::httpd
