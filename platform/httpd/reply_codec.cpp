#include "platform/httpd/reply_codec.h"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "util/strings/ascii.h"

namespace mallsvc::platform::httpd {
namespace {

using util::strings::EqualsIgnoreCase;

std::string_view ReasonPhrase(int status) {
  const std::string_view reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return reason == "<unknown-status>" ? std::string_view() : reason;
}

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsFramingField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
         EqualsIgnoreCase(name, "Transfer-Encoding");
}

// Appends "name: value\r\n", each CR or LF of the value written as a space.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  const size_t from = out.size();
  out += value;
  for (size_t i = value.find_first_of("\r\n"); i != std::string_view::npos;
       i = value.find_first_of("\r\n", i + 1)) {
    out[from + i] = ' ';
  }
  out += "\r\n";
}

// A chunk's size line.
void AppendChunkLine(std::string& out, size_t size) {
  fmt::format_to(std::back_inserter(out), "{:x}\r\n", size);
}

// A decimal Content-Length value, or nullopt.
std::optional<uint64_t> ParseLength(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

constexpr std::string_view kChunkEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

void ReplyCodec::Prepare(int status, const Headers& header) {
  body_allowed_ = BodyAllowed(status);
  if (EqualsIgnoreCase(header.Get("Connection"), "close")) keep_alive_ = false;
}

void ReplyCodec::EncodeHead(int status, const Headers& header, std::string_view date,
                            std::string_view typed, std::string_view length, std::string& head) {
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  const std::string_view reason = ReasonPhrase(status);
  if (reason.empty()) {
    head += "status code ";
    head += std::to_string(status);
  } else {
    head += reason;
  }
  head += "\r\n";

  for (const auto& [name, value] : header.entries()) {
    if (ValidFieldName(name) && !IsFramingField(name)) AppendField(head, name, value);
  }
  if (!date.empty() && !header.Has("Date")) AppendField(head, "Date", date);
  if (body_allowed_ && !typed.empty() && !header.Has("Content-Type")) {
    AppendField(head, "Content-Type", DetectContentType(typed));
  }
  if (!length.empty()) AppendField(head, "Content-Length", length);
  if (chunked_) AppendField(head, "Transfer-Encoding", "chunked");
  if (!keep_alive_) {
    if (version_ >= 11) AppendField(head, "Connection", "close");
  } else if (version_ < 11) {
    AppendField(head, "Connection", "keep-alive");
  }
  head += "\r\n";
}

ReplyCodec::Bytes ReplyCodec::Whole(int status, const Headers& header, std::string_view date,
                                    std::string_view body) {
  Prepare(status, header);
  std::string length;
  if (body_allowed_ && (!head_request_ || !body.empty())) length = std::to_string(body.size());
  Bytes out;
  EncodeHead(status, header, date, body, length, out.head);
  if (!head_request_ && body_allowed_) out.body = body;
  return out;
}

ReplyCodec::Bytes ReplyCodec::Begin(int status, const Headers& header, std::string_view date,
                                    std::string_view first) {
  Prepare(status, header);
  std::string_view length;
  if (body_allowed_) {
    const std::string_view given = header.Get("Content-Length");
    if ((declared_ = ParseLength(given))) {
      length = given;
      if (!head_request_ && first.size() > *declared_) {
        first = first.substr(0, *declared_);
        cut_ = true;
        keep_alive_ = false;  // the handler's bytes beyond it are not sent
      }
    } else if (version_ >= 11) {
      chunked_ = true;
    } else {
      keep_alive_ = false;  // the end of the body is the end of the connection
    }
  }
  Bytes out;
  EncodeHead(status, header, date, /*typed=*/{}, length, out.head);
  if (!head_request_ && body_allowed_ && !first.empty()) Frame(first, out);
  return out;
}

bool ReplyCodec::Part(std::string_view data, Bytes& out) {
  out = Bytes();
  if (!body_allowed_) return false;
  if (head_request_ || data.empty()) return true;
  if (declared_ && encoded_ + data.size() > *declared_) return false;
  Frame(data, out);
  return true;
}

void ReplyCodec::Frame(std::string_view data, Bytes& out) {
  encoded_ += data.size();
  out.body = data;
  if (chunked_) {
    AppendChunkLine(out.head, data.size());
    out.tail = kChunkEnd;
  }
}

std::string_view ReplyCodec::End() const {
  return chunked_ && !head_request_ ? kLastChunk : std::string_view();
}

bool ReplyCodec::Complete() const { return head_request_ || !declared_ || encoded_ == *declared_; }

std::string ReplyCodec::Refusal(int status, std::string_view detail) {
  std::string body = std::to_string(status);
  body += ' ';
  body += ReasonPhrase(status);
  body += detail;
  Headers header;
  header.Set("Content-Type", "text/plain; charset=utf-8");
  ReplyCodec codec(/*version=*/11, /*keep_alive=*/false, /*head_request=*/false);
  Bytes bytes = codec.Whole(status, header, /*date=*/{}, body);
  bytes.head += bytes.body;
  return std::move(bytes.head);
}

std::string DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  size_t ws = data.find_first_not_of("\t\n\x0c\r ");
  std::string_view trimmed = ws == std::string_view::npos ? std::string_view() : data.substr(ws);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (util::strings::StartsWithIgnoreCase(trimmed, tag) && trimmed.size() > tag.size() &&
        (trimmed[tag.size()] == ' ' || trimmed[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("\x1f\x8b\x08")) return "application/x-gzip";
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace mallsvc::platform::httpd
