/*
 * Keeps a process-wide set of live slots and gathers from it the requests being served. A slot is
 * in the set from its constructor to its destructor, and Begin and End bracket a request in
 * between. The listing takes the set's mutex first and a slot's own inside it.
 */
#include "platform/httpd/inflight.h"

#include <algorithm>
#include <unordered_set>

namespace mallsvc::platform::httpd {
namespace {

struct Slots {
  std::mutex mu;
  std::unordered_set<InFlightSlot*> all;
};

Slots& AllSlots() {
  static Slots& slots = *new Slots;  // used by threads until the process ends
  return slots;
}

}  // namespace

InFlightSlot::InFlightSlot() {
  Slots& s = AllSlots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.all.insert(this);
}

InFlightSlot::~InFlightSlot() {
  Slots& s = AllSlots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.all.erase(this);
}

void InFlightSlot::Begin(const Request& r) {
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = true;
  req_.method = r.method;
  req_.path = r.path;
  req_.remote_addr = r.remote_addr;
  req_.start = std::chrono::system_clock::now();
}

void InFlightSlot::End() {
  std::lock_guard<std::mutex> lock(mu_);
  // The old request stays in `req_`; `busy_` alone says that it is over.
  busy_ = false;
}

bool InFlightSlot::Snapshot(InFlightRequest& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!busy_) return false;
  out = req_;
  return true;
}

std::vector<InFlightRequest> InFlightRequests() {
  std::vector<InFlightRequest> out;
  Slots& s = AllSlots();
  {
    // Held over the whole walk: a slot's destructor waits for it, so the pointers stay valid.
    std::lock_guard<std::mutex> lock(s.mu);
    for (InFlightSlot* slot : s.all) {
      InFlightRequest r;
      if (slot->Snapshot(r)) out.push_back(std::move(r));
    }
  }
  std::sort(out.begin(), out.end(),
            [](const InFlightRequest& a, const InFlightRequest& b) { return a.start < b.start; });
  return out;
}

}  // namespace mallsvc::platform::httpd
