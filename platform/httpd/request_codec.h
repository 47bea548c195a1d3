// Request reading over bytes: a codec that is fed the bytes of one HTTP/1.x
// request as they arrive and says what they make: more bytes are needed, the
// request is complete (possibly after a "100 Continue" the client waits for),
// or it must be refused with a status, after which the connection closes. It
// knows no socket and no clock: its caller reads, keeps the bytes the codec
// has not taken yet and feeds them again with the next ones, sends what it is
// told and times the request.
//
// What it holds a request to:
//   - limits (RequestLimits): the head (request line and fields), the bytes
//     of one field line as they came (name, colon, blanks and value; its
//     CRLF does not count), the number of fields, the body; a chunk line or
//     a chunked body's end (last chunk and trailer) is held to the head's
//     limit. Beyond them the request is refused 431 (413 for the body).
//   - chunk lines: the bytes they hold beyond their sizes' digits (leading
//     zeros, extensions and their blanks) are held to the head's limit in
//     all, per request (1 MiB at the server's defaults; a 32 MiB body sent
//     in 8 KiB chunks, each signed in an 80-byte extension, has a third of
//     that); beyond it the request is refused 400.
//   - field lines: a line that starts with a blank (obs-fold, continuing the
//     line before it) is refused 400, in the head and in a trailer alike.
//   - framing: a body is delimited by Content-Length, or by a
//     Transfer-Encoding whose one and final coding is "chunked" (any other
//     coding: 501 when chunked is final, else 400); both together are 400,
//     whichever comes first; a Transfer-Encoding in HTTP/1.0 closes the
//     connection after the reply.
//   - HTTP/1.1 needs exactly one Host; an Expect other than "100-continue"
//     is 417; a request line with a well-formed version other than HTTP/1.0
//     and 1.1 is 505, any other malformed one 400.
//   - memory: once the head is read and after each feed it tells its
//     RequestBudget how many bytes the request holds (fields, trailer, body
//     or its declared length); a request the budget refuses is refused 503.
// Fields of a chunked body's trailer are kept apart (trailer()): they never
// reach the request's header.
//
// Not thread-safe: one codec per request, used by whoever owns its
// connection at the time. Never throws.
//
//   RequestCodec codec(limits, budget);
//   RequestCodec::Step step = codec.Feed(bytes);
//   buffer.consume(step.used);
//   if (step.send_continue) ... send "HTTP/1.1 100 Continue\r\n\r\n"
//   if (step.verdict == RequestCodec::kComplete) Serve(codec.request());
//   if (step.verdict == RequestCodec::kRefused) ... answer step.status, close
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/httpd/request.h"
#include "platform/httpd/request_limits.h"

namespace mallsvc::platform::httpd {

// The memory that requests share.
class RequestBudget {
 public:
  // The request now holds `bytes` in all; false when the budget cannot give
  // that much (what it held before stays held).
  virtual bool Hold(size_t bytes) = 0;

 protected:
  ~RequestBudget() = default;
};

class RequestCodec final : private boost::beast::http::basic_parser<true> {
 public:
  enum Verdict { kMore, kComplete, kRefused };
  struct Step {
    Verdict verdict = kMore;
    // Bytes of the input taken; the caller drops them and feeds the rest
    // again, with what arrives after it.
    size_t used = 0;
    // kMore only: the head asked for "100 Continue" and no byte of its body
    // has come; true once at most.
    bool send_continue = false;
    // kRefused: the reply's status and the text after its reason phrase
    // ("" or ": ..."); the connection closes after the reply.
    int status = 0;
    std::string_view detail;
  };

  // `budget` must outlive the codec.
  RequestCodec(const RequestLimits& limits, RequestBudget& budget);
  RequestCodec(const RequestCodec&) = delete;
  RequestCodec& operator=(const RequestCodec&) = delete;

  // Feeds the bytes that follow those taken before. After kComplete or
  // kRefused the codec takes no more bytes (Feed gives the same verdict and
  // takes nothing).
  Step Feed(std::string_view bytes);

  // True once the head is complete and accepted.
  bool head_done() const { return head_done_; }
  // The request, whole once Feed said kComplete (its `remote_addr` is the
  // caller's to set); the caller may move from it.
  Request& request() { return request_; }
  // Whether the connection may serve another request after this one (valid
  // once the head is done).
  bool keep_alive() const { return keep_alive_; }
  // Whether the body arrived chunked: a chunk line was decoded.
  bool chunked_body() const { return chunked_; }
  // The fields of a chunked body's trailer, which nothing serves.
  const Headers& trailer() const { return trailer_; }
  // Bytes the request holds: its fields and trailer, its body, or once the
  // head is done its declared length if larger.
  size_t held() const;

 private:
  // Records the refusal and gives the error that stops the parser.
  boost::beast::error_code Refuse(int status, std::string_view detail = {});
  // Checks the complete head: Host, Expect, framing. False after a refusal.
  bool AcceptHead();
  // Maps a parser error to the refusal.
  void RefuseParserError(boost::beast::error_code ec, std::string_view input);

  // Where the check of a head's or trailer's field lines stands: offsets in
  // the bytes that hold them.
  struct LineScan {
    size_t line = 0;            // the start of the first line not checked
    size_t seek = 0;            // where the search for that line's end goes on
    bool request_line = false;  // that line is the head's request line
  };
  // Checks the whole lines of `input` from `scan` on, up to the empty line
  // that ends the fields, and moves `scan` past them (a line is checked once
  // whole, as the parser reads it). False after refusing a line that starts
  // with a blank or is too long.
  bool CheckFieldLines(std::string_view input, LineScan& scan);
  // Drops the first `n` bytes of the input that `scan` is in.
  static void Drop(LineScan& scan, size_t n);

  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int code, boost::beast::string_view reason, int version,
                        boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         boost::beast::error_code& ec) override;
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                            boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  const RequestLimits limits_;
  RequestBudget& budget_;
  Request request_;
  Headers trailer_;
  Verdict verdict_ = kMore;
  int status_ = 0;
  std::string_view detail_;
  bool head_done_ = false;
  bool keep_alive_ = false;
  bool chunked_ = false;
  bool continue_asked_ = false;       // a head's "Expect: 100-continue"
  bool expect_unknown_ = false;       // a head's other Expect
  bool content_length_ = false;       // the head has a Content-Length
  bool chunk_line_ = false;           // the current put parsed a chunk line
  bool awaiting_chunk_line_ = false;  // the last put wants more of one
  size_t hosts_ = 0;
  size_t fields_ = 0;
  size_t stored_bytes_ = 0;  // storage of the request line, fields and trailer
  size_t head_bytes_ = 0;    // bytes taken while the head was incomplete
  // The head's lines checked, in the bytes the next Feed starts with.
  LineScan head_scan_{.request_line = true};
  // The bytes of the current put, where the parser's views point.
  const char* put_begin_ = nullptr;
  const char* put_end_ = nullptr;
  uint64_t chunk_extra_ = 0;  // chunk lines' bytes beyond their sizes' digits
  uint64_t declared_ = 0;     // Content-Length, once the head is done
  // The head's Transfer-Encoding values joined by ","; empty without any.
  std::string transfer_encoding_;
  bool has_transfer_encoding_ = false;
};

}  // namespace mallsvc::platform::httpd
