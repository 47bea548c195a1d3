// The HTTP request of one call of the service, for the benchmarks' own
// clients: a JSON POST to /go/Mall/<method> as the caller of a token.
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::bench {

// `call`: "<method>:<JSON body>", as the benchmarks' scripts pass calls.
inline std::string CallRequest(std::string_view call, std::string_view token) {
  const size_t colon = call.find(':');
  const std::string_view body = call.substr(colon + 1);
  return "POST /go/Mall/" + std::string(call.substr(0, colon)) +
         " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nUser-Token: " +
         std::string(token) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

}  // namespace mallsvc::bench
