// The request codec without sockets: what bytes make, fed whole and in
// pieces.
#include "platform/httpd/request_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::platform::httpd {
namespace {

// The server's limits (ServerConfig's defaults).
constexpr RequestLimits kServerLimits{.max_head_bytes = 1 << 20,
                                      .max_field_line_bytes = 16 << 10,
                                      .max_fields = 100,
                                      .max_body_bytes = 32 << 20};
// Small enough for a case to reach a limit with a few dozen bytes. The Host field that Get() and
// Chunked() add counts as one of the six fields, so five more are accepted and a sixth is refused.
constexpr RequestLimits kSmallLimits{
    .max_head_bytes = 256, .max_field_line_bytes = 64, .max_fields = 6, .max_body_bytes = 16};

// Stands in for the server's shared memory budget: grants totals up to a fixed limit and remembers
// the largest one granted. The default limit refuses nothing, so a test that passes none sees just
// the codec's own limits.
class Budget final : public RequestBudget {
 public:
  explicit Budget(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}
  // `bytes` is the whole amount the request now holds, not an addition to the last call, so it
  // replaces held_ instead of being added to it. Holding 3000 and then 3500 under a limit of 4000
  // succeeds both times.
  bool Hold(size_t bytes) override {
    // A refusal returns before the fields change, so most_ records granted totals and leaves out
    // refused ones.
    if (bytes > limit_) return false;
    held_ = bytes;
    most_ = std::max(most_, bytes);
    return true;
  }
  size_t most() const { return most_; }

 private:
  size_t limit_;
  size_t held_ = 0;
  size_t most_ = 0;
};

// Outcome of feeding one input. The bytes left over and the peak of waiting bytes are kept beside
// the last step, because the codec reports what it took but leaves the caller to store the
// remainder.
struct Fed {
  RequestCodec::Step last;
  std::string rest;         // bytes fed and not taken
  size_t most_pending = 0;  // of those, while the codec wanted more
};

// Feeds `input` to `codec` in pieces of `piece` bytes (0: whole), keeping
// what it does not take, until it has a verdict or the input ends.
Fed FeedInPieces(RequestCodec& codec, std::string_view input, size_t piece = 0) {
  Fed fed;
  // A piece of 0 becomes the whole input, so the loop below runs once. An empty input runs it zero
  // times and returns a default Step.
  if (piece == 0) piece = std::max<size_t>(input.size(), 1);
  for (size_t at = 0; at < input.size(); at += piece) {
    // substr() cuts the last piece short when fewer than `piece` bytes remain.
    fed.rest.append(input.substr(at, piece));
    // The codec gets everything it has not taken yet, the older bytes first, and not just the new
    // piece. A line split across pieces is therefore offered again from its start until the codec
    // takes it.
    fed.last = codec.Feed(fed.rest);
    // `used` counts from the front of what was fed. The taken bytes go before the verdict is
    // looked at, so after a complete request `rest` holds just the bytes beyond it.
    fed.rest.erase(0, fed.last.used);
    if (fed.last.verdict != RequestCodec::kMore) break;
    // Measured after the taken bytes are gone and only on kMore, since bytes left after a final
    // verdict do not wait for another feed.
    fed.most_pending = std::max(fed.most_pending, fed.rest.size());
  }
  return fed;
}

// `fields` holds whole lines, each with its own CRLF; the CRLF added last is the blank line that
// ends the head. The Host field makes the request valid, so a refusal comes from what the case
// adds.
std::string Get(std::string_view fields) {
  return "GET /x HTTP/1.1\r\nHost: t\r\n" + std::string(fields) + "\r\n";
}

// Adds no framing of its own: `fields` must declare the body, and `chunks` follows the blank line
// byte for byte. That is why cases with Content-Length or a plain body use it too.
std::string Chunked(std::string_view fields, std::string_view chunks) {
  return "POST /x HTTP/1.1\r\nHost: t\r\n" + std::string(fields) + "\r\n" + std::string(chunks);
}

// Ends in a blank and has no CRLF, so the caller appends the codings and the line end.
constexpr std::string_view kTe = "Transfer-Encoding: ";

// `count` chunks of one byte, each with an extension of `extension` bytes
// (";" and a name), and the last chunk.
std::string ChunksWithExtensions(int count, size_t extension) {
  // `extension` includes the semicolon and must be at least 1; with 0 the subtraction below would
  // wrap round to a huge length. With 2 and 128, each chunk line is "1;" and 127 letters, so the
  // two lines carry 256 bytes beyond their sizes.
  std::string chunks;
  for (int i = 0; i < count; ++i) chunks += "1;" + std::string(extension - 1, 'e') + "\r\nb\r\n";
  return chunks + "0\r\n\r\n";
}

// Runs a table of whole requests, each at several piece sizes, and expects the same verdict and
// status however the bytes arrive. Pairs of cases one byte or one field apart pin down where a
// limit lies.
TEST(RequestCodec, ProtocolErrors) {
  const std::string k64(65534, 'a');
  std::string tiny_fields;
  // 200,000 lines of 5 bytes make 1,000,000 bytes, which is below the server's head limit of
  // 1,048,576. The case therefore tests the limit of 100 fields and not the size of the head.
  for (int i = 0; i < 200000; ++i) tiny_fields += "a:b\r\n";
  struct Case {
    std::string name;
    std::string input;
    int status;  // 0: a complete request
    // A case that names no limits runs with the server's.
    RequestLimits limits = kServerLimits;
  };
  // The lengths are worked out to the byte. "X: " takes 3 bytes, so a value of 16,381 makes a line
  // of exactly 16,384; CRLF is not counted. In the head-limit case each line has 63 bytes, under
  // the line limit of 64, so only the total is too big. In the case of the last chunk's zeros, 128
  // extension bytes, 3 surplus zeros and 126 more extension bytes make 257, one over 256.
  const Case cases[] = {
      // Field limits.
      {"65,534-byte value", Get("X-Long: " + k64 + "\r\n"), 431},
      {"65,534-byte name", Get("X" + k64 + ": v\r\n"), 431},
      {"1 MB token", Get("User-Token: " + std::string(1000000, 't') + "\r\n"), 431},
      {"70,000-byte trailer field",
       Chunked("Transfer-Encoding: chunked\r\n",
               "1\r\nb\r\n0\r\nX-T: " + std::string(70000, 'r') + "\r\n\r\n"),
       431},
      {"200,000 tiny fields", Get(tiny_fields), 431},
      {"field line at the limit", Get("X: " + std::string(16384 - 3, 'v') + "\r\n"), 0},
      {"field line over the limit", Get("X: " + std::string(16384 - 2, 'v') + "\r\n"), 431},
      // A field line counts as it came, blanks and all.
      {"100,000 bytes of blanks before a value", Get("X:" + std::string(100000, ' ') + "v\r\n"),
       431},
      {"blanks to the limit", Get("X:" + std::string(16384 - 3, ' ') + "v\r\n"), 0},
      {"blanks over the limit", Get("X:\t" + std::string(16384 - 3, ' ') + "v\r\n"), 431},
      {"blanks after the value over the limit", Get("X: v" + std::string(16384, '\t') + "\r\n"),
       431},
      {"no blank, a value to the limit", Get("X:" + std::string(16384 - 2, 'v') + "\r\n"), 0},
      {"trailer field of blanks",
       Chunked("Transfer-Encoding: chunked\r\n",
               "1\r\nb\r\n0\r\nX-T:" + std::string(20000, ' ') + "t\r\n\r\n"),
       431},
      {"fields at the limit", Get("a:1\r\nb:2\r\nc:3\r\nd:4\r\ne:5\r\n"), 0, kSmallLimits},
      {"fields over the limit", Get("a:1\r\nb:2\r\nc:3\r\nd:4\r\ne:5\r\nf:6\r\n"), 431,
       kSmallLimits},
      {"trailer fields count", Chunked("Transfer-Encoding: chunked\r\n", "0\r\nt:1\r\nu:2\r\n\r\n"),
       431, RequestLimits{256, 64, 3, 16}},
      {"head over the limit",
       Get("X: " + std::string(60, 'v') + "\r\nY: " + std::string(60, 'v') +
           "\r\nZ: " + std::string(60, 'v') + "\r\nW: " + std::string(60, 'v') + "\r\n"),
       431, kSmallLimits},
      {"chunk line over the head limit",
       Chunked("Transfer-Encoding: chunked\r\n",
               "1;" + std::string(300, 'e') + "\r\nb\r\n0\r\n\r\n"),
       431, kSmallLimits},
      {"trailer over the head limit",
       Chunked("Transfer-Encoding: chunked\r\n",
               "0\r\nA: " + std::string(60, 't') + "\r\nB: " + std::string(60, 't') + "\r\nC: " +
                   std::string(60, 't') + "\r\nD: " + std::string(60, 't') + "\r\n\r\n"),
       431, RequestLimits{256, 64, 100, 16}},
      // What chunk lines hold beyond their sizes is held to the head's limit
      // in all.
      {"2,000 chunks with 1,000-byte extensions",
       Chunked("Transfer-Encoding: chunked\r\n", ChunksWithExtensions(2000, 1000)), 400},
      {"chunk extensions to the limit",
       Chunked("Transfer-Encoding: chunked\r\n", ChunksWithExtensions(2, 128)), 0, kSmallLimits},
      {"chunk extensions over the limit",
       Chunked("Transfer-Encoding: chunked\r\n", ChunksWithExtensions(3, 86)), 400, kSmallLimits},
      {"leading zeros over the limit",
       Chunked("Transfer-Encoding: chunked\r\n", std::string(130, '0') + "1\r\nb\r\n" +
                                                     std::string(130, '0') + "1\r\nb\r\n0\r\n\r\n"),
       400, kSmallLimits},
      {"last chunk's zeros and extension over the limit",
       Chunked("Transfer-Encoding: chunked\r\n", "1;" + std::string(127, 'e') + "\r\nb\r\n0000;" +
                                                     std::string(125, 'e') + "\r\n\r\n"),
       400, kSmallLimits},
      {"body over the limit", Chunked("Content-Length: 17\r\n", std::string(17, 'b')), 413,
       kSmallLimits},
      {"chunked body over the limit",
       Chunked("Transfer-Encoding: chunked\r\n", "9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n"),
       413, kSmallLimits},
      // Framing.
      {"chunked", Chunked("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), 0},
      {"xchunked", Chunked("Transfer-Encoding: xchunked\r\n", "GET /m HTTP/1.1\r\n\r\n"), 400},
      {"chunked, identity", Chunked("Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"), 400},
      {"gzip alone", Chunked("Transfer-Encoding: gzip\r\n", ""), 400},
      {"gzip, chunked", Chunked("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501},
      {"gzip then chunked fields",
       Chunked("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 501},
      {"chunked twice", Chunked("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 400},
      {"chunked fields twice",
       Chunked("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400},
      {"chunked with a parameter", Chunked("Transfer-Encoding: chunked;x=1\r\n", "0\r\n\r\n"), 400},
      {"empty coding list", Chunked("Transfer-Encoding: ,\r\n", "0\r\n\r\n"), 400},
      {"chunked then Content-Length",
       Chunked("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "0\r\n\r\n"), 400},
      {"Content-Length then chunked",
       Chunked("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400},
      {"gzip then Content-Length",
       Chunked("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc"), 400},
      {"Content-Length in the trailer",
       Chunked("Transfer-Encoding: chunked\r\n", "0\r\nContent-Length: 3\r\n\r\n"), 400},
      {"Content-Lengths that differ", Chunked("Content-Length: 1\r\nContent-Length: 2\r\n", "ab"),
       400},
      // No line is joined to the one before it.
      {"obs-fold", Get("X: one\r\n two\r\n"), 400},
      {"obs-fold after an empty value", Get("X:\r\n\ttwo\r\n"), 400},
      {"obs-fold longer than a joined value may be",
       Get("X: a\r\n " + std::string(5000, 'b') + "\r\n"), 400},
      {"obs-fold of Content-Length", Chunked("Content-Length:\r\n 3\r\n", "abc"), 400},
      {"obs-fold of Transfer-Encoding",
       Chunked("Transfer-Encoding: gzip,\r\n chunked\r\n", "0\r\n\r\n"), 400},
      {"obs-fold in the trailer",
       Chunked("Transfer-Encoding: chunked\r\n", "1\r\nb\r\n0\r\nT: one\r\n two\r\n\r\n"), 400},
      // The head.
      {"Expect unknown, body with the head", Chunked("Content-Length: 1\r\nExpect: bogus\r\n", "b"),
       417},
      {"Expect unknown, no body", Get("Expect: bogus\r\n"), 417},
      {"Expect ignored in HTTP/1.0", "GET /x HTTP/1.0\r\nExpect: bogus\r\n\r\n", 0},
      {"no Host", "GET /x HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", Get("Host: u\r\n"), 400},
      {"no Host in HTTP/1.0", "GET /x HTTP/1.0\r\n\r\n", 0},
      {"bad escape in the target", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"HTTP/2.0", "GET /x HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"bare LF after the version, more after it", "GET /x HTTP/1.1\nGET /y HTTP/1.1\r\n\r\n", 400},
      // The version is refused as soon as it is read, whatever follows it.
      {"bare LF after HTTP/2.0", "GET /x HTTP/2.0\nHost: t\r\n\r\n", 505},
      {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"space before a colon", Get("X : 1\r\n"), 400},
  };
  for (const Case& c : cases) {
    // 0 feeds the input whole; 1 and 7 cut through lines and CRLF pairs; 4096 cuts only the longer
    // inputs. Inputs over 20,000 bytes skip the byte-by-byte run, because feeding the waiting
    // bytes again for each new one grows costly. The cases around the 16,384-byte line limit still
    // get it.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
      // Byte by byte only where it stays quick.
      if (piece == 1 && c.input.size() > 20000) continue;
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      Budget budget;
      // Each run needs a new codec, since one that has refused stays refused. The budget is
      // declared first and so outlives it.
      RequestCodec codec(c.limits, budget);
      Fed fed = FeedInPieces(codec, c.input, piece);
      if (c.status == 0) {
        EXPECT_EQ(fed.last.verdict, RequestCodec::kComplete) << fed.last.status;
        // Fed whole, this proves that the request took its input to the last byte. Fed in pieces,
        // it covers the bytes fed up to the verdict, because feeding stops there.
        EXPECT_EQ(fed.rest, "");
      } else {
        EXPECT_EQ(fed.last.verdict, RequestCodec::kRefused);
        EXPECT_EQ(fed.last.status, c.status) << fed.last.detail;
      }
      // What the caller keeps for the codec stays within the head's limit.
      EXPECT_LT(fed.most_pending, size_t{c.limits.max_head_bytes});
    }
  }
}

// Checks the text that goes with a status, and that a refusal is final. Each input is fed whole
// with the server's limits, as the splits are covered above.
TEST(RequestCodec, RefusalsSayWhy) {
  struct Case {
    std::string input;
    int status;
    // Begins with a colon because ReplyProtocolError appends it directly to the status and reason,
    // giving for example "400 Bad Request: missing required Host header". An empty detail leaves
    // the plain status and reason.
    std::string_view detail;
  };
  // Transfer-Encoding together with Content-Length gets the same answer in either order, even when
  // the length is 0 and when the coding is gzip. The conflict thus has to win over any complaint
  // about the coding itself.
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\n\r\n", 400, ": missing required Host header"},
      {Get("Host: u\r\n"), 400, ": too many Host headers"},
      {"GET /x HTTP/1.2\r\nHost: t\r\n\r\n", 505, ": unsupported protocol version"},
      {Get(std::string(kTe) + "xchunked\r\n"), 400, ": invalid Transfer-Encoding"},
      {Get(std::string(kTe) + "gzip, chunked\r\n"), 501, ": unsupported transfer coding"},
      {Get(std::string(kTe) + "chunked\r\nContent-Length: 0\r\n"), 400,
       ": Transfer-Encoding with Content-Length"},
      {Get(std::string(kTe) + "gzip\r\nContent-Length: 0\r\n"), 400,
       ": Transfer-Encoding with Content-Length"},
      {Get("Content-Length: 0\r\n" + std::string(kTe) + "chunked\r\n"), 400,
       ": Transfer-Encoding with Content-Length"},
      {Get("Content-Length: 0\r\n" + std::string(kTe) + "gzip\r\n"), 400,
       ": Transfer-Encoding with Content-Length"},
      {Get(std::string(kTe) + "chunked\r\n" + std::string(kTe) + "chunked\r\n"), 400, ""},
      {Get("X: " + std::string(20000, 'v') + "\r\n"), 431, ": header field too large"},
      {Get("X:" + std::string(20000, ' ') + "v\r\n"), 431, ": header field too large"},
      {Get("X: one\r\n two\r\n"), 400, ": obsolete line folding"},
      {Chunked(std::string(kTe) + "chunked\r\n", ChunksWithExtensions(2000, 1000)), 400,
       ": chunk extensions too large"},
  };
  for (const Case& c : cases) {
    // Some inputs run to megabytes, so the trace shows just their first 60 bytes.
    SCOPED_TRACE(c.input.substr(0, 60));
    Budget budget;
    RequestCodec codec(kServerLimits, budget);
    RequestCodec::Step step = codec.Feed(c.input);
    EXPECT_EQ(step.verdict, RequestCodec::kRefused);
    EXPECT_EQ(step.status, c.status);
    EXPECT_EQ(step.detail, c.detail);
    // A refused codec takes nothing more and says the same.
    RequestCodec::Step again = codec.Feed("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(again.verdict, RequestCodec::kRefused);
    // Nothing is taken, so a caller that loops until its buffer is empty must stop on kRefused.
    EXPECT_EQ(again.used, 0u);
    // The second request lacks a Host and would earn a 400 by itself, so it is the 431, 501 and
    // 505 cases that show the first status being kept.
    EXPECT_EQ(again.status, c.status);
  }
}

// Feeds one request with the start of another behind it, and checks each part of the result that
// later code reads.
TEST(RequestCodec, BuildsTheRequest) {
  Budget budget;
  RequestCodec codec(kServerLimits, budget);
  const std::string input =
      "POST /a%20b?x=1 HTTP/1.1\r\nHost: t\r\nX-Blanks: \t one two \t\r\n"
      "Content-Length: 3\r\n\r\nabcGET /next HTTP/1.1\r\n";
  RequestCodec::Step step = codec.Feed(input);
  ASSERT_EQ(step.verdict, RequestCodec::kComplete);
  // Content-Length ends the body after "abc". `used` stops there, so the caller still has the
  // following bytes for the next codec.
  EXPECT_EQ(input.substr(step.used), "GET /next HTTP/1.1\r\n") << "the next request is left";
  // A reference into the codec, to be read while the codec lives and after kComplete.
  Request& r = codec.request();
  EXPECT_EQ(r.method, "POST");
  // The target stays as it was sent. The path is the part before the question mark with escapes
  // decoded, so %20 becomes a blank, and the query after it is left undecoded.
  EXPECT_EQ(r.target, "/a%20b?x=1");
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.raw_query, "x=1");
  // Major and minor version as two digits: 11 for HTTP/1.1.
  EXPECT_EQ(r.version, 11);
  EXPECT_EQ(r.body, "abc");
  const std::vector<Headers::Entry> want = {
      {"Host", "t"}, {"X-Blanks", "one two"}, {"Content-Length", "3"}};
  // Entries keep the order and spelling in which they came. Blanks and tabs around a value are
  // dropped, while those inside it stay.
  EXPECT_EQ(r.header.entries(), want);
  EXPECT_TRUE(codec.keep_alive());
  EXPECT_FALSE(codec.chunked_body());
  // A lower bound, so that the codec may charge for more than the three body bytes, such as the
  // header fields.
  EXPECT_GE(budget.most(), size_t{3});
}

// Trailer fields never become the request's header fields.
TEST(RequestCodec, TrailerFieldsAreKeptApart) {
  Budget budget;
  RequestCodec codec(kServerLimits, budget);
  RequestCodec::Step step =
      codec.Feed(Chunked("Transfer-Encoding: chunked\r\n",
                         "2\r\nab\r\n1\r\nc\r\n0\r\n"
                         "User-Token: t1\r\nContent-Type: text/html\r\n\r\n"));
  ASSERT_EQ(step.verdict, RequestCodec::kComplete);
  const Request& r = codec.request();
  // The data of both chunks is joined, without the size lines between them.
  EXPECT_EQ(r.body, "abc");
  EXPECT_TRUE(codec.chunked_body());
  // Code that looks a name up in the header must not find one that was sent after the body. Such
  // fields are reached through trailer() alone.
  EXPECT_FALSE(r.header.Has("User-Token"));
  EXPECT_FALSE(r.header.Has("Content-Type"));
  EXPECT_EQ(codec.trailer().Get("User-Token"), "t1");
  EXPECT_EQ(codec.trailer().Get("Content-Type"), "text/html");
}

// Checks whether the connection may carry another request. HTTP/1.1 stays open unless told to
// close, and HTTP/1.0 closes unless asked to stay; the last two cases are the exceptions that
// framing brings.
TEST(RequestCodec, KeepAlive) {
  struct Case {
    std::string input;
    bool keep_alive;
  };
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nHost: t\r\n\r\n", true},
      {"GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false},
      {"GET /x HTTP/1.0\r\n\r\n", false},
      {"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      // A Transfer-Encoding in HTTP/1.0 closes the connection after the reply.
      {"POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1\r\na\r\n0\r\n\r\n",
       false},
      // A trailer's Connection field is no header.
      {"POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
       "Connection: close\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Budget budget;
    RequestCodec codec(kServerLimits, budget);
    // A failed ASSERT leaves the test here, so keep_alive() is read only from a completed request.
    ASSERT_EQ(codec.Feed(c.input).verdict, RequestCodec::kComplete);
    EXPECT_EQ(codec.keep_alive(), c.keep_alive);
  }
}

// An interim reply is useful only while the client still holds its body back. The codec asks for
// it once, when the head is complete and no byte after it has come.
TEST(RequestCodec, ContinueOnlyWhenTheBodyHasNotCome) {
  // The capital C is deliberate coverage: the expectation is matched without regard to case, and
  // the chunked cases below use the lower-case form.
  const std::string head =
      "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n";
  {
    Budget budget;
    RequestCodec codec(kServerLimits, budget);
    RequestCodec::Step step = codec.Feed(head);
    EXPECT_EQ(step.verdict, RequestCodec::kMore);
    EXPECT_TRUE(step.send_continue);
    // The whole head is taken although the request is incomplete, so the caller has nothing left
    // to feed again.
    EXPECT_EQ(step.used, head.size());
    // Fed without the earlier bytes, which works because the codec has taken them all. Had it left
    // any of "hel", the body compared below would come out short.
    step = codec.Feed("hel");
    EXPECT_FALSE(step.send_continue) << "once only";
    step = codec.Feed("lo");
    EXPECT_EQ(step.verdict, RequestCodec::kComplete);
    EXPECT_EQ(codec.request().body, "hello");
  }
  const std::string chunked_head =
      "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> feeds;  // the bytes that come, read by read
    bool send_continue;
  };
  // What counts is whether any byte after the head has arrived, not whether it makes a full line
  // or chunk. In the case with a lone "5" the chunk line has no end yet, but the client has
  // plainly begun its body, so no reply is due.
  const Case cases[] = {
      {"the head in two reads", {head.substr(0, 20), head.substr(20), "hello"}, true},
      {"the body with the head", {head + "hello"}, false},
      {"part of the body with the head", {head + "hel", "lo"}, false},
      {"a chunk line with the head", {chunked_head + "5\r\n", "hello\r\n0\r\n\r\n"}, false},
      {"part of a chunk with the head", {chunked_head + "5\r\nhel", "lo\r\n0\r\n\r\n"}, false},
      {"the start of a chunk line with the head",
       {chunked_head + "5", "\r\nhello\r\n0\r\n\r\n"},
       false},
      // HTTP/1.0 clients are sent no interim reply.
      {"HTTP/1.0",
       {"POST /x HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", "hello"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Budget budget;
    RequestCodec codec(kServerLimits, budget);
    std::string pending;
    int continues = 0;
    // Declared outside the loop so that the verdict of the last read can be checked after it.
    RequestCodec::Step step;
    for (const std::string& bytes : c.feeds) {
      pending += bytes;
      step = codec.Feed(pending);
      // The same bookkeeping as ServerImpl::Parse does on the connection's buffer: drop what was
      // taken and keep the rest in front of the next read.
      pending.erase(0, step.used);
      // Adds 1 for each step that asks for the reply, so a second request for it fails the check
      // below as surely as a missing one.
      continues += step.send_continue;
    }
    EXPECT_EQ(step.verdict, RequestCodec::kComplete);
    EXPECT_EQ(codec.request().body, "hello");
    EXPECT_EQ(continues, c.send_continue ? 1 : 0);
  }
}

// The declared length must be charged when the head is read, before memory is set aside and before
// the body arrives. Otherwise many clients could each announce a large body and get the memory for
// it.
TEST(RequestCodec, TheBudgetIsAskedBeforeTheBodyIsHeld) {
  // Declares 5000 bytes but brings 100. A codec that charged only for what has arrived would fit
  // into the 4000 below and miss the refusal.
  const std::string request =
      "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'b');
  Budget small(4000);
  RequestCodec refused(kServerLimits, small);
  RequestCodec::Step step = refused.Feed(request);
  EXPECT_EQ(step.verdict, RequestCodec::kRefused);
  // 503 and not 413, as 5000 is well within the body limit and it is the memory that is short.
  // ServerImpl::Parse counts refusals by this status.
  EXPECT_EQ(step.status, 503);
  EXPECT_LE(small.most(), size_t{4000});
  // Shows the order of the steps: had the body been reserved before the budget was asked, its
  // capacity would be 5000 or more.
  EXPECT_LT(refused.request().body.capacity(), size_t{5000}) << "nothing reserved";

  // Leaves 1000 bytes above the body for whatever else the codec counts.
  Budget enough(6000);
  RequestCodec held(kServerLimits, enough);
  step = held.Feed(request);
  EXPECT_EQ(step.verdict, RequestCodec::kMore);
  EXPECT_GE(held.held(), size_t{5000}) << "the declared length counts";
  // held() has to equal the largest total granted, because ServerImpl::Charge passes held() back
  // to the budget. A different figure there would shift the connection's charge without any change
  // in what it holds.
  EXPECT_EQ(enough.most(), held.held());
}

// Pipelined requests are framed alike however their bytes are split.
TEST(RequestCodec, FramingDoesNotDependOnSplits) {
  // Mixes the framings: no body, a counted body, chunks with an extension and a trailer, and
  // HTTP/1.0 without Host. Chunk sizes are hexadecimal, so "10" announces the 16 bytes that
  // follow.
  const std::string stream =
      "GET /a HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nbody"
      "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2;ext=1\r\nxy\r\n10\r\n0123456789abcdef\r\n0\r\nT: 1\r\n\r\n"
      "GET /d HTTP/1.0\r\n\r\n";
  // Method, path and body joined by blanks, which leaves a trailing blank where the body is empty.
  const std::vector<std::string> want = {"GET /a ", "POST /b body", "POST /c xy0123456789abcdef",
                                         "GET /d "};
  // The first cut falls after `piece` bytes, so over all runs each position in the stream is cut
  // at least once; the last run feeds everything together.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    std::vector<std::string> got;
    std::string pending;
    Budget budget;
    std::optional<RequestCodec> codec;
    for (size_t at = 0; at < stream.size(); at += piece) {
      pending.append(stream.substr(at, piece));
      // One piece may finish several requests, so the loop goes on until the buffer is empty or
      // the codec wants more.
      while (!pending.empty()) {
        // A codec is made only once bytes are there for it, as in ServerImpl::Parse, so none
        // exists between requests.
        if (!codec) codec.emplace(kServerLimits, budget);
        RequestCodec::Step step = codec->Feed(pending);
        pending.erase(0, step.used);
        // Ends the test on a refusal, since the lines below read the request as a complete one.
        ASSERT_NE(step.verdict, RequestCodec::kRefused) << step.status;
        // Bytes not taken stay in `pending`, and the same codec sees them again with the next
        // piece.
        if (step.verdict == RequestCodec::kMore) break;
        const Request& r = codec->request();
        // Copies the text out before reset() destroys the request that `r` refers to.
        got.push_back(r.method + " " + r.path + " " + r.body);
        codec.reset();
      }
    }
    // A request left unfinished at the end of the stream would be missing here, and one framed
    // wrongly would differ.
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
