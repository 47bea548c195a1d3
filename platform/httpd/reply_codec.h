// Reply writing over bytes: a codec that turns one HTTP/1.x reply (status,
// header fields, body) into the bytes to send, for the request it answers
// (its version, whether the connection may serve another request, HEAD). It
// knows no socket and no clock: its caller gives the Date value, sends the
// bytes it is given in order and keeps what its socket does not take.
//
// What it writes:
//   - the status line "HTTP/1.1 <status> <reason>" ("status code <status>"
//     for a status without a known reason), whatever the request's version.
//   - the caller's fields in their order, except a name that is not a token
//     (dropped) and the framing fields Content-Length, Transfer-Encoding and
//     Connection, which are the codec's own (a caller's Content-Length
//     declares the length of a body sent in parts; its "Connection: close"
//     ends the connection). A CR or LF in a value is written as a space: no
//     value ever starts a line of its own, and the field keeps its place.
//     Date (the caller's value) is added when absent, and so is Content-Type
//     for a whole body that is not empty (DetectContentType of its first
//     bytes); a body sent in parts gets none.
//   - framing: a whole body is delimited by Content-Length (none for the
//     empty body of a reply to HEAD); a body sent in parts by the declared
//     Content-Length, else by chunks in HTTP/1.1, else by the connection's
//     end (the connection then closes after the reply). 204 and 304 have no
//     body and no framing field. A reply to HEAD has its head only.
//   - the connection: "Connection: close" in HTTP/1.1 when the connection
//     ends after the reply, "Connection: keep-alive" in HTTP/1.0 when not.
// A body sent in parts never goes beyond its declared length: a first part
// that would is cut there (and the connection ends after the reply), a later
// one is refused.
//
// Not thread-safe: one codec per reply. Never throws, but for allocation.
//
//   ReplyCodec codec(request.version, keep_alive, request.method == "HEAD");
//   ReplyCodec::Bytes b = codec.Whole(200, header, HttpDate(), body);
//   send(b.head), send(b.body), send(b.tail);
//   if (!codec.keep_alive()) ... close after it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpd/request.h"

namespace mallsvc::platform::httpd {

class ReplyCodec {
 public:
  // Bytes to send, in this order: framing text the codec made, a view of the
  // caller's body bytes, and framing text again (a chunk's closing CRLF).
  struct Bytes {
    std::string head;
    std::string_view body;
    std::string_view tail;
  };

  // The interim reply to a request that expects "100-continue".
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

  // A reply to the request of HTTP `version` (10 or 11); `keep_alive`: the
  // request lets the connection serve another one; `head_request`: its
  // method is HEAD.
  ReplyCodec(int version, bool keep_alive, bool head_request)
      : version_(version), keep_alive_(keep_alive), head_request_(head_request) {}

  // Whether a reply of `status` may have a body (all but 204 and 304).
  static bool BodyAllowed(int status) { return status != 204 && status != 304; }

  // Makes the connection end after this reply; only before its head.
  void CloseAfter() { keep_alive_ = false; }

  // The whole reply of `status` (200 to 999) with the fields `header` and
  // `body`; `date` is the Date value when the header has none (empty: no
  // Date field).
  Bytes Whole(int status, const Headers& header, std::string_view date, std::string_view body);
  // The head of a reply whose body follows in parts, with `first`, the
  // body's first bytes (they may be empty); as Whole otherwise.
  Bytes Begin(int status, const Headers& header, std::string_view date, std::string_view first);
  // A further part `data` of the body, after Begin: its bytes (none for an
  // empty part or a reply to HEAD) in `out`. False, with nothing encoded,
  // when it would go beyond the declared Content-Length.
  bool Part(std::string_view data, Bytes& out);
  // The bytes that end a body sent in parts: the last chunk when chunked.
  std::string_view End() const;
  // After Begin: whether the body's bytes encoded so far have the length
  // its head declared (always, when it declared none).
  bool Complete() const;
  // Whether the connection may serve another request after the reply;
  // final once the head is encoded.
  bool keep_alive() const { return keep_alive_; }
  // Whether a first part was cut at the declared length.
  bool cut() const { return cut_; }

  // A refusal of a request that is not served: `status` with the text
  // "<status> <reason><detail>", closing the connection.
  static std::string Refusal(int status, std::string_view detail);

 private:
  // Takes the status and the caller's Connection field.
  void Prepare(int status, const Headers& header);
  // Encodes the status line and fields into `head`: Content-Type from
  // `typed` when absent (none when `typed` is empty), Content-Length
  // `length` (none when empty), and the framing the members say.
  void EncodeHead(int status, const Headers& header, std::string_view date, std::string_view typed,
                  std::string_view length, std::string& head);
  // Adds the body bytes `data` to `out`, framed.
  void Frame(std::string_view data, Bytes& out);

  int version_;
  bool keep_alive_;
  bool head_request_;
  bool body_allowed_ = true;
  bool chunked_ = false;
  std::optional<uint64_t> declared_;  // Content-Length of a body sent in parts
  uint64_t encoded_ = 0;              // bytes of a body sent in parts so far
  bool cut_ = false;
};

// A media type for `body` from its first bytes: HTML, XML, gzip, PDF, plain
// text, or "application/octet-stream" for other binary data.
std::string DetectContentType(std::string_view body);

}  // namespace mallsvc::platform::httpd
