// `ResponseWriter` over a connected socket: HTTP/1.1 response framing.
//
// The body is buffered until the handler returns, then sent with its
// Content-Length in one system call together with the head. After a `Flush`
// the rest streams: with the handler's Content-Length, else chunked (or until
// the connection closes for an HTTP/1.0 client). Missing Date and
// Content-Type headers are added; header values lose CR and LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/httpd/response_writer.h"

namespace mallsvc::util::httpd {

// Sends every byte of `parts` to `fd` (blocking); error on failure.
Error SendAll(int fd, std::initializer_list<std::string_view> parts);

// A media type for `body` from its first bytes: HTML, XML, gzip, PDF, plain
// text, or "application/octet-stream" for other binary data.
std::string DetectContentType(std::string_view body);

class ConnWriter final : public ResponseWriter {
 public:
  // `keep_alive`: whether the request allows another request on the
  // connection. `head_request`: the request method is HEAD.
  ConnWriter(int fd, int version, bool keep_alive, bool head_request);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Error Write(std::string_view data, size_t* written = nullptr) override;
  Error Flush() override;
  void Abort() override { aborted_ = true; }

  // Completes the response after the handler returned. `closing`: the server
  // is shutting down. Gives true when the connection can serve another
  // request.
  bool Finish(bool closing);

  bool aborted() const { return aborted_; }
  // Status sent or to be sent (200 when the handler set none).
  int status() const { return status_ == 0 ? 200 : status_; }

 private:
  bool BodyAllowed() const;
  // Builds and sends the head (with `body` when given) and fixes the framing.
  Error SendHead(bool final, std::string_view body);
  Error Fail(Error err);

  int fd_;
  int version_;
  bool keep_alive_;
  bool head_request_;
  Headers header_;
  int status_ = 0;
  std::string body_;  // buffered until the head is sent
  bool head_sent_ = false;
  bool chunked_ = false;
  std::optional<uint64_t> declared_length_;  // Content-Length once streaming
  uint64_t streamed_ = 0;
  bool aborted_ = false;
  bool failed_ = false;
};

}  // namespace mallsvc::util::httpd
