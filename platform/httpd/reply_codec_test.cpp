// The reply codec without sockets: the bytes of a reply for each kind of
// request and body, read back by an HTTP parser of their own.
#include "platform/httpd/reply_codec.h"

#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::platform::httpd {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kDate = "Mon, 02 Jan 2006 15:04:05 GMT";

// A reply read back: what a client's parser makes of the bytes.
struct ReadBack {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  size_t used = 0;  // bytes the reply took

  std::string Field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return "";
  }
  size_t Count(std::string_view name) const {
    size_t n = 0;
    for (const auto& f : fields) n += f.first == name ? 1 : 0;
    return n;
  }
};

// Parses one reply from `bytes`; `to_eof`: the bytes end where the
// connection closes. Fails the test when the parser refuses them.
std::optional<ReadBack> Read(std::string_view bytes, bool head_request, bool to_eof = false) {
  http::response_parser<http::string_body> p;
  p.skip(head_request);
  p.eager(true);
  p.body_limit(std::numeric_limits<uint64_t>::max());
  boost::beast::error_code ec;
  size_t used = p.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (!ec && !p.is_done() && to_eof) p.put_eof(ec);
  EXPECT_FALSE(ec) << ec.message() << " in:\n" << bytes;
  if (ec || !p.is_done()) return std::nullopt;
  ReadBack r;
  r.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) r.fields.emplace_back(f.name_string(), f.value());
  r.body = p.get().body();
  r.used = used;
  return r;
}

std::string Join(const ReplyCodec::Bytes& b) {
  return b.head + std::string(b.body) + std::string(b.tail);
}

// Every status kind, version, method, body form and end of the connection:
// the bytes read back give the status, the caller's field, the body (none
// for HEAD, 204 and 304), framing that delimits the body and a Connection
// field that says what the codec says.
TEST(ReplyCodec, EveryKindOfReplyReadsBack) {
  const std::string_view body = "{\"code\":0,\"data\":[1,2,3]}";
  enum Form { kWhole, kInParts };
  for (int status : {200, 204, 304, 404, 599}) {
    for (int version : {10, 11}) {
      for (bool head : {false, true}) {
        for (Form form : {kWhole, kInParts}) {
          for (bool close : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << status << " HTTP/1." << version % 10 << (head ? " HEAD" : " GET")
                         << (form == kWhole ? " whole" : " in parts")
                         << (close ? " closing" : " keep-alive"));
            Headers h;
            h.Set("X-Custom", "v");
            ReplyCodec codec(version, /*keep_alive=*/!close, head);
            std::string bytes;
            if (form == kWhole) {
              bytes = Join(codec.Whole(status, h, kDate, body));
            } else {
              bytes = Join(codec.Begin(status, h, kDate, body.substr(0, 5)));
              ReplyCodec::Bytes part;
              ASSERT_EQ(codec.Part(body.substr(5), part), ReplyCodec::BodyAllowed(status));
              bytes += Join(part);
              bytes += codec.End();
              EXPECT_TRUE(codec.Complete());
            }
            const bool bodiless = status == 204 || status == 304;
            const bool until_close = form == kInParts && version == 10 && !bodiless;
            EXPECT_EQ(codec.keep_alive(), !close && !until_close);

            std::optional<ReadBack> r = Read(bytes, head, until_close);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->used, bytes.size()) << "nothing after the reply";
            EXPECT_EQ(r->status, status);
            EXPECT_TRUE(bytes.starts_with("HTTP/1.1 " + std::to_string(status) + " "));
            EXPECT_EQ(r->Field("X-Custom"), "v");
            EXPECT_EQ(r->Field("Date"), kDate);
            EXPECT_EQ(r->body, head || bodiless ? "" : body);
            std::string length, coding;
            if (!bodiless && form == kWhole) length = std::to_string(body.size());
            if (!bodiless && form == kInParts && version == 11) coding = "chunked";
            EXPECT_EQ(r->Field("Content-Length"), length);
            EXPECT_EQ(r->Field("Transfer-Encoding"), coding);
            EXPECT_EQ(r->Field("Content-Type"),
                      form == kWhole && !bodiless ? "text/plain; charset=utf-8" : "");
            std::string connection;
            if (version == 11 && !codec.keep_alive()) connection = "close";
            if (version == 10 && codec.keep_alive()) connection = "keep-alive";
            EXPECT_EQ(r->Field("Connection"), connection);
          }
        }
      }
    }
  }
}

// The bytes themselves, for the forms the server sends most.
TEST(ReplyCodec, Bytes) {
  Headers json;
  json.Set("Content-Type", "application/json; charset=UTF-8");
  {
    ReplyCodec codec(11, true, false);
    EXPECT_EQ(Join(codec.Whole(200, json, kDate, "{}")),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
              "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\nContent-Length: 2\r\n\r\n{}");
  }
  {
    ReplyCodec codec(11, true, false);
    std::string bytes = Join(codec.Begin(299, {}, kDate, "part1,"));
    ReplyCodec::Bytes part;
    ASSERT_TRUE(codec.Part("part2", part));
    bytes += Join(part);
    bytes += codec.End();
    EXPECT_EQ(bytes,
              "HTTP/1.1 299 status code 299\r\nDate: Mon, 02 Jan 2006 15:04:05 GMT\r\n"
              "Transfer-Encoding: chunked\r\n\r\n6\r\npart1,\r\n5\r\npart2\r\n0\r\n\r\n");
  }
  {
    ReplyCodec codec(10, true, true);
    EXPECT_EQ(Join(codec.Whole(404, {}, kDate, "")),
              "HTTP/1.1 404 Not Found\r\nDate: Mon, 02 Jan 2006 15:04:05 GMT\r\n"
              "Connection: keep-alive\r\n\r\n");
  }
  EXPECT_EQ(ReplyCodec::Refusal(431, ": too many fields"),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 52\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large: too many fields");
  EXPECT_EQ(ReplyCodec::kContinue, "HTTP/1.1 100 Continue\r\n\r\n");
}

// A CR or LF in a field value is written as a space: the field stays one
// line where the caller put it, and nothing it holds becomes a field or the
// head's end. Names that are no tokens, and the framing fields, are not
// written; the caller's "Connection: close" ends the connection.
TEST(ReplyCodec, FieldsAreWrittenOnlyAsFields) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"a\r\nSet-Cookie: x", "a  Set-Cookie: x"},
      {"a\nb\rc", "a b c"},
      {"\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "    HTTP/1.1 200 OK    "},
      {"\r", " "},
      {"tab\tand\x01"
       "control",
       "tab\tand\x01"
       "control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.value)));
    Headers h;
    h.Add("X-Before", "1");
    h.Add("X-Value", c.value);
    h.Add("X-After", "2");
    ReplyCodec codec(11, true, false);
    const std::string bytes = Join(codec.Whole(200, h, kDate, "body"));
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
    EXPECT_NE(
        head.find("\r\nX-Before: 1\r\nX-Value: " + std::string(c.written) + "\r\nX-After: 2\r\n"),
        std::string::npos)
        << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "body");
    EXPECT_EQ(bytes.find("\r\nSet-Cookie"), std::string::npos);
  }

  Headers h;
  h.Add("Bad Name", "1");
  h.Add("", "2");
  h.Add("X{}", "3");
  h.Add("content-length", "99");
  h.Add("Transfer-Encoding", "gzip");
  h.Add("Connection", "close");
  h.Add("X-Ok", "4");
  ReplyCodec codec(11, true, false);
  const std::string bytes = Join(codec.Whole(200, h, kDate, "body"));
  EXPECT_EQ(bytes,
            "HTTP/1.1 200 OK\r\nX-Ok: 4\r\nDate: Mon, 02 Jan 2006 15:04:05 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\nbody");
  EXPECT_FALSE(codec.keep_alive());
}

// A body in parts with a declared Content-Length never goes beyond it: a
// later part that would is refused, a first part that would is cut there and
// the connection ends after the reply; one short of it is not complete.
TEST(ReplyCodec, ADeclaredLengthHoldsTheBody) {
  Headers h;
  h.Set("Content-Length", "4");
  {
    ReplyCodec codec(11, true, false);
    std::string bytes = Join(codec.Begin(200, h, kDate, "ab"));
    ReplyCodec::Bytes part;
    EXPECT_FALSE(codec.Part("cde", part));
    EXPECT_TRUE(part.head.empty() && part.body.empty());
    EXPECT_FALSE(codec.Complete());
    ASSERT_TRUE(codec.Part("cd", part));
    bytes += Join(part);
    EXPECT_TRUE(codec.Complete());
    EXPECT_TRUE(codec.keep_alive());
    EXPECT_EQ(codec.End(), "");
    std::optional<ReadBack> r = Read(bytes, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abcd");
  }
  {
    ReplyCodec codec(11, true, false);
    const std::string bytes = Join(codec.Begin(200, h, kDate, "abcdef"));
    EXPECT_TRUE(codec.cut());
    EXPECT_FALSE(codec.keep_alive());
    EXPECT_TRUE(codec.Complete());
    std::optional<ReadBack> r = Read(bytes, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->used, bytes.size());
    EXPECT_EQ(r->body, "abcd");
    EXPECT_EQ(r->Field("Connection"), "close");
  }
  {
    // A reply to HEAD sends no body: nothing is cut or refused.
    ReplyCodec codec(11, true, true);
    const std::string bytes = Join(codec.Begin(200, h, kDate, "abcdef"));
    ReplyCodec::Bytes part;
    EXPECT_TRUE(codec.Part("more", part));
    EXPECT_FALSE(codec.cut());
    EXPECT_TRUE(codec.keep_alive());
    EXPECT_TRUE(bytes.ends_with("Content-Length: 4\r\n\r\n")) << bytes;
  }
}

TEST(DetectContentType, Signatures) {
  EXPECT_EQ(DetectContentType("<html>\n<head>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("  <!DOCTYPE html>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("<?xml version"), "text/xml; charset=utf-8");
  EXPECT_EQ(DetectContentType("plain text\n"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string("\x00\x01", 2)), "application/octet-stream");
  EXPECT_EQ(DetectContentType("\x1f\x8b\x08rest"), "application/x-gzip");
}

}  // namespace
}  // namespace mallsvc::platform::httpd
