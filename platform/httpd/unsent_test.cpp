#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/httpd/conn_writer.h"
#include "platform/httpd/fake_socket_testing.h"

namespace mallsvc::platform::httpd {
namespace {

std::string Body(size_t n) {
  std::string body;
  body.reserve(n);
  for (size_t i = 0; i < n; ++i) body.push_back(static_cast<char>('a' + i % 26));
  return body;
}

// A reply's head, body and tail as the socket takes them: every byte once, in
// order, whatever it takes at first; the body kept by taking it over where it
// can be, and what is kept counted by its memory.
TEST(UnsentTest, KeepsWhatTheSocketDidNotTakeInOrder) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n";
  const std::string tail = "\r\n";
  struct Case {
    const char* name;
    size_t room;       // bytes the socket takes at first
    bool exact;        // the body's string has no capacity beyond its size
    bool kept_before;  // bytes of an earlier reply still wait
    bool taken_over;   // the body's string is kept, not copied
    size_t sent_held;  // bytes sent that its memory still holds (-1: some)
  };
  const size_t body_size = 300000;
  const Case cases[] = {
      {"nothing taken", 0, true, false, true, 0},
      {"part of the head taken", 10, true, false, true, 0},
      {"the head and part of the body taken", head.size() + 1000, true, false, true, 1000},
      {"all but the tail taken", head.size() + body_size, true, false, false, 0},
      {"everything taken", std::numeric_limits<size_t>::max(), true, false, false, 0},
      {"a body with spare capacity is copied", 10, false, false, false, 0},
      {"after an earlier reply's bytes", 0, true, true, true, size_t(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocket io;
    Peer& peer = io.peers[3];
    peer.room = c.room;
    Socket s(io, 3);
    Unsent unsent;
    std::string want;
    if (c.kept_before) {
      const std::string earlier = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
      ASSERT_FALSE(unsent.Send(s, {earlier}));
      want += earlier;
    }
    std::string body = Body(body_size);
    if (!c.exact) body.reserve(body_size * 2);
    const std::string copy = body;
    want += head + copy + tail;
    ASSERT_FALSE(unsent.Send(s, {head, body, tail}, &body));
    EXPECT_EQ(body.empty(), c.taken_over);
    if (!c.taken_over) {
      EXPECT_EQ(body, copy);  // left as it was
    }
    EXPECT_EQ(peer.out.size() + unsent.size(), want.size());
    // Memory held: what waits, and the sent front of a body taken over.
    if (c.sent_held == size_t(-1)) {
      EXPECT_GE(unsent.held(), unsent.size());
    } else {
      EXPECT_EQ(unsent.held(), unsent.size() + c.sent_held);
    }
    // The client reads slowly: a part at a time, then the rest.
    size_t held_before = unsent.held();
    for (size_t step = 0; !unsent.empty(); ++step) {
      peer.room = step < 4 ? 40000 : std::numeric_limits<size_t>::max();
      ASSERT_FALSE(unsent.Flush(s));
      EXPECT_LE(unsent.held(), held_before);  // memory goes back as bytes go
      held_before = unsent.held();
    }
    EXPECT_EQ(peer.out, want);
    EXPECT_EQ(unsent.held(), 0u);
  }
}

// A send that fails drops every byte kept; one the socket refuses keeps all.
TEST(UnsentTest, AFailedSocketDropsWhatWaits) {
  FakeSocket io;
  Peer& peer = io.peers[3];
  Socket s(io, 3);
  Unsent unsent;
  peer.refuse = 1;
  std::string body = Body(100000);
  ASSERT_FALSE(unsent.Send(s, {"head", body}, &body));
  EXPECT_EQ(unsent.size(), 100004u);
  peer.broken = true;
  EXPECT_TRUE(unsent.Flush(s));
  EXPECT_TRUE(unsent.empty());
  EXPECT_EQ(unsent.held(), 0u);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
