#include "platform/httpd/request_codec.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/strings/ascii.h"

namespace mallsvc::platform::httpd {

namespace http = boost::beast::http;
using boost::beast::error_code;
using util::strings::kBlankTab;

namespace {

// A character of a token (RFC 9110's tchar).
bool IsTchar(char c) {
  return util::strings::IsAsciiAlnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when the request line at the start of `input` has a well-formed
// version "HTTP/d.d" other than 1.0 and 1.1. (The parser refuses such a
// version as soon as it is read, before the line's end.)
bool HasUnsupportedVersion(std::string_view input) {
  const size_t method_end = input.find(' ');
  if (method_end == std::string_view::npos) return false;
  const size_t target_end = input.find(' ', method_end + 1);
  if (target_end == std::string_view::npos) return false;
  const std::string_view v = input.substr(target_end + 1, 8);
  return v.size() == 8 && v.starts_with("HTTP/") && util::strings::IsAsciiDigit(v[5]) &&
         v[6] == '.' && util::strings::IsAsciiDigit(v[7]) && v != "HTTP/1.0" && v != "HTTP/1.1";
}

// The status that refuses a request whose Transfer-Encoding codings are
// `codings` (its fields' values joined by ","), or 0 when chunked is the one
// and final coding.
int CheckCodings(std::string_view codings) {
  bool chunked = false;
  bool other = false;
  while (!codings.empty()) {
    const size_t comma = codings.find(',');
    const std::string_view element = util::strings::Trim(codings.substr(0, comma), kBlankTab);
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    if (element.empty()) continue;
    if (chunked) return 400;  // chunked is not the final coding
    const std::string_view name =
        util::strings::Trim(element.substr(0, element.find(';')), kBlankTab);
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTchar)) return 400;
    if (util::strings::EqualsIgnoreCase(name, "chunked")) {
      if (name.size() != element.size()) return 400;  // chunked takes no parameters
      chunked = true;
    } else {
      other = true;
    }
  }
  if (!chunked) return 400;
  return other ? 501 : 0;
}

// The hex digits that write `size` without leading zeros.
size_t HexDigits(uint64_t size) {
  size_t digits = 1;
  while (size >>= 4) ++digits;
  return digits;
}

constexpr std::string_view kTransferEncodingWithContentLength =
    ": Transfer-Encoding with Content-Length";

}  // namespace

RequestCodec::RequestCodec(const RequestLimits& limits, RequestBudget& budget)
    : limits_(limits), budget_(budget) {
  header_limit(limits.max_head_bytes);
  body_limit(limits.max_body_bytes);
  // Each put stops after one element (the head, a chunk line, a piece of
  // body), so that the bytes of each are known.
  eager(false);
}

size_t RequestCodec::held() const {
  const uint64_t body = std::max<uint64_t>(request_.body.capacity(), head_done_ ? declared_ : 0);
  return stored_bytes_ + static_cast<size_t>(body);
}

error_code RequestCodec::Refuse(int status, std::string_view detail) {
  if (status_ == 0) {
    status_ = status;
    detail_ = detail;
  }
  return http::error::bad_value;  // stops the parser; status_ says why
}

void RequestCodec::RefuseParserError(error_code ec, std::string_view input) {
  if (ec == http::error::header_limit) {
    (void)Refuse(431);
  } else if (ec == http::error::body_limit) {
    (void)Refuse(413);
  } else if (ec == http::error::bad_version && HasUnsupportedVersion(input)) {
    (void)Refuse(505, ": unsupported protocol version");
  } else if (!is_header_done() &&
             ((ec == http::error::bad_transfer_encoding && content_length_) ||
              (ec == http::error::bad_content_length && has_transfer_encoding_))) {
    // The parser refuses the later of the two fields itself.
    (void)Refuse(400, kTransferEncodingWithContentLength);
  } else {
    (void)Refuse(400);
  }
}

RequestCodec::Step RequestCodec::Feed(std::string_view bytes) {
  Step step;
  if (verdict_ != kMore) {
    step.verdict = verdict_;
    step.status = status_;
    step.detail = detail_;
    return step;
  }
  const bool had_head = head_done_;
  // The head's lines are checked as they came before the parser reads them.
  if (!is_header_done()) (void)CheckFieldLines(bytes, head_scan_);
  size_t used = 0;
  size_t head_end = 0;  // where the head ended, when it did in these bytes
  while (status_ == 0 && !is_done() && used < bytes.size()) {
    const std::string_view rest = bytes.substr(used);
    // The parser, fed again after the start of a last chunk, asserts five
    // bytes at least; fewer cannot end the request anyway.
    if (awaiting_chunk_line_ && rest.size() < 5) break;
    const bool in_head = !is_header_done();
    chunk_line_ = false;
    error_code ec;
    size_t n = 0;
    put_begin_ = rest.data();
    put_end_ = rest.data() + rest.size();
    try {
      n = put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    } catch (const std::length_error&) {
      (void)Refuse(431);
      break;
    } catch (const std::exception&) {
      (void)Refuse(400);
      break;
    }
    used += n;
    if (in_head) head_bytes_ += n;
    if (in_head && head_done_) head_end = used;
    if (status_ != 0) break;  // refused by a check of ours
    awaiting_chunk_line_ = !in_head && ec == http::error::need_more;
    if (ec == http::error::need_more) {
      // What is left is the start of one element (the head, a chunk line, or
      // the last chunk and trailer); the rest of it is still to come.
      const size_t pending = bytes.size() - used;
      if ((in_head ? head_bytes_ : 0) + pending >= limits_.max_head_bytes) (void)Refuse(431);
      break;
    }
    if (ec) {
      RefuseParserError(ec, rest);
      break;
    }
    if (in_head && head_bytes_ > limits_.max_head_bytes) (void)Refuse(431);
    if (chunk_line_ && n > limits_.max_head_bytes) (void)Refuse(431);  // the last chunk and trailer
    if (n == 0) break;
  }
  if (!is_header_done()) Drop(head_scan_, used);
  if (status_ == 0 && !budget_.Hold(held())) (void)Refuse(503);
  if (status_ != 0) {
    verdict_ = kRefused;
  } else if (is_done()) {
    verdict_ = kComplete;
  }
  step.verdict = verdict_;
  step.used = used;
  step.status = status_;
  step.detail = detail_;
  if (verdict_ == kMore && !had_head && head_done_ && continue_asked_ && head_end == bytes.size()) {
    step.send_continue = true;
  }
  return step;
}

bool RequestCodec::CheckFieldLines(std::string_view input, LineScan& scan) {
  while (scan.line < input.size()) {
    const size_t end = input.find('\n', std::max(scan.seek, scan.line));
    if (end == std::string_view::npos) {
      scan.seek = input.size();
      break;
    }
    if (!scan.request_line) {
      // The line before its CRLF (or bare LF).
      std::string_view line = input.substr(scan.line, end - scan.line);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) break;  // the fields' end
      if (line[0] == ' ' || line[0] == '\t') {
        (void)Refuse(400, ": obsolete line folding");
        return false;
      }
      if (line.size() > limits_.max_field_line_bytes) {
        (void)Refuse(431, ": header field too large");
        return false;
      }
    }
    scan.line = scan.seek = end + 1;
    scan.request_line = false;
  }
  return true;
}

void RequestCodec::Drop(LineScan& scan, size_t n) {
  scan.line -= std::min(scan.line, n);
  scan.seek -= std::min(scan.seek, n);
}

bool RequestCodec::AcceptHead() {
  if (has_transfer_encoding_) {
    if (content_length_) {
      (void)Refuse(400, kTransferEncodingWithContentLength);
      return false;
    }
    if (const int status = CheckCodings(transfer_encoding_); status != 0 || !chunked()) {
      (void)Refuse(status == 501 ? 501 : 400,
                   status == 501 ? ": unsupported transfer coding" : ": invalid Transfer-Encoding");
      return false;
    }
  }
  if (expect_unknown_) {
    (void)Refuse(417);
    return false;
  }
  if (request_.version == 11 && hosts_ != 1) {
    (void)Refuse(400, hosts_ == 0 ? ": missing required Host header" : ": too many Host headers");
    return false;
  }
  // A Transfer-Encoding in HTTP/1.0 is framing that an older recipient may
  // have read otherwise: no request follows it on the connection.
  keep_alive_ =
      basic_parser<true>::keep_alive() && !(has_transfer_encoding_ && request_.version == 10);
  declared_ = content_length().value_or(0);
  head_done_ = true;
  return true;
}

void RequestCodec::on_request_impl(http::verb, boost::beast::string_view method_str,
                                   boost::beast::string_view target, int version, error_code& ec) {
  request_.method = std::string(method_str);
  request_.version = version;
  if (SetTarget(request_, target)) {
    ec = Refuse(400);
    return;
  }
  stored_bytes_ += request_.method.size() + request_.target.size() + request_.raw_path.size() +
                   request_.path.size() + request_.raw_query.size();
}

void RequestCodec::on_response_impl(int, boost::beast::string_view, int, error_code& ec) {
  ec = Refuse(400);  // never called: the parser reads requests
}

void RequestCodec::on_field_impl(http::field f, boost::beast::string_view name,
                                 boost::beast::string_view value, error_code& ec) {
  if (++fields_ > limits_.max_fields) {
    ec = Refuse(431, ": too many header fields");
    return;
  }
  stored_bytes_ += sizeof(Headers::Entry) + name.size() + value.size();
  if (is_header_done()) {  // a chunked body's trailer
    trailer_.Add(std::string(name), std::string(value));
    return;
  }
  switch (f) {
    case http::field::host:
      ++hosts_;
      break;
    case http::field::content_length:
      content_length_ = true;
      break;
    case http::field::transfer_encoding:
      has_transfer_encoding_ = true;
      transfer_encoding_.append(value).push_back(',');
      break;
    case http::field::expect:
      if (request_.version >= 11 && !value.empty()) {
        if (util::strings::EqualsIgnoreCase(value, "100-continue")) {
          continue_asked_ = true;
        } else {
          expect_unknown_ = true;
        }
      }
      break;
    default:
      break;
  }
  request_.header.Add(std::string(name), std::string(value));
}

void RequestCodec::on_header_impl(error_code& ec) {
  if (!AcceptHead()) ec = http::error::bad_value;
}

void RequestCodec::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                     error_code& ec) {
  if (!content_length) return;
  // The declared length is held from now on: the budget is asked first.
  if (!budget_.Hold(held())) {
    ec = Refuse(503);
    return;
  }
  request_.body.reserve(static_cast<size_t>(*content_length));
}

size_t RequestCodec::on_body_impl(boost::beast::string_view body, error_code&) {
  request_.body.append(body);
  return body.size();
}

void RequestCodec::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                                        error_code& ec) {
  chunk_line_ = true;
  // The put starts with the line (after the CRLF that ends the chunk before
  // it, if any); the extensions run from the size's digits to its CRLF.
  const char* const line = put_begin_ + (chunked_ ? 2 : 0);
  const char* const line_end = extensions.data() + extensions.size();
  chunked_ = true;
  if (static_cast<size_t>(line_end + 2 - put_begin_) > limits_.max_head_bytes) {
    ec = Refuse(431);
    return;
  }
  chunk_extra_ += static_cast<uint64_t>(line_end - line) - HexDigits(size);
  if (chunk_extra_ > limits_.max_head_bytes) {
    ec = Refuse(400, ": chunk extensions too large");
    return;
  }
  if (size == 0) {
    // The last chunk: the parser has its whole trailer, up to the empty line
    // that ends it, and parses its fields next.
    const char* const trailer = line_end + 2;
    LineScan scan;
    if (!CheckFieldLines(std::string_view(trailer, static_cast<size_t>(put_end_ - trailer)),
                         scan)) {
      ec = http::error::bad_value;
    }
  }
}

size_t RequestCodec::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                        error_code&) {
  request_.body.append(body);
  return body.size();
}

void RequestCodec::on_finish_impl(error_code&) {}

}  // namespace mallsvc::platform::httpd
