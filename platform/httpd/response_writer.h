// The response side of an HTTP exchange and the handler type.
//
// A handler sets headers, optionally sends a status with `WriteHeader`, and
// writes the body. The body is buffered until the handler returns (or until
// `Flush`), so a handler that never flushes is answered with a Content-Length.
// A handler that throws ends its exchange: nothing more is sent (what was
// flushed stays sent) and the server closes the connection; the process goes
// on.
//
//   Handler h = [](const Context& ctx, ResponseWriter& w, const Request& r) {
//     w.Header().Set("Content-Type", "text/plain; charset=utf-8");
//     w.WriteHeader(404);
//     (void)w.Write("404 page not found\n");
//   };
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/httpd/request.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response headers; changes after the status was sent have no effect.
  virtual Headers& Header() = 0;
  // Sets the status (first call wins; later calls are ignored).
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes, setting status 200 first when none was set. Stores in
  // `written` (when given) how many bytes were taken. Error when the
  // connection has failed; the bytes are then not sent.
  virtual Error Write(std::string_view data, size_t* written = nullptr) = 0;
  // Sends the status, headers and body written so far to the client now.
  // Error when the connection has failed.
  virtual Error Flush() = 0;
  // Ends the exchange: nothing more is sent and the connection is closed once
  // the handler returns.
  virtual void Abort() = 0;
};

// Serves one request. `ctx` derives from the server's base context.
using Handler = std::function<void(const Context& ctx, ResponseWriter& w, const Request& r)>;

}  // namespace mallsvc::platform::httpd
