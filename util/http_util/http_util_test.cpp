/*
 * Tests the HTTP client against a real listener on the loopback interface. EchoServer sends back
 * what it received, so a test reads the request as it went over the wire from the reply body, and
 * its connection count shows whether the client reused a connection. The failure test takes a port
 * from a server that has already stopped, so that connecting to it fails.
 */
#include "util/http_util/http_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_post.h"
#include "testing/matchers.h"

namespace mallsvc::util::http_util {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

// A one-thread HTTP/1.1 listener on a free loopback port. Each request is
// answered with its method, target and body echoed; "/moved" redirects to
// "/target"; connections are kept open between requests.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then
    // reports.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Listening starts before the constructor returns, so a client may connect at once, even if
    // the accept thread has not run yet.
    EXPECT_EQ(listen(fd_, 16), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    // Shutting the listener down wakes the blocked accept. Joining that thread first means no
    // connection or worker can be added during the steps that follow.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    {
      // The lock must be released before the joins below: each worker takes it to remove its
      // connection, and would otherwise wait forever.
      std::lock_guard<std::mutex> lock(mu_);
      for (int c : conns_) shutdown(c, SHUT_RDWR);  // still open: wake their readers
    }
    for (std::thread& t : workers_) t.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  // Accepts connections, each served on a thread of its own.
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Counted before any reply is sent, so a client that has its answer sees its own connection
      // in the count.
      ++connections_;
      std::lock_guard<std::mutex> lock(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] {
        // Lives as long as the connection, so bytes read beyond one request are kept for the next.
        std::string buf;
        while (HandleOne(c, buf)) {
        }
        std::lock_guard<std::mutex> lock(mu_);
        // Removed before the close and under the lock, so the destructor cannot shut down a
        // descriptor number that has since been reused.
        std::erase(conns_, c);
        close(c);
      });
    }
  }

  // Reads and answers one request; false when the connection is done.
  static bool HandleOne(int c, std::string& buf) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(c, buf)) return false;
    }
    std::string head = buf.substr(0, end);
    size_t length = 0;
    if (size_t p = head.find("Content-Length: "); p != std::string::npos) {
      // 16 is the length of "Content-Length: ". A request without that header is taken to have no
      // body.
      length = std::stoul(head.substr(p + 16));
    }
    // The 4 is the blank line's CR LF CR LF, which `end` points at.
    while (buf.size() < end + 4 + length) {
      if (!ReadMore(c, buf)) return false;
    }
    std::string body = buf.substr(end + 4, length);
    buf.erase(0, end + 4 + length);
    std::string request_line = head.substr(0, head.find("\r\n"));
    std::string method = request_line.substr(0, request_line.find(' '));
    // "POST /p HTTP/1.1" gives the method "POST", then "/p HTTP/1.1", which the next line cuts at
    // its space to "/p".
    std::string target = request_line.substr(method.size() + 1);
    target = target.substr(0, target.find(' '));
    std::string out;
    if (target == "/moved") {
      out = "HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Length: 0\r\n\r\n";
    } else {
      std::string agent = head.find("X-Test: yes") != std::string::npos ? "yes" : "no";
      std::string reply = method + " " + target + " " + body;
      out = "HTTP/1.1 " + std::string(target == "/missing" ? "404 Not Found" : "200 OK") +
            "\r\nContent-Length: " + std::to_string(reply.size()) + "\r\nX-Saw-Test: " + agent +
            "\r\n\r\n" + reply;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test process.
    return send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }

  static bool ReadMore(int c, std::string& buf) {
    char tmp[4096];
    ssize_t n = recv(c, tmp, sizeof(tmp), 0);
    // Zero means the client closed, or the destructor shut the socket down; errors end the
    // connection the same way.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Guards `conns_`, and `workers_` while the accept thread runs.
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

HttpRequest Req(std::string method, std::string url, Headers headers = {}, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(HttpClient, GetPostAndReuse) {
  EchoServer server;
  const HttpClient& client = SharedHTTPClient();

  Result<HttpResponse> get = client.Do(Req("GET", server.Url("/a?b=1"), {{"X-Test", "yes"}}));
  ASSERT_THAT(get, IsOk());
  EXPECT_EQ(get->status, 200);
  // The trailing space is the echo's separator before an empty body.
  EXPECT_EQ(get->body, "GET /a?b=1 ");
  // Asked for in lower case although the server sends "X-Saw-Test", to show that case is ignored.
  EXPECT_EQ(get->Header("x-saw-test"), "yes");

  Result<HttpResponse> post = client.Do(Req("POST", server.Url("/p"), {}, "k=v&x=1"));
  ASSERT_THAT(post, IsOk());
  EXPECT_EQ(post->body, "POST /p k=v&x=1");
  EXPECT_EQ(post->Header("X-Saw-Test"), "no");
  EXPECT_EQ(server.connections(), 1);  // the idle connection was reused

  Result<HttpResponse> missing = client.Do(Req("GET", server.Url("/missing")));
  ASSERT_THAT(missing, IsOk());
  EXPECT_EQ(missing->status, 404);

  Result<HttpResponse> moved = client.Do(Req("GET", server.Url("/moved")));
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->status, 200);
  // The body comes from the second exchange, so it names the redirect's target.
  EXPECT_EQ(moved->body, "GET /target ");
}

struct Refund {
  int64_t uid = 0;
  std::string order_id;
  static constexpr std::tuple kSchema{platform::FormField("uid", &Refund::uid),
                                      platform::FormField("orderId", &Refund::order_id)};
};

TEST(HttpClient, PostsRecordsAsForms) {
  EchoServer server;
  Result<HttpResponse> r =
      platform::PostForm(SharedHTTPClient(), server.Url("/refund"), Refund{7, "a&b"});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->status, 200);
  // The ampersand inside the value arrives as %26, so it cannot be read as a field separator. The
  // fields arrive with orderId first, although the schema lists uid first.
  EXPECT_EQ(r->body, "POST /refund orderId=a%26b&uid=7");
}

TEST(HttpClient, FailuresAreErrors) {
  int port;
  {
    EchoServer closed;
    port = std::stoi(closed.Url("").substr(17));
  }
  const HttpClient& client = SharedHTTPClient();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Only the prefix is compared, because the reason after it is libcurl's own wording.
  EXPECT_THAT(client.Do(Req("GET", url)), HasErrorText(StartsWith("GET " + url + ": ")));

  EXPECT_THAT(
      client.Do(Req("GET", "ftp://127.0.0.1/x")),
      HasErrorText("GET ftp://127.0.0.1/x: Protocol \"ftp\" not supported or disabled in libcurl"));
  EXPECT_THAT(client.Do(Req("GET", "not a url")),
              HasErrorText("GET not a url: URL using bad/illegal format or missing URL"));
  // The closed port plays no part: the header is refused before connecting. The message carries
  // the header's name without its value.
  EXPECT_THAT(client.Do(Req("GET", url, {{"X-Bad", "a\r\nInjected: 1"}})),
              HasErrorText("GET " + url + ": invalid header X-Bad"));
}

}  // namespace
}  // namespace mallsvc::util::http_util
