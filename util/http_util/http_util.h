// The shared HTTP client for calls to other services.
//
// One client serves the whole process and may be used from any thread. It
// verifies TLS certificates and host names, uses no proxy, speaks HTTP/1.1,
// follows up to 10 redirects (HTTP and HTTPS only) and keeps idle connections
// for reuse.
//
//   HttpRequest req;
//   req.method = "POST";
//   req.url = url;
//   req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
//   req.body = form;
//   Result<HttpResponse> r = SharedHTTPClient().Do(req);
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mallsvc::util::http_util {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // in the order received, of the last response when redirected
  std::string body;

  // The first value of header `name` (letter case ignored), or "".
  std::string Header(std::string_view name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds tls_handshake_timeout{5000};
  std::chrono::milliseconds expect_continue_timeout{1000};
  std::chrono::milliseconds idle_connection_timeout{60000};
  std::chrono::milliseconds request_timeout{8000};  // the whole exchange, reply included
  long max_idle_connections = 5;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `req` and reads the whole reply. Any HTTP status is a reply; the
  // error is for a request that could not be made or completed (bad URL,
  // refused connection, TLS failure, time-out): "<METHOD> <url>: <reason>".
  Result<HttpResponse> Do(const HttpRequest& req) const;

 private:
  struct Shared;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// Sets up the HTTP library once (start-up step, before threads exist).
void Init();

// The process-wide client with the default options.
const HttpClient& SharedHTTPClient();

}  // namespace mallsvc::util::http_util
