/*
 * Checks small helpers one by one: MD5, base64, IPv4 numbers, the splitting and judging of
 * addresses, random draws, and the detection of a TCP socket connected to itself. Most tests walk
 * a table of inputs with the wanted result or error text. The last two open real sockets, on ports
 * the kernel picks or a test helper provides.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "testing/matchers.h"
#include "testing/ports.h"
#include "util/base64.h"
#include "util/hash.h"
#include "util/net.h"
#include "util/random.h"

namespace mallsvc::util {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

TEST(GetMD5, LowerCaseHex) {
  EXPECT_EQ(GetMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The explicit length keeps the NUL byte in the input. An MD5 digest is 16 bytes, so its hex
  // form has 32 digits for any input.
  EXPECT_EQ(GetMD5(std::string("\0\xff", 2)).size(), 32u);
}

// The raw form leaves out the "=" padding, so the length alone tells how many bytes the last group
// holds: two characters give one byte, three give two.
TEST(Base64, RawForm) {
  EXPECT_EQ(RawBase64Encode(""), "");
  EXPECT_EQ(RawBase64Encode("a"), "YQ");
  EXPECT_EQ(RawBase64Encode("ab"), "YWI");
  EXPECT_EQ(RawBase64Encode("abc"), "YWJj");
  // These bytes give the values 63, 63 and 56. The slash for 63 shows the standard alphabet; the
  // URL-safe one has an underscore there.
  EXPECT_EQ(RawBase64Encode("\xff\xfe"), "//4");
  struct Case {
    std::string in;
    bool ok;
    std::string want;  // the bytes, or the error text
  };
  const Case cases[] = {
      {"YWI", true, "ab"},
      {"YWJ", true, "ab"},  // spare low bits need not be zero
      {"YQ", true, "a"},
      {"", true, ""},
      {"YW\r\nI\n", true, "ab"},
      {"YWJjYWJj", true, "abcabc"},
      {"YWI=", false, "illegal base64 data at input byte 3"},
      {"Y", false, "illegal base64 data at input byte 0"},
      {"YWJjY", false, "illegal base64 data at input byte 4"},
      {"YW!I", false, "illegal base64 data at input byte 2"},
      {"YW I", false, "illegal base64 data at input byte 2"},
      {"YWJjYWJjYW!j", false, "illegal base64 data at input byte 10"},
      {"YWJjYWJj\nYWJjYQ", true, "abcabcabca"},
      {"YWJjYWJjYWJjY", false, "illegal base64 data at input byte 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = RawBase64Decode(c.in);
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), c.want);
  }
  // Every byte value at every position of a group, both forms.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t n : {255u, 256u, 257u}) {
    const std::string data = bytes.substr(0, n) + bytes.substr(0, n % 3);
    EXPECT_EQ(*RawBase64Decode(RawBase64Encode(data)), data);
    EXPECT_EQ(*StdBase64Decode(StdBase64Encode(data)), data);
  }
}

TEST(Base64, PaddedForm) {
  EXPECT_EQ(StdBase64Encode("ab"), "YWI=");
  EXPECT_EQ(StdBase64Encode("a"), "YQ==");
  // A line break is skipped even between the two padding characters.
  for (auto [in, want] : {std::pair{"YWI=", "ab"}, {"YQ==", "a"}, {"YQ=\n=", "a"}, {"", ""}}) {
    SCOPED_TRACE(in);
    Result<std::string> got = StdBase64Decode(in);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, want);
  }
  // Missing padding is reported at the end of the input, 3 for both "YQ=" and "YWI". Anything
  // after complete padding is reported where it starts, 4, and padding that comes too early at the
  // first "=", 1.
  for (auto [in, at] :
       {std::pair{"YQ=", 3}, {"YWI", 3}, {"YQ==YQ==", 4}, {"Y===", 1}, {"YWI=x", 4}}) {
    SCOPED_TRACE(in);
    EXPECT_THAT(StdBase64Decode(in),
                HasErrorText("illegal base64 data at input byte " + std::to_string(at)));
  }
}

TEST(IP4ToLong, Cases) {
  struct Case {
    std::string in;
    uint32_t want;
    bool ok;
  };
  const Case cases[] = {
      {"1.2.3.4", 16909060, true},
      {"255.255.255.255", 4294967295u, true},
      {"0.0.0.0", 0, true},
      {"::ffff:1.2.3.4", 16909060, true},
      {"::FFFF:102:304", 16909060, true},
      {"1.02.3.4", 0, false},
      {"256.1.1.1", 0, false},
      {"1.2.3", 0, false},
      {"", 0, false},
      {"1.2.3.4.5", 0, false},
      {" 1.2.3.4", 0, false},
      {"::1", 0, false},
      {"1234.1.1.1", 0, false},
      {"a.b.c.d", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    IP4Result r = IP4ToLong(c.in);
    EXPECT_EQ(r.value, c.want);
    EXPECT_EQ(r.err.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.err, ErrNoIPv4());
    }
  }
}

// The split takes the parts apart and nothing more: an empty host (the
// listener's any address, the Redis client's 127.0.0.1), an empty port (the
// listener's any port) or one out of range are its callers' to refuse
// (HostProblem, PortProblem).
TEST(SplitHostPort, SplitsAtTheColonBeforeThePort) {
  const char* const kMissing = "missing port in address";
  const char* const kColons = "too many colons in address";
  // The host keeps the brackets of an IPv6 address and bare is the same without them. A null why
  // stands for a split that succeeds.
  struct Case {
    std::string addr;
    std::string host, bare, port;
    const char* why;
  };
  // Colons inside brackets do not count: "[::1]" lacks a port, while "::1:80" has too many colons.
  // A URL fails for its second colon, not for its scheme.
  const Case cases[] = {
      {":80", "", "", "80", nullptr},
      {"127.0.0.1:8080", "127.0.0.1", "127.0.0.1", "8080", nullptr},
      {"cache.example:6379", "cache.example", "cache.example", "6379", nullptr},
      {"[::1]:9", "[::1]", "::1", "9", nullptr},
      {"[fe80::1%eth0]:6379", "[fe80::1%eth0]", "fe80::1%eth0", "6379", nullptr},
      {"[]:80", "[]", "", "80", nullptr},
      {"host:", "host", "host", "", nullptr},
      {":", "", "", "", nullptr},
      {"127.0.0.1:99999", "127.0.0.1", "127.0.0.1", "99999", nullptr},
      {"127.0.0.1:+80", "127.0.0.1", "127.0.0.1", "+80", nullptr},
      {"user@cache:6379", "user@cache", "user@cache", "6379", nullptr},
      {"host", "", "", "", kMissing},
      {"", "", "", "", kMissing},
      {"[::1]", "", "", "", kMissing},
      {"[::1", "", "", "", "missing ']' in address"},
      {"a:b:c", "", "", "", kColons},
      {"::1:80", "", "", "", kColons},
      {"[::1]x:80", "", "", "", kColons},
      {"redis://cache:6379", "", "", "", kColons},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    HostPort parts;
    // EXPECT_STREQ accepts null pointers: two nulls are equal, and a null differs from any text,
    // the empty one included.
    EXPECT_STREQ(SplitHostPort(c.addr, parts), c.why);
    // The parts are compared only after a successful split; on a refusal the return value is all
    // that counts.
    if (c.why == nullptr) {
      EXPECT_EQ(parts.host, c.host);
      EXPECT_EQ(parts.BareHost(), c.bare);
      EXPECT_EQ(parts.port, c.port);
    }
  }
}

// A port is what a listener or a client would take as that port and no
// other: no sign, blank, 0 or number beyond 65535 (a listener takes "+80" as
// 80, 99999 as 34463, and 0 or none as any port).
TEST(PortProblem, TakesDigitsFrom1To65535AndServiceNamesWhereAsked) {
  const char* const kMissing = "missing port in address";
  const char* const kNoNumber = "the port is not a number from 1 to 65535";
  const char* const kNoPort = "the port is neither a number from 1 to 65535 nor a service name";
  // Each port is judged twice, since the same text can be fine as a service name and wrong as a
  // number.
  struct Case {
    std::string port;
    const char* want;        // with service names
    const char* want_plain;  // without
  };
  // Leading zeros are no obstacle, so the limit is on the value and not on the number of digits.
  // 4294967376 is 4294967296 + 80 and would pass as 80 if the sum were allowed to wrap at 32 bits.
  // The rows taken as names have at least one letter and otherwise only digits, "-" or "_": "x11"
  // passes, "-" and "http/1" do not.
  const Case cases[] = {
      {"1", nullptr, nullptr},
      {"80", nullptr, nullptr},
      {"65535", nullptr, nullptr},
      {"08080", nullptr, nullptr},  // decimal, as the listener reads it
      {"0000000000000000065535", nullptr, nullptr},
      {"http", nullptr, kNoNumber},
      {"http-alt", nullptr, kNoNumber},
      {"kerberos_master", nullptr, kNoNumber},
      {"x11", nullptr, kNoNumber},
      {"", kMissing, kMissing},
      {"0", kNoPort, kNoNumber},
      {"000", kNoPort, kNoNumber},
      {"65536", kNoPort, kNoNumber},
      {"99999", kNoPort, kNoNumber},
      {"100000", kNoPort, kNoNumber},
      {"4294967376", kNoPort, kNoNumber},  // 80 modulo 2^32
      {"-1", kNoPort, kNoNumber},
      {"+80", kNoPort, kNoNumber},
      {" 80", kNoPort, kNoNumber},
      {"80 ", kNoPort, kNoNumber},
      {"0x50", nullptr, kNoNumber},  // a name, which no service has: the listener fails
      {"-", kNoPort, kNoNumber},
      {"8o8o", nullptr, kNoNumber},
      {"http/1", kNoPort, kNoNumber},
      {"\xd9\xa1", kNoPort, kNoNumber},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.port));
    EXPECT_STREQ(PortProblem(c.port, true), c.want);
    EXPECT_STREQ(PortProblem(c.port, false), c.want_plain);
  }
}

TEST(HostProblem, TakesNamesIPv4AndBracketedIPv6Only) {
  // The empty host is accepted here, so a caller that needs one has to test for that itself.
  const std::string ok[] = {"",        "localhost", "cache.example",  "redis_1",         "my-host.",
                            "1.2.3.4", "[::1]",     "[fe80::1%eth0]", "[::ffff:1.2.3.4]"};
  for (const std::string& host : ok) {
    SCOPED_TRACE(host);
    EXPECT_EQ(HostProblem(host), nullptr);
  }
  // Some of these come out of SplitHostPort without complaint, such as a host with a user before
  // an "@", so a split that succeeds does not make a host usable. An IPv6 address needs its
  // brackets, brackets need an IPv6 address, and a zone after "%" must not be empty.
  const std::string refused[] = {"redis://cache.example",
                                 "redis:",
                                 "//cache.example",
                                 "user@cache.example",
                                 ":pw@cache.example",
                                 "cache.example/0",
                                 "::1",
                                 "[::1",
                                 "[]",
                                 "[cache.example]",
                                 "[::1]x",
                                 "[fe80::1%]",
                                 "[fe80::1%eth/0]",
                                 "cache example",
                                 "cache.example\n",
                                 "caf\xc3\xa9"};
  for (const std::string& host : refused) {
    SCOPED_TRACE(testing::PrintToString(host));
    EXPECT_STREQ(HostProblem(host),
                 "the host is neither a name, an IPv4 address nor an IPv6 one in brackets");
  }
}

TEST(GetRandomString, DrawsFromTheSet) {
  EXPECT_EQ(GetRandomString(0, "ab"), "");
  EXPECT_EQ(GetRandomString(10, "a"), "aaaaaaaaaa");
  // Even draws would miss a given one of three characters in 2000 tries with a chance of
  // (2/3)^2000, so the demand below that all three occur does not make the test flaky.
  std::string s = GetRandomString(2000, "xyz");
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(std::set<char>(s.begin(), s.end()), (std::set<char>{'x', 'y', 'z'}));
  // A multi-byte character gives its separate bytes.
  std::string t = GetRandomString(200, "天");
  // The character is three bytes in UTF-8 and each draw takes one of them, so the result need not
  // be valid UTF-8.
  for (char c : t) EXPECT_NE(std::string("天").find(c), std::string::npos);
  // An empty set is refused even for length 0, where nothing would be drawn.
  for (size_t n : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(n);
    EXPECT_THAT([n] { (void)GetRandomString(n, ""); },
                testenv::PanicsWith("GetRandomString: charSet shouldn't be empty"));
  }
}

TEST(RandomBelow, StaysInRange) {
  // With 1 the only value allowed is 0. The last two bounds, 2^63 and 2^64 - 1, do not fit in a
  // signed 64-bit integer.
  for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{1} << 63, ~uint64_t{0}}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(RandomBelow(n), n);
  }
}

// Neither end of a connection between two sockets, nor a socket that is not
// connected, is connected to itself.
TEST(ConnectedToItself, NotTwoSocketsNorAnUnconnectedOne) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port, which getsockname then writes back into sa for the
  // client to connect to.
  sockaddr_in sa = testenv::LoopbackAddr(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // This returns before accept is called, because the kernel completes the handshake for a
  // listening socket by itself; so one thread can play both sides.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  int unix_pair[2];
  // A connected pair that has no address and port to compare.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, unix_pair), 0);
  for (int fd : {listener, client, accepted, unconnected, unix_pair[0]}) {
    EXPECT_FALSE(ConnectedToItself(fd)) << fd;
  }
  for (int fd : {listener, client, accepted, unconnected, unix_pair[0], unix_pair[1]}) ::close(fd);
}

// A connect to a closed port that the kernel gives that very port as source
// is connected to itself; once reset on close it leaves nothing on the port.
TEST(ConnectedToItself, AConnectGivenItsOwnPort) {
  testenv::SelfConnectTarget target;
  // The callback makes one attempt with a fresh socket and returns whether it connected.
  const int met = target.Connects(1, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = testenv::LoopbackAddr(target.port());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    // Holds for both outcomes: a refused connect must give false, and one that succeeds must give
    // true.
    EXPECT_EQ(ConnectedToItself(fd), connected) << "nothing listens: only itself can answer";
    // Has to come before the close, which it changes: the connection is then reset instead of
    // lingering on the port, where it could disturb a later attempt.
    ResetOnClose(fd);
    ::close(fd);
    return connected;
  });
  // Makes sure that a connection to itself was really met. Refused connects alone would satisfy
  // the expectation inside the callback without ever asking for a true answer.
  EXPECT_EQ(met, 1);
}

}  // namespace
}  // namespace mallsvc::util
