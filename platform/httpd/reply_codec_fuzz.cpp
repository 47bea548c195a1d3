// Fuzz target of the reply codec: the input describes a reply (its status,
// the request's version, close and HEAD, whether its body is sent whole or
// in parts, its fields and body parts); the codec encodes it, and a small
// strict reader of its own parses the bytes back. It checks that the reader
// finds the same status, the caller's fields (each CR or LF a space) in
// their order before the codec's own, and the body the codec took; that no
// field line is anything but a token, ": " and a value, so that no value
// starts a line; that the framing delimits the body exactly (nothing left
// over) and says whether the connection goes on as the codec does.
//
// Input, lines split at LF, "\r", "\n", "\0" and "\\" unescaped in fields and
// parts: the first line holds the status (its first digits) and flags: 'v'
// HTTP/1.0, 'c' the request closes, 'h' HEAD, 's' the body in parts (the
// first with the head), 'x' the server stops (the connection ends), 'n' no
// Date. Then "name:value" lines (one blank after the colon dropped) up to an
// empty line, then one body part a line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpd/reply_codec.h"

namespace {

using mallsvc::platform::httpd::Headers;
using mallsvc::platform::httpd::ReplyCodec;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += s[i];
    }
  }
  return out;
}

// The reply that the input describes.
struct Reply {
  int status = 200;
  int version = 11;
  bool keep_alive = true;
  bool head_request = false;
  bool in_parts = false;
  bool closing = false;
  bool dated = true;
  Headers header;
  std::vector<std::string> parts;
};

Reply Describe(std::string_view input) {
  Reply r;
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= input.size();) {
    const size_t end = std::min(input.find('\n', at), input.size());
    lines.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  const std::string_view control = lines[0];
  const size_t digits = control.find_first_of("0123456789");
  int status = 0;
  for (size_t i = digits; i != std::string_view::npos && i < control.size() && i < digits + 3 &&
                          control[i] >= '0' && control[i] <= '9';
       ++i) {
    status = status * 10 + (control[i] - '0');
  }
  r.status = status >= 200 && status <= 999 ? status : 200 + status % 800;
  r.version = control.find('v') != std::string_view::npos ? 10 : 11;
  r.keep_alive = control.find('c') == std::string_view::npos;
  r.head_request = control.find('h') != std::string_view::npos;
  r.in_parts = control.find('s') != std::string_view::npos;
  r.closing = control.find('x') != std::string_view::npos;
  r.dated = control.find('n') == std::string_view::npos;
  size_t i = 1;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const size_t colon = lines[i].find(':');
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : lines[i].substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    r.header.Add(Unescape(lines[i].substr(0, colon)), Unescape(value));
  }
  for (++i; i < lines.size(); ++i) r.parts.push_back(Unescape(lines[i]));
  return r;
}

// What the reader makes of a reply's bytes.
struct Parsed {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool complete = false;  // the body is all there
};

std::string_view Field(const Parsed& p, std::string_view name) {
  for (const auto& [n, v] : p.fields) {
    if (EqualsNoCase(n, name)) return v;
  }
  return {};
}

size_t CountField(const Parsed& p, std::string_view name) {
  size_t n = 0;
  for (const auto& f : p.fields) n += EqualsNoCase(f.first, name) ? 1 : 0;
  return n;
}

// Takes one line ending in CRLF from `bytes` at `at`; false when there is
// none. The line holds no CR or LF.
bool TakeLine(std::string_view bytes, size_t& at, std::string_view& line) {
  const size_t end = bytes.find("\r\n", at);
  if (end == std::string_view::npos) return false;
  line = bytes.substr(at, end - at);
  at = end + 2;
  Check(line.find_first_of("\r\n") == std::string_view::npos, "a bare CR or LF in a line");
  return true;
}

// Reads `bytes` as exactly one reply to a request that was HEAD or not.
Parsed Read(std::string_view bytes, bool head_request) {
  Parsed p;
  size_t at = 0;
  std::string_view line;
  Check(TakeLine(bytes, at, line), "no status line");
  Check(line.size() > 13 && line.starts_with("HTTP/1.1 ") && line[12] == ' ', "status line");
  for (size_t i = 9; i < 12; ++i) {
    Check(line[i] >= '0' && line[i] <= '9', "status digits");
    p.status = p.status * 10 + (line[i] - '0');
  }
  for (;;) {
    Check(TakeLine(bytes, at, line), "the head does not end");
    if (line.empty()) break;
    const size_t colon = line.find(':');
    Check(colon != std::string_view::npos, "a field line without a colon");
    Check(IsToken(line.substr(0, colon)), "a field name that is no token");
    Check(line.substr(colon + 1, 1) == " ", "no blank after the colon");
    p.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  const bool bodiless = head_request || p.status == 204 || p.status == 304;
  const std::string_view length = Field(p, "Content-Length");
  if (bodiless) {
    p.complete = true;
  } else if (!length.empty()) {
    Check(CountField(p, "Content-Length") == 1, "Content-Length twice");
    Check(Field(p, "Transfer-Encoding").empty(), "Content-Length and Transfer-Encoding");
    const size_t n = std::strtoull(std::string(length).c_str(), nullptr, 10);
    p.body = std::string(bytes.substr(at, n));
    at += p.body.size();
    p.complete = p.body.size() == n;
  } else if (!Field(p, "Transfer-Encoding").empty()) {
    Check(Field(p, "Transfer-Encoding") == "chunked", "a coding other than chunked");
    for (;;) {
      if (!TakeLine(bytes, at, line)) return p;  // not complete
      Check(!line.empty() && line.find_first_not_of("0123456789abcdef") == std::string_view::npos,
            "chunk size line");
      const size_t n = std::strtoull(std::string(line).c_str(), nullptr, 16);
      if (n == 0) {
        Check(TakeLine(bytes, at, line) && line.empty(), "the last chunk's end");
        break;
      }
      Check(bytes.size() - at >= n + 2 && bytes.substr(at + n, 2) == "\r\n", "chunk");
      p.body += bytes.substr(at, n);
      at += n + 2;
    }
    p.complete = true;
  } else {
    p.body = std::string(bytes.substr(at));  // up to the connection's end
    at = bytes.size();
    p.complete = true;
  }
  Check(at == bytes.size(), "bytes after the reply");
  return p;
}

bool IsCodecField(std::string_view name) {
  for (std::string_view own :
       {"Date", "Content-Type", "Content-Length", "Transfer-Encoding", "Connection"}) {
    if (EqualsNoCase(name, own)) return true;
  }
  return false;
}

std::string Flatten(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Reply r = Describe(std::string_view(reinterpret_cast<const char*>(data), size));
  ReplyCodec codec(r.version, r.keep_alive, r.head_request);
  if (r.closing) codec.CloseAfter();
  const std::string_view date = r.dated ? "Mon, 02 Jan 2006 15:04:05 GMT" : "";
  std::string bytes;
  std::string taken;  // the body bytes the codec took
  auto append = [&](const ReplyCodec::Bytes& b) {
    bytes += b.head;
    bytes += b.body;
    bytes += b.tail;
  };
  if (!r.in_parts) {
    std::string body;
    for (const std::string& part : r.parts) body += part;
    append(codec.Whole(r.status, r.header, date, body));
    taken = body;
  } else {
    const std::string first = r.parts.empty() ? std::string() : r.parts[0];
    append(codec.Begin(r.status, r.header, date, first));
    taken = first;  // all of it, unless the codec cut it (checked below)
    for (size_t i = 1; i < r.parts.size(); ++i) {
      ReplyCodec::Bytes part;
      if (codec.Part(r.parts[i], part)) {
        append(part);
        taken += r.parts[i];
      } else {
        Check(!ReplyCodec::BodyAllowed(r.status) || !r.header.Get("Content-Length").empty(),
              "a part refused without a declared length");
      }
    }
    bytes += codec.End();
  }

  const Parsed p = Read(bytes, r.head_request);
  Check(p.status == r.status, "status");
  const bool has_body = !r.head_request && ReplyCodec::BodyAllowed(r.status);
  if (has_body) {
    if (codec.cut()) {
      Check(taken.starts_with(p.body) && p.body.size() < taken.size(), "a cut first part");
    } else {
      Check(p.body == taken, "body");
    }
  } else {
    Check(p.body.empty(), "a body where none may be");
  }
  Check(p.complete == (!r.in_parts || codec.Complete()), "complete only as the codec says");

  // The caller's fields first, in order, then the codec's own.
  std::vector<std::pair<std::string, std::string>> given;
  for (const auto& [name, value] : r.header.entries()) {
    if (IsToken(name) && !EqualsNoCase(name, "Content-Length") &&
        !EqualsNoCase(name, "Transfer-Encoding") && !EqualsNoCase(name, "Connection")) {
      given.emplace_back(name, Flatten(value));
    }
  }
  Check(p.fields.size() >= given.size() && std::equal(given.begin(), given.end(), p.fields.begin()),
        "the caller's fields");
  for (size_t i = given.size(); i < p.fields.size(); ++i) {
    Check(IsCodecField(p.fields[i].first), "a field the caller did not give");
  }
  for (std::string_view own : {"Date", "Content-Type"}) {
    Check(CountField(p, own) <= std::max<size_t>(1, r.header.Values(own).size()), own.data());
  }
  Check(r.dated || r.header.Has("Date") || CountField(p, "Date") == 0, "a Date not asked for");
  Check(!r.dated || CountField(p, "Date") >= 1, "no Date");

  // The connection goes on only when everyone lets it, and says so.
  const bool caller_closes = EqualsNoCase(r.header.Get("Connection"), "close");
  if (!r.keep_alive || r.closing || caller_closes) Check(!codec.keep_alive(), "keeps alive");
  const std::string_view connection = Field(p, "Connection");
  if (r.version >= 11) {
    Check(connection == (codec.keep_alive() ? "" : "close"), "Connection in HTTP/1.1");
  } else {
    Check(connection == (codec.keep_alive() ? "keep-alive" : ""), "Connection in HTTP/1.0");
  }
  // A body up to the connection's end ends the connection.
  if (has_body && Field(p, "Content-Length").empty() && Field(p, "Transfer-Encoding").empty()) {
    Check(!codec.keep_alive(), "an undelimited body on a connection that goes on");
  }
  return 0;
}
