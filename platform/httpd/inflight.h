// The requests that the HTTP servers of this process are serving right now,
// for diagnostic pages. Only the method, the path (without the query), the
// peer and the start time are kept: never headers or bodies.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/httpd/request.h"

namespace mallsvc::platform::httpd {

struct InFlightRequest {
  std::string method;
  std::string path;
  std::string remote_addr;
  std::chrono::system_clock::time_point start;
};

// A snapshot of the requests being served, oldest first.
std::vector<InFlightRequest> InFlightRequests();

// One connection's entry in the process-wide list; a connection marks the
// request it serves with Begin and End.
class InFlightSlot {
 public:
  InFlightSlot();
  ~InFlightSlot();
  InFlightSlot(const InFlightSlot&) = delete;
  InFlightSlot& operator=(const InFlightSlot&) = delete;

  void Begin(const Request& r);
  void End();
  // Copies the current request into `out` when there is one.
  bool Snapshot(InFlightRequest& out);

 private:
  std::mutex mu_;
  bool busy_ = false;
  InFlightRequest req_;
};

}  // namespace mallsvc::platform::httpd
