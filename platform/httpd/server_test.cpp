/*
 * Checks the HTTP server from the outside, over real loopback connections. The protocol tests
 * start a Running server with a handler, send raw request text through testenv::Client and read
 * the replies in order. A reply can be missing, so it is asserted before its fields are read. The
 * last tests build servers with Server::Create and call Listen, Serve, ListenAndServe and Shutdown
 * themselves, because there the order of those calls is what matters. Each test has its own
 * server, so a connection closed or a limit set in one does not affect another.
 */
#include "platform/httpd/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/httpd/server_testing.h"
#include "testing/gate.h"
#include "testing/http_client.h"
#include "testing/matchers.h"

namespace mallsvc::platform::httpd {
namespace {

using testenv::IsOk;
using namespace std::chrono_literals;
using testenv::HasErrorText;

// One connection carries four requests. Replies bear no request number, so each Read is matched to
// its request by order alone.
TEST(Server, KeepAliveAndPipelining) {
  Running s(Echo);
  testenv::Client c(s.addr());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send("POST /a%20b?x=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"));
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "body=abc");
  // The handler sees the path decoded and without its query: "/a%20b?x=1" arrives as "/a b".
  EXPECT_EQ(r1->Header("x-path"), "/a b");
  // Echo sets no length, so the server counts the body itself: "body=" is 5 bytes and "abc" is 3,
  // which makes 8.
  EXPECT_EQ(r1->Header("content-length"), "8");
  EXPECT_EQ(r1->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(r1->Header("date").empty());
  EXPECT_TRUE(r1->keep_alive);

  // Two requests in one segment, the second chunked.
  ASSERT_TRUE(c.Send(
      "GET /one HTTP/1.1\r\nHost: t\r\n\r\n"
      "PUT /two HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"));
  // Both requests may already be in the server's buffer, so it must keep the bytes left after the
  // first one and parse them as the next request.
  auto r2 = c.Read();
  auto r3 = c.Read();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->Header("x-path"), "/one");
  EXPECT_EQ(r3->Header("x-method"), "PUT");
  EXPECT_EQ(r3->body, "body=xyz");

  // "Connection: close" is honoured and said.
  ASSERT_TRUE(c.Send("GET /last HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  auto r4 = c.Read();
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->Header("connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
}

// Echo copies the decoded path into X-Path, so a line break in the path could otherwise end that
// header and begin a new one.
TEST(Server, HeaderValuesLoseLineBreaks) {
  Running s(Echo);
  testenv::Client c(s.addr());
  ASSERT_TRUE(c.Send("GET /a%0D%0ASet-Cookie:%20x%0Ay HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  // Each CR or LF becomes one space: "%0D%0A" gives the two after "/a", and "%0A" gives the one
  // between "x" and "y". The space after the colon is the request's own "%20".
  EXPECT_EQ(r->Header("x-path"), "/a  Set-Cookie: x y");
  EXPECT_EQ(r->Header("set-cookie"), "");
  EXPECT_EQ(r->body, "body=");
}

// HTTP/1.0 closes by default. The first request asks to stay open and the second, on the same
// connection, does not, so one client shows both outcomes.
TEST(Server, Http10KeepsAliveOnlyWhenAsked) {
  Running s(Echo);
  testenv::Client c(s.addr());
  ASSERT_TRUE(c.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("connection"), "keep-alive");
  ASSERT_TRUE(c.Send("GET /b HTTP/1.0\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("x-path"), "/b");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Server, ExpectContinue) {
  Running s(Echo);
  testenv::Client c(s.addr());
  // Only the head is sent here. The body waits for the interim reply, so a server that waited for
  // the body first would leave both sides stuck.
  ASSERT_TRUE(
      c.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("hello"));
  // The 100 reply does not end the exchange; the final status comes as a second reply, once the
  // five announced bytes are in.
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body=hello");

  // An expectation other than 100-continue gets 417. The announced body byte is never sent, so the
  // refusal must rest on the head alone.
  testenv::Client odd(s.addr());
  ASSERT_TRUE(
      odd.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nExpect: fancy\r\n\r\n"));
  auto refused = odd.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 417);
  EXPECT_TRUE(odd.PeerClosed());
}

TEST(Server, ProtocolErrorsAndLimits) {
  ServerConfig config;
  config.max_header_bytes = 2048;
  config.max_body_bytes = 100;
  Running s(Echo, config);
  struct Case {
    std::string request;
    int status;
  };
  // The first two rows pass the limits set above: a 4000-byte value against 2048, and a declared
  // length of 101 against 100 with no body sent. The rest are a missing Host, two Hosts, a bad
  // percent escape, a malformed request line and an unsupported version.
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n", 431},
      {"POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n", 413},
      {"GET /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\nHost: t\r\n\r\n", 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    // Every refusal closes its connection, so each row needs a new client.
    testenv::Client client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(client.PeerClosed());
  }
  // A body at the limit is fine.
  testenv::Client ok(s.addr());
  // The limit is inclusive: exactly 100 bytes pass where 101 were refused.
  ASSERT_TRUE(ok.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" +
                      std::string(100, 'b')));
  auto r = ok.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Fields of 64 KiB and more, in the head or in a chunked body's trailer, are
// refused at the default limits, and the server goes on serving.
TEST(Server, OversizedFieldsAreRefusedAndTheServerGoesOn) {
  Running s(Echo);
  // Used as a value it is 65534 characters; behind the "X" of the name row it makes a name of
  // 65535.
  const std::string k64(65534, 'a');
  // Stops after the last-chunk line, without the closing blank line, so that the trailer row can
  // append its field and then end the message.
  const std::string kChunkedHead =
      "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\n";
  struct Case {
    std::string name;
    std::string request;
  };
  const Case cases[] = {
      {"value", "GET /x HTTP/1.1\r\nHost: t\r\nX-Long: " + k64 + "\r\n\r\n"},
      {"name", "GET /x HTTP/1.1\r\nHost: t\r\nX" + k64 + ": v\r\n\r\n"},
      {"token",
       "GET /x HTTP/1.1\r\nHost: t\r\nUser-Token: " + std::string(1000000, 't') + "\r\n\r\n"},
      {"trailer", kChunkedHead + "X-Trailer: " + std::string(70000, 'r') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::Client client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(client.PeerClosed());
    // Uses a new connection, since the refused one is closed, and so shows that the refusal ended
    // that connection and not the server.
    auto next = testenv::Get(s.addr(), "/next");
    ASSERT_TRUE(next) << "the server must go on";
    EXPECT_EQ(next->status, 200);
  }
}

// A Transfer-Encoding whose final coding is not chunked is refused and the
// connection closed: the bytes after its head are never read as a request.
TEST(Server, UndecodedTransferEncodingsAreRefusedWithOneAnswer) {
  Running s(Echo);
  struct Case {
    std::string codings;
    int status;
  };
  // "xchunked" merely ends in the right letters, and "chunked, identity" has chunked in the wrong
  // place, so neither says where the body ends: 400. "gzip, chunked" is framed properly but names
  // a coding the server does not decode: 501.
  const Case cases[] = {{"xchunked", 400}, {"chunked, identity", 400}, {"gzip, chunked", 501}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    testenv::Client client(s.addr());
    // A complete second request follows the head. If the server went on reading after its refusal,
    // that request would get its own answer and the last check would fail.
    ASSERT_TRUE(client.Send("POST /go HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + c.codings +
                            "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_FALSE(client.Read()) << "a second answer";
  }
}

// A chunked body's trailer fields never reach the handler's header, and a
// Transfer-Encoding in HTTP/1.0 ends the connection after its reply.
TEST(Server, TrailersAreNoHeadersAndHttp10TransferEncodingCloses) {
  // The reply puts the User-Token header before the bar and the body after it, so "|ab" means that
  // the handler saw no such header.
  Running s([](const Context&, ResponseWriter& w, const Request& r) {
    (void)w.Write(std::string(r.header.Get("User-Token")) + "|" + r.body);
  });
  testenv::Client c(s.addr());
  ASSERT_TRUE(
      c.Send("POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
             "2\r\nab\r\n0\r\nUser-Token: trailer\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "|ab");
  EXPECT_TRUE(r->keep_alive);

  testenv::Client old(s.addr());
  // The body is still decoded, and the handler still answers. What changes is that the connection
  // ends, so the request sent right behind it gets no reply.
  ASSERT_TRUE(
      old.Send("POST /b HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\ncd\r\n0\r\n\r\nGET /next HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  r = old.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "|cd");
  EXPECT_EQ(r->Header("connection"), "") << "not kept alive, though asked";
  EXPECT_FALSE(old.Read()) << "no request after it is served";
}

// A head of 200,000 tiny fields is refused after the first hundred; the
// server goes on and holds none of it.
TEST(Server, HeadsOfManyFieldsAreRefused) {
  Running s(Echo);
  std::string head = "GET /x HTTP/1.1\r\nHost: t\r\n";
  // Each line is 5 bytes, so the fields come to 1,000,000 bytes in all.
  for (int i = 0; i < 200000; ++i) head += "a:b\r\n";
  head += "\r\n";
  testenv::Client c(s.addr());
  (void)c.Send(head);  // the server may close before it has all
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  // A head that is too large in bytes also gets 431, so the text is compared to show that the
  // count of fields was what refused it.
  EXPECT_EQ(r->body, "431 Request Header Fields Too Large: too many header fields");
  auto next = testenv::Get(s.addr(), "/next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  // The memory may be given back a moment after the reply is sent, so the figure is polled rather
  // than read once.
  EXPECT_TRUE(WaitFor([&] { return s.server().GetStats().request_memory == 0; }));
}

TEST(Server, FlushStreamsAndThrowClosesConnection) {
  // The path picks one of three replies: flushed with no declared length, flushed with one, and
  // flushed in full before the handler throws.
  Running s([](const Context&, ResponseWriter& w, const Request& r) {
    if (r.path == "/stream") {
      w.Header().Set("Content-Type", "text/plain");
      (void)w.Write("part1,");
      EXPECT_THAT(w.Flush(), IsOk());
      (void)w.Write("part2");
      return;
    }
    if (r.path == "/sized") {
      w.Header().Set("Content-Length", "4");
      (void)w.Write("ab");
      EXPECT_THAT(w.Flush(), IsOk());
      (void)w.Write("cd");
      return;
    }
    // "flushed before abort" is exactly 20 bytes, so the client has a whole reply before the
    // throw, and the closed connection is the only sign of it.
    w.Header().Set("Content-Length", "20");
    w.WriteHeader(500);
    (void)w.Write("flushed before abort");
    (void)w.Flush();
    throw Panic("boom");
  });
  testenv::Client c(s.addr());
  ASSERT_TRUE(
      c.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\nGET /sized HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  // The flush sends the head before the full length is known, so the reply has to be chunked.
  // "/sized" declares its 4 bytes and needs no chunks.
  EXPECT_EQ(r->Header("transfer-encoding"), "chunked");
  EXPECT_EQ(r->body, "part1,part2");
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcd");
  EXPECT_TRUE(r->keep_alive) << r->Header("connection");

  ASSERT_TRUE(c.Send("GET /panic HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r) << "the flushed reply must arrive";
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "flushed before abort");
  EXPECT_TRUE(c.PeerClosed());

  // The server goes on.
  auto again = testenv::Get(s.addr(), "/stream");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(Server, HeadAndBodylessStatuses) {
  Running s([](const Context&, ResponseWriter& w, const Request& r) {
    if (r.path == "/204") {
      w.WriteHeader(204);
      // A 204 reply has no body, so the write must report an error to the handler instead of
      // sending the byte.
      EXPECT_THAT(w.Write("x"),
                  HasErrorText("http: request method or response status code does not allow body"));
      return;
    }
    (void)w.Write("<html><body>hi</body></html>");
  });
  testenv::Client c(s.addr());
  ASSERT_TRUE(c.Send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The client has to be told that this answers a HEAD, or it would wait for the 28 bytes the
  // header announces.
  auto r = c.Read(/*head_request=*/true);
  ASSERT_TRUE(r);
  // The handler sets no type. The server finds HTML from the body's first bytes, though HEAD sends
  // none of them.
  EXPECT_EQ(r->Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->Header("content-length"), "28");
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(c.Send("GET /204 HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // An empty string here means that the header is absent.
  EXPECT_EQ(r->Header("content-length"), "");
}

TEST(Server, ListenFailures) {
  Running first(Echo);
  // The first server still holds this port, so the bind must fail and the error must name the full
  // address.
  auto second = Server::Create(first.addr(), Echo, Context::Background());
  Error err = second->ListenAndServe();
  EXPECT_EQ(err.Text(), "listen tcp " + first.addr() + ": bind: address already in use");

  auto bad = Server::Create("localhost", Echo, Context::Background());
  EXPECT_EQ(bad->ListenAndServe().Text(), "listen tcp: address localhost: missing port in address");

  // A shutdown that comes before serving makes serving end at once.
  auto early = Server::Create("127.0.0.1:0", Echo, Context::Background());
  EXPECT_THAT(early->Shutdown(std::chrono::steady_clock::now() + 1s), IsOk());
  EXPECT_THAT(early->ListenAndServe(), IsOk());
}

TEST(Server, ListenOpensTheListenerBeforeServing) {
  auto server = Server::Create("127.0.0.1:0", Echo, Context::Background());
  EXPECT_EQ(server->Serve().Text(), "http: Serve before a successful Listen");
  ASSERT_THAT(server->Listen(), IsOk());
  ASSERT_NE(server->ListenAddr(), "");
  // A connection made before serving starts is queued, then answered.
  testenv::Client early(server->ListenAddr());
  ASSERT_TRUE(early.connected());
  ASSERT_TRUE(early.Send("GET /early HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Starts as an error, so the later IsOk check passes only if Serve ran and stored its own
  // result.
  Error serve_err = Error::New("not run");
  std::thread serving([&] { serve_err = server->Serve(); });
  auto r = early.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(server->Shutdown(std::chrono::steady_clock::now() + 5s), IsOk());
  // The join must come before serve_err is read, since the serving thread writes it.
  serving.join();
  EXPECT_THAT(serve_err, IsOk());

  // A listener opened but never served is closed with the server.
  auto unserved = Server::Create("127.0.0.1:0", Echo, Context::Background());
  ASSERT_THAT(unserved->Listen(), IsOk());
  // Port 0 let the system choose, so the real address is copied before the server goes away.
  // Listening on it again succeeds only if the old listener was closed.
  std::string addr = unserved->ListenAddr();
  unserved.reset();
  auto again = Server::Create(addr, Echo, Context::Background());
  EXPECT_THAT(again->Listen(), IsOk());
}

// An address that does not split (util::SplitHostPort) is named with what is
// wrong with it; a listener takes an empty host as any address and an empty
// port as any port.
TEST(Server, ListenNamesAnAddressThatDoesNotSplit) {
  struct Case {
    std::string addr, err;
  };
  const Case cases[] = {
      {"host", "listen tcp: address host: missing port in address"},
      {"a:b:c", "listen tcp: address a:b:c: too many colons in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"[::1", "listen tcp: address [::1: missing ']' in address"},
      {"127.0.0.1:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto server = Server::Create(c.addr, Echo, Context::Background());
    EXPECT_EQ(server->Listen().Text(), c.err);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
