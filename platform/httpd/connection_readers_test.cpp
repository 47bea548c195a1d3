// The reply rule (reply_room.h) on connections over fake sockets and a clock
// that the test moves: what each client gets (its whole reply, a 503 in its
// place, or a reply cut once its client stalled) and how long each thread is
// held.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/refusal.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/server_testing.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using S = ConnState;
using Next = Connection::Next;

// Time goes by in ticks; at each the clients that read do.
constexpr Clock::duration kTick = 10ms;
// Reply bytes a client's side holds until it reads them (its receive buffer).
constexpr size_t kPipe = 16 << 10;
const Clock::duration kStall = ServerConfig{}.reply_stall;

// How a client reads its reply: `bytes` each `every`, from `after` its
// arrival on, until it has taken `upto` (none: all); never when `bytes` is 0.
// `hidden`: what it reads is what its socket held, so that the socket takes
// no more (it sends the client those, Peer::acked and Peer::sent_at).
struct Reading {
  size_t bytes = 0;
  Clock::duration every = kTick;
  Clock::duration after{};
  size_t upto = 0;
  bool hidden = false;
  // Its socket's send time moves back and forth by a clock tick, each tick,
  // while its side acknowledges nothing more.
  bool jitter = false;
};
constexpr Reading kDeaf{};

enum Kind {
  kArrive,      // a client's request is read whole: GET /<bytes> (streamed when `first`), or
                // with a body
  kNext,        // the same, as the next request on the client's connection
  kBody,        // a client sends a head declaring a body of `bytes`, and a little of it
  kServe,       // a thread serves the client's request
  kUnserved,    // the thread that answers unserved requests answers it
  kPass,        // time goes by
  kFill,        // requests being read take what the budget has free
  kStop,        // the server stops
  kStopPassed,  // the stop's deadline passes
  kDeadline,    // the same, and the stop answers what has not begun (EndWaitForStop)
};
struct Step {
  Kind kind;
  size_t client = 0;
  size_t bytes = 0;  // kArrive: the reply's; kBody: the body's
  Reading reads{};   // kArrive
  size_t body = 0;   // kArrive: the request body's
  size_t first = 0;  // kArrive: the reply is streamed, its first `first` bytes flushed
  Clock::duration pass{};
};
Step Arrive(size_t client, size_t bytes, Reading reads = kDeaf, size_t body = 0) {
  return {.kind = kArrive, .client = client, .bytes = bytes, .reads = reads, .body = body};
}
Step Streamed(size_t client, size_t bytes, size_t first, Reading reads) {
  return {.kind = kArrive, .client = client, .bytes = bytes, .reads = reads, .first = first};
}
// The client's next request on its connection, once it has read its reply.
Step Again(Step arrive) {
  arrive.kind = kNext;
  return arrive;
}
Step Body(size_t client, size_t bytes) { return {.kind = kBody, .client = client, .bytes = bytes}; }
Step Serve(size_t client) { return {.kind = kServe, .client = client}; }
Step Unserved(size_t client) { return {.kind = kUnserved, .client = client}; }
Step Pass(Clock::duration d) { return {.kind = kPass, .pass = d}; }
constexpr Step kFillStep{.kind = kFill};
constexpr Step kStopStep{.kind = kStop};
constexpr Step kStopPassedStep{.kind = kStopPassed};
constexpr Step kDeadlineStep{.kind = kDeadline};

// What a client got once every client has read all it was sent.
enum class Got : uint8_t {
  kNothing,  // no byte (it sent an unfinished body)
  kWhole,    // its reply, byte for byte
  kRefused,  // a 503 that closes the connection, before any byte of its reply
  kCut,      // the start of its reply, then the connection's end
};
using enum Got;
std::string_view Name(Got g) {
  constexpr std::string_view kNames[] = {"nothing", "whole", "refused", "cut"};
  return kNames[static_cast<size_t>(g)];
}

// Clients of connections without a server: what the script's steps do, and
// the reactor's part: resuming a parked reply once its client has read, or
// once it is to ask for room again, and ending the parked replies that the
// reply rule chose. Time passes in kPass and while a thread waits for a
// client's socket, a tick at a time.
class Clients final {
 public:
  explicit Clients(ServerConfig config)
      : shared_(Observed(std::move(config), told_), Patterned, Context::Background(), sock_) {
    sock_.on_write_wait = [this](int fd, int timeout_ms) {
      waited_.insert(static_cast<size_t>(fd - 1));
      const Clock::time_point end = now_ + std::chrono::milliseconds(timeout_ms);
      while (now_ < end && sock_.peers[fd].room == 0) Tick();
    };
    sock_.on_sleep = [this](int fd, int timeout_ms) {
      waited_for_room_.insert(static_cast<size_t>(fd - 1));
      for (const Clock::time_point end = now_ + std::chrono::milliseconds(timeout_ms);
           now_ < end;) {
        Tick();
      }
    };
  }
  ~Clients() {
    sock_.on_write_wait = nullptr;
    sock_.on_sleep = nullptr;
  }

  void Run(const Step& step) {
    const size_t k = step.client;
    const NowFn now = [this] { return now_; };
    switch (step.kind) {
      case kArrive:
      case kNext: {
        const std::string path = step.first > 0 ? "/stream/" + std::to_string(step.bytes) + "/" +
                                                      std::to_string(step.first)
                                                : "/" + std::to_string(step.bytes);
        std::string in = "GET " + path + " HTTP/1.1\r\nHost: t\r\n";
        if (step.body > 0) {
          in.replace(0, 3, "POST");
          in += "Content-Length: " + std::to_string(step.body) + "\r\n";
        }
        in += "\r\n" + std::string(step.body, 'b');
        if (step.kind == kNext) {
          // Its side has acknowledged all of the last reply, read by now.
          Peer& peer = sock_.peers[Fd(k)];
          peer.acked = peer.sent = peer.out.size();
          peer.sent_at = now_;
          peer.in = std::move(in);
          peer.room = 0;
          clients_[k] = {step.reads, now_ + step.reads.after};
          expected_[k] = PatternBody(step.bytes);
        } else {
          Accept(std::move(in), step.reads, PatternBody(step.bytes));
        }
        ASSERT_EQ(conn(k).Read(now_), Next::kDispatch);
        conn(k).Queue();
        return;
      }
      case kBody:
        Accept("POST /0 HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(step.bytes) +
                   "\r\n\r\n" + std::string(1000, 'b'),
               kDeaf, "");
        ASSERT_EQ(conn(k).Read(now_), Next::kPark);
        ASSERT_EQ(conn(k).state(), S::kReadingBody);
        return;
      case kServe: {
        const Clock::time_point start = now_;
        Continue(conn(k), conn(k).Serve(now));
        served_for_[k] = now_ - start;
        return;
      }
      case kUnserved:
        expected_[k] = "503 Service Unavailable\n";
        Continue(conn(k), conn(k).AnswerUnserved(/*abandoned=*/false, now));
        return;
      case kPass:
        for (const Clock::time_point end = now_ + step.pass; now_ < end;) Tick();
        return;
      case kFill:
        ASSERT_TRUE(
            shared_.request_memory.Retake(filled_, filled_ + shared_.request_memory.free()));
        return;
      case kStop:
        shared_.stop_grace_end = now_ + shared_.config.stop_grace;
        shared_.stopping = true;
        return;
      case kStopPassed:
        shared_.stop_passed = true;
        return;
      case kDeadline:
        shared_.stop_passed = true;
        for (const std::unique_ptr<Connection>& c : conns_) c->EndWaitForStop();
        return;
    }
  }

  // Time passes until no reply waits for room: each got it or was refused,
  // within its wait.
  void Settle() {
    for (const Clock::time_point end = now_ + kStall + 10 * kTick;
         !asking_.empty() && now_ < end;) {
      Tick();
    }
    EXPECT_TRUE(asking_.empty());
  }
  // Every client reads the rest of its reply at once; the budget is given
  // back.
  void ReadAll() {
    (void)shared_.request_memory.Retake(filled_, 0);
    for (size_t k = 0; k < conns_.size(); ++k) {
      sock_.peers[Fd(k)].room = std::numeric_limits<size_t>::max();
      while (asking_.erase(conn(k).id()) > 0) Continue(conn(k), conn(k).Resume(now_));
      if (parked_.erase(conn(k).id()) > 0) {
        // A refusal ends its connection once sent; a reply waits for the
        // next request.
        const Next next = conn(k).state() == S::kClosing ? Next::kClose : Next::kPark;
        EXPECT_EQ(conn(k).Resume(now_), next) << "client " << k;
      }
    }
  }
  // Closes every connection.
  void CloseAll() { conns_.clear(); }

  Connection& conn(size_t k) { return *conns_.at(k); }
  size_t clients() const { return conns_.size(); }
  Got Outcome(size_t k) {
    const std::string& out = sock_.peers[Fd(k)].out;
    if (out.empty()) return kNothing;
    // The budget's refusal, or the stop's in place of a reply not begun.
    const size_t body = out.find("\r\n\r\n");
    if (out.starts_with("HTTP/1.1 503 ") && out.find("\r\nConnection: close\r\n") < body &&
        (out.ends_with("\r\n\r\n503 Service Unavailable\n") ||
         out.ends_with("\r\n\r\n503 Service Unavailable"))) {
      return kRefused;
    }
    return out.ends_with("\r\n\r\n" + expected_.at(k)) ? kWhole : kCut;
  }
  size_t Received(size_t k) { return sock_.peers[Fd(k)].out.size(); }
  // The client's side takes `bytes` more before a send would wait.
  void Open(size_t k, size_t bytes) { sock_.peers[Fd(k)].room += bytes; }
  // Whether the head the client got says the connection closes after it.
  bool SaysClose(size_t k) {
    const std::string& out = sock_.peers[Fd(k)].out;
    return out.find("\r\nConnection: close\r\n") < out.find("\r\n\r\n");
  }
  // How long the thread that served the client's request held it.
  Clock::duration served_for(size_t k) const { return served_for_.at(k); }
  const std::set<size_t>& waited() const { return waited_; }
  const std::set<size_t>& waited_for_room() const { return waited_for_room_; }
  const std::vector<Refusal>& told() const { return told_; }
  const ServerShared& shared() const { return shared_; }

 private:
  struct Client {
    Reading reads;
    Clock::time_point next_read;
    size_t read = 0;  // bytes it has made room for
  };

  static ServerConfig Observed(ServerConfig config, std::vector<Refusal>& told) {
    config.on_refusal = [&told](Refusal r, std::string_view) { told.push_back(r); };
    return config;
  }
  static int Fd(size_t k) { return static_cast<int>(k) + 1; }

  void Accept(std::string in, Reading reads, std::string expected) {
    const size_t k = conns_.size();
    sock_.peers[Fd(k)] = Peer{.in = std::move(in), .room = 0};
    conns_.push_back(
        std::make_unique<Connection>(shared_, kFirstConnId + k, Fd(k), "peer:1", now_));
    clients_.push_back({reads, now_ + reads.after});
    expected_.push_back(std::move(expected));
    served_for_.push_back({});
  }
  // A tick: the clients whose time has come read, and their parked replies
  // go on.
  void Tick() {
    now_ += kTick;
    for (size_t k = 0; k < clients_.size(); ++k) {
      Client& client = clients_[k];
      if (client.reads.jitter) {
        const bool back = (now_ - Clock::time_point{}) / kTick % 2 == 0;
        sock_.peers[Fd(k)].sent_at = now_ - (back ? 4ms : 0ms);
      }
      if (client.reads.bytes == 0 || now_ < client.next_read) continue;
      if (client.reads.upto > 0 && client.read >= client.reads.upto) continue;
      client.next_read += client.reads.every;
      client.read += client.reads.bytes;
      Peer& peer = sock_.peers[Fd(k)];
      if (client.reads.hidden) {
        peer.acked += client.reads.bytes;
        peer.sent_at = now_;
        continue;
      }
      if (peer.room < kPipe) peer.room = std::min(kPipe, peer.room + client.reads.bytes);
      if (parked_.erase(conn(k).id()) > 0) Continue(conn(k), conn(k).Resume(now_));
    }
    for (auto it = asking_.begin(); it != asking_.end();) {
      if (it->second > now_) {
        ++it;
        continue;
      }
      Connection& c = conn(it->first - kFirstConnId);
      it = asking_.erase(it);
      Continue(c, c.Resume(now_));
      it = asking_.begin();
    }
    EndStalled();
  }
  // The parked replies that the rule chose end.
  void EndStalled() {
    std::vector<uint64_t> ending;
    shared_.room.TakeEnding(ending);
    for (uint64_t id : ending) {
      Connection& c = conn(id - kFirstConnId);
      if (parked_.erase(id) > 0 && c.HoldsReplyRoom()) c.DropReply();
    }
  }
  // Acts on a step's word as the server does.
  void Continue(Connection& c, Next next) {
    EXPECT_NE(next, Next::kDispatch) << "no client sends a request before it has its reply";
    if (next != Next::kPark) return;
    const Connection::Watch w = c.Park(now_);
    if (w.asks_room) {
      asking_[c.id()] = w.deadline;
      waited_for_room_.insert(static_cast<size_t>(c.id() - kFirstConnId));
    }
    if (w.interest == Reactor::Interest::kWrite) parked_.insert(c.id());
    if (w.reply_taken_at) {
      shared_.room.Parked(c.id(), c.socket(), *w.reply_taken_at, c.charged());
    } else {
      shared_.room.Unparked(c.id());
    }
    EndStalled();
  }

  std::vector<Refusal> told_;
  FakeSocket sock_;
  ServerShared shared_;
  Clock::time_point now_ = Clock::now();
  std::vector<std::unique_ptr<Connection>> conns_;
  std::vector<Client> clients_;
  std::vector<std::string> expected_;             // the body each client is to get
  std::set<uint64_t> parked_;                     // connections parked with a reply that waits
  std::map<uint64_t, Clock::time_point> asking_;  // replies that ask for room again then
  std::set<size_t> waited_;                       // clients whose threads waited for their sockets
  std::set<size_t> waited_for_room_;              // clients whose replies waited for room
  std::vector<Clock::duration> served_for_;
  size_t filled_ = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<S> states;  // each client's, after the steps
  std::vector<Refusal> told;
  std::set<size_t> waited;           // clients whose threads waited for their sockets
  std::set<size_t> waited_for_room;  // clients whose replies waited for room
  std::vector<Got> got;              // what each client gets once every client reads
  size_t threads = 256;              // one in kRoomWaitShare may wait for room
  std::set<size_t> streamed{};       // clients whose threads may send while they read
};

// The names of `refusals` with their statuses, for messages.
std::vector<std::string> Names(const std::vector<Refusal>& refusals) {
  std::vector<std::string> names;
  for (Refusal r : refusals) {
    names.push_back(std::string(RefusalName(r)) + " " + std::string(RefusalStatusText(r)));
  }
  return names;
}

void RunCases(const std::vector<Case>& cases, size_t budget) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ServerConfig config;
    config.max_request_memory = budget;
    config.max_running_requests = tc.threads;
    Clients clients(config);
    for (const Step& step : tc.steps) {
      clients.Run(step);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_LE(clients.shared().request_memory.used(), budget);
    }
    clients.Settle();
    ASSERT_EQ(clients.clients(), tc.states.size());
    for (size_t k = 0; k < clients.clients(); ++k) {
      EXPECT_EQ(ConnStateName(clients.conn(k).state()), ConnStateName(tc.states[k]))
          << "client " << k;
    }
    EXPECT_EQ(Names(clients.told()), Names(tc.told));
    EXPECT_EQ(clients.waited(), tc.waited);
    EXPECT_EQ(clients.waited_for_room(), tc.waited_for_room);
    for (size_t k = 0; k < clients.clients(); ++k) {
      // A thread waits for room the stall time at most, whole; it waits for
      // its client only to send a streamed part.
      if (!tc.streamed.contains(k)) {
        EXPECT_LE(clients.served_for(k), kStall) << "client " << k;
      }
    }
    clients.ReadAll();
    for (size_t k = 0; k < clients.clients(); ++k) {
      EXPECT_EQ(Name(clients.Outcome(k)), Name(tc.got.at(k)))
          << "client " << k << " got " << clients.Received(k) << " bytes";
    }
    clients.CloseAll();
    EXPECT_EQ(clients.shared().request_memory.used(), 0u);
  }
}

// Clients that do not read hold at most the budget and no thread: each way a
// reply finds room or is refused, and the replies that need none.
TEST(ConnectionSlowReaders, ClientsThatDoNotReadHoldTheBudgetAndNoThread) {
  constexpr size_t kBig = 128 << 10;  // two wait within the budget, not three
  constexpr size_t kHuge = 512 << 10;
  constexpr size_t kSmall = 8 << 10;
  constexpr Reading kReads{.bytes = 16 << 10};
  RunCases(
      {
          {"clients that stop reading give their room up once stalled, the longest first",
           {Arrive(0, kBig), Serve(0), Pass(1s), Arrive(1, kBig), Serve(1), Pass(kStall),
            Arrive(2, kBig), Serve(2), Arrive(3, kBig), Serve(3)},
           {S::kClosing, S::kClosing, S::kWriting, S::kWriting},
           {Refusal::kReplyMemory, Refusal::kReplyMemory},
           {},
           {2, 3},
           {kNothing, kNothing, kWhole, kWhole}},
          {"a steady slow reader is not cut; a stalled reply only when its room is needed",
           {Arrive(0, kBig, {.bytes = 4096, .every = 1s}), Serve(0), Arrive(1, kBig), Serve(1),
            Pass(2 * kStall), Arrive(2, kBig), Serve(2), Pass(2 * kStall), Arrive(3, kBig),
            Serve(3)},
           {S::kWriting, S::kClosing, S::kWriting, S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {2},
           {kWhole, kNothing, kWhole, kWhole}},
          {"a reply within the free bytes waits whatever the budget holds",
           {Arrive(0, kSmall), kFillStep, Serve(0)},
           {S::kWriting},
           {},
           {},
           {},
           {kWhole}},
          {"a reply of the free bytes, head and all, needs no room beside a full read buffer",
           {Arrive(0, kFreeBytes - 512), kFillStep, Serve(0)},
           {S::kWriting},
           {},
           {},
           {},
           {kWhole}},
          {"no reply to give room: the thread waits the stall time for room, then the reply is "
           "refused, its client reading",
           {Arrive(0, kBig, kReads), kFillStep, Serve(0)},
           {S::kClosing},
           {Refusal::kReplyRefused},
           {},
           {0},
           {kRefused}},
          {"a reply larger than the budget ends none that has not stalled, and is refused at once",
           {Arrive(0, kBig), Serve(0), Arrive(1, kHuge, kReads), Serve(1)},
           {S::kWriting, S::kClosing},
           {Refusal::kReplyRefused},
           {},
           {},
           {kWhole, kRefused}},
          {"a stalled reply that cannot make the room is not ended; the new one is refused",
           {Arrive(0, kBig), Serve(0), Pass(kStall), Arrive(1, kHuge), Serve(1)},
           {S::kWriting, S::kClosing},
           {Refusal::kReplyRefused},
           {},
           {},
           {kWhole, kRefused}},
          {"a thread sends a streamed part that lacks room past the stall time while its client "
           "reads, however slowly",
           {Streamed(0, kHuge, 1000, {.bytes = 4096, .every = kStall / 2}), kFillStep, Serve(0)},
           {S::kParked},
           {},
           {0},
           {},
           {kWhole},
           256,
           {0}},
          {"the unserved thread never waits",
           {Arrive(0, kSmall, kDeaf, 40 << 10), kFillStep, Unserved(0)},
           {S::kWriting},
           {Refusal::kQueueWait},
           {},
           {},
           {kWhole}},
      },
      256 << 10);
}

// Clients that keep reading get their replies whole, or a 503 before any byte
// of them, whatever holds the budget (other readers, request bodies, replies
// that have not stalled yet); a phone's pause of 5 s is no stall, nor are
// reads that the socket's own buffer hides.
TEST(ConnectionSlowReaders, ClientsThatReadGetWholeRepliesOrARefusal) {
  constexpr size_t kKiB = 1024;
  constexpr Reading kFast{.bytes = 16 * kKiB, .every = 10ms};
  constexpr Reading kSlow{.bytes = 4 * kKiB, .every = 20ms};
  constexpr Reading kLate{.bytes = 16 * kKiB, .every = 10ms, .after = 3s};
  constexpr Reading kSteady{.bytes = 4 * kKiB, .every = 100ms};  // 40 KiB a second
  // 16 KiB and then a pause a second shorter than the stall time.
  const Reading pausing{.bytes = 16 * kKiB, .every = kStall - 1s};
  // A phone on a poor network: nothing for 5 s, then 4 KiB every 100 ms.
  constexpr Reading kPhone{.bytes = 4 * kKiB, .every = 100ms, .after = 5s};
  // Clients that never read arrive at a pace at which the budget holds their
  // replies of the last stall time (6 s), not of 10 s; then a phone.
  std::vector<Step> steady_deaf;
  for (size_t k = 0; k < 6; ++k) {
    steady_deaf.insert(steady_deaf.end(), {Arrive(k, 200 * kKiB), Serve(k), Pass(1250ms)});
  }
  steady_deaf.insert(steady_deaf.end(), {Arrive(6, 200 * kKiB, kPhone), Serve(6)});
  const Step six_readers[] = {
      Arrive(0, 512 * kKiB, kFast), Serve(0), Arrive(1, 512 * kKiB, kFast), Serve(1),
      Arrive(2, 512 * kKiB, kFast), Serve(2), Arrive(3, 512 * kKiB, kFast), Serve(3),
      Arrive(4, 512 * kKiB, kFast), Serve(4), Arrive(5, 512 * kKiB, kFast), Serve(5)};
  RunCases(
      {
          {"6 readers of 512 KiB replies",
           {std::begin(six_readers), std::end(six_readers)},
           {S::kParked, S::kParked, S::kParked, S::kWriting, S::kWriting, S::kWriting},
           {},
           {},
           {2, 3, 4, 5},
           {kWhole, kWhole, kWhole, kWhole, kWhole, kWhole},
           16},
          {"2 parked readers of 400 KiB, then a reply larger than the budget: refused at once",
           {Arrive(0, 400 * kKiB, kSlow), Serve(0), Arrive(1, 400 * kKiB, kSlow), Serve(1),
            Arrive(2, 2048 * kKiB, kFast), Serve(2)},
           {S::kWriting, S::kWriting, S::kClosing},
           {Refusal::kReplyRefused},
           {},
           {},
           {kWhole, kWhole, kRefused},
           16},
          {"a body held unfinished, a parked reader, then a 400 KiB reply",
           {Body(0, 600000), Arrive(1, 400 * kKiB, kSlow), Serve(1), Arrive(2, 400 * kKiB, kFast),
            Serve(2)},
           {S::kReadingBody, S::kWriting, S::kWriting},
           {},
           {},
           {2},
           {kNothing, kWhole, kWhole},
           16},
          {"the budget held by an unfinished body, 4 readers of 256 KiB",
           {Body(0, 600000), Arrive(1, 256 * kKiB, kFast), Serve(1), Arrive(2, 256 * kKiB, kFast),
            Serve(2), Arrive(3, 256 * kKiB, kFast), Serve(3), Arrive(4, 256 * kKiB, kFast),
            Serve(4)},
           {S::kReadingBody, S::kParked, S::kParked, S::kWriting, S::kWriting},
           {},
           {},
           {3, 4},
           {kNothing, kWhole, kWhole, kWhole, kWhole},
           8},
          {"a reader that starts 3 s late, then 4 clients that never read",
           {Arrive(0, 400 * kKiB, kLate), Serve(0), Pass(200ms), Arrive(1, 400 * kKiB), Serve(1),
            Pass(200ms), Arrive(2, 400 * kKiB), Serve(2), Pass(200ms), Arrive(3, 400 * kKiB),
            Serve(3), Pass(200ms), Arrive(4, 400 * kKiB), Serve(4)},
           {S::kParked, S::kClosing, S::kClosing, S::kWriting, S::kWriting},
           {Refusal::kReplyMemory, Refusal::kReplyMemory},
           {},
           {2, 3, 4},
           {kWhole, kNothing, kNothing, kWhole, kWhole},
           4},
          {"a steady reader parked past the stall time is not cut; the stalled are",
           {Arrive(0, 600 * kKiB, kSteady), Serve(0), Arrive(1, 300 * kKiB), Serve(1),
            Pass(2 * kStall), Arrive(2, 700 * kKiB), Serve(2)},
           {S::kWriting, S::kClosing, S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {2},
           {kWhole, kNothing, kWhole},
           16},
          {"a reader pausing less than the stall time is not cut; the stalled are",
           {Arrive(0, 600 * kKiB, pausing), Serve(0), Arrive(1, 300 * kKiB), Serve(1),
            Pass(kStall + 1s), Arrive(2, 400 * kKiB), Serve(2)},
           {S::kWriting, S::kClosing, S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {2},
           {kWhole, kNothing, kWhole},
           16},
          {"a reader pausing 5 s is not cut, though room is needed as its pause ends; the "
           "stalled are",
           {Arrive(0, 400 * kKiB, kPhone), Serve(0), Arrive(1, 400 * kKiB), Serve(1),
            Pass(5s - kTick), Arrive(2, 400 * kKiB), Serve(2)},
           {S::kWriting, S::kClosing, S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {2},
           {kWhole, kNothing, kWhole},
           16},
          {"a reader whose socket hides what it takes is not cut; the stalled are",
           {Arrive(0, 256 * kKiB, {.bytes = 4 * kKiB, .every = 2s, .hidden = true}), Serve(0),
            Arrive(1, 256 * kKiB), Serve(1), Pass(kStall + 1s), Arrive(2, 800 * kKiB), Serve(2)},
           {S::kWriting, S::kClosing, S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {2},
           {kWhole, kNothing, kWhole},
           16},
          {"no thread may wait: clients that never read, 1.25 s apart, then a reader pausing 5 s: "
           "it keeps its reply",
           steady_deaf,
           {S::kClosing, S::kWriting, S::kWriting, S::kWriting, S::kWriting, S::kWriting,
            S::kWriting},
           {Refusal::kReplyMemory},
           {},
           {6},
           {kNothing, kWhole, kWhole, kWhole, kWhole, kWhole, kWhole},
           3},
          {"a reply that waited in its thread for room has stalled since its bytes began to wait",
           {Arrive(0, 600 * kKiB), Serve(0), Pass(1s), Arrive(1, 600 * kKiB), Serve(1), Pass(1s),
            Arrive(2, 600 * kKiB), Serve(2)},
           {S::kClosing, S::kClosing, S::kWriting},
           {Refusal::kReplyMemory, Refusal::kReplyMemory},
           {},
           {1, 2},
           {kNothing, kNothing, kWhole},
           16},
      },
      1 << 20);
}

// The probes' cases that cut readers before, and streamed replies: each
// reply whole or refused before its head, but for a streamed part whose own
// client stalled.
TEST(ConnectionSlowReaders, AReplyIsWholeOrRefusedBeforeItsHead) {
  constexpr size_t kKiB = 1024;
  constexpr Reading kFast{.bytes = 64 * kKiB, .every = 10ms};
  constexpr Reading kSlow{.bytes = 4 * kKiB, .every = 20ms};
  RunCases(
      {
          {"8 threads: 4 clients that never read park 256 KiB, 2 more ask 512 KiB, then a "
           "reader asks 512 KiB",
           {Arrive(0, 256 * kKiB), Serve(0), Arrive(1, 256 * kKiB), Serve(1), Arrive(2, 256 * kKiB),
            Serve(2), Arrive(3, 256 * kKiB), Serve(3), Pass(1s), Arrive(4, 512 * kKiB), Serve(4),
            Arrive(5, 512 * kKiB), Serve(5), Arrive(6, 512 * kKiB, kFast), Serve(6)},
           {S::kClosing, S::kClosing, S::kClosing, S::kClosing, S::kClosing, S::kWriting,
            S::kWriting},
           {Refusal::kReplyMemory, Refusal::kReplyMemory, Refusal::kReplyMemory,
            Refusal::kReplyMemory, Refusal::kReplyMemory},
           {},
           {4, 5, 6},
           {kNothing, kNothing, kNothing, kNothing, kNothing, kWhole, kWhole},
           8},
          {"8 threads: the budget held by a 1,000,000-byte body, 4 readers of 256 KiB",
           {Body(0, 1000000), Arrive(1, 256 * kKiB, kSlow), Serve(1), Arrive(2, 256 * kKiB, kSlow),
            Serve(2), Arrive(3, 256 * kKiB, kSlow), Serve(3), Arrive(4, 256 * kKiB, kSlow),
            Serve(4)},
           {S::kReadingBody, S::kClosing, S::kClosing, S::kClosing, S::kClosing},
           {Refusal::kReplyRefused, Refusal::kReplyRefused, Refusal::kReplyRefused,
            Refusal::kReplyRefused},
           {},
           {1, 2, 3, 4},
           {kNothing, kRefused, kRefused, kRefused, kRefused},
           8},
          {"a streamed reply's later part beyond the budget: ended once its client stalls",
           {Streamed(0, 512 * kKiB, 1000, {.bytes = 4 * kKiB, .upto = 8 * kKiB}), kFillStep,
            Serve(0)},
           {S::kClosing},
           {Refusal::kReplyMemory},
           {0},
           {},
           {kCut},
           256,
           {0}},
          {"a streamed reply whose head finds no room is refused",
           {Streamed(0, 512 * kKiB, 100 * kKiB, kFast), kFillStep, Serve(0)},
           {S::kClosing},
           {Refusal::kReplyRefused},
           {},
           {0},
           {kRefused}},
      },
      1 << 20);
}

// A client that takes nothing ends its streamed reply at the stall time,
// whatever its socket's send time does; its thread is held that long, give
// or take a retry. What it took of an earlier reply on its connection, read
// whole, is no progress on this one: it is held as long as for a first.
TEST(ConnectionSlowReaders, ADeafStreamedClientEndsAtTheStallTime) {
  std::map<bool, Clock::duration> first_held;  // by jitter
  for (const bool after_reply : {false, true}) {
    for (const bool jitter : {false, true}) {
      SCOPED_TRACE(std::string(after_reply ? "after a reply read whole" : "its first reply") +
                   (jitter ? ", send time jitters" : ", send time still"));
      ServerConfig config;
      config.max_request_memory = 256 << 10;
      Clients clients(config);
      const Step deaf = Streamed(0, 512 << 10, 1000, {.jitter = jitter});
      if (after_reply) {
        for (const Step& step : {Arrive(0, 64 << 10, {.bytes = 16 << 10}), Serve(0), Pass(1s)}) {
          clients.Run(step);
        }
        ASSERT_EQ(ConnStateName(clients.conn(0).state()), ConnStateName(S::kParked));
        clients.Run(Again(deaf));
      } else {
        clients.Run(deaf);
      }
      clients.Open(0, kPipe);  // its side takes the head and the first part
      clients.Run(kFillStep);
      clients.Run(Serve(0));
      EXPECT_EQ(Names(clients.told()), Names({Refusal::kReplyMemory}));
      EXPECT_GE(clients.served_for(0), kStall);
      EXPECT_LE(clients.served_for(0), kStall + 4 * kRoomRetry);
      if (!after_reply) {
        first_held[jitter] = clients.served_for(0);
      } else {
        EXPECT_EQ(clients.served_for(0), first_held.at(jitter));
      }
    }
  }
}

// A head decided after the stop says close, also one that waited for room;
// once the stop's deadline passes, a reply still waiting for room is
// refused, by the reactor or at once by the stop, never left unanswered
// nor answered twice.
TEST(ConnectionSlowReaders, AReplyThatWaitsForRoomAcrossTheStop) {
  constexpr Reading kFast{.bytes = 64 << 10, .every = 10ms};
  struct Case {
    const char* name;
    Step stop;
    Got got;
    bool at_once = false;  // got before the reactor resumes it (the process may end then)
  };
  const Case cases[] = {
      {"the stop: its head says close", kStopStep, kWhole},
      {"the stop's deadline: refused", kStopPassedStep, kRefused},
      {"the stop's deadline: answered 503 by the stop at once", kDeadlineStep, kRefused, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ServerConfig config;
    config.max_request_memory = 256 << 10;
    Clients clients(config);
    for (const Step& step :
         {Arrive(0, 200 << 10), Serve(0), Arrive(1, 200 << 10, kFast), Serve(1)}) {
      clients.Run(step);
    }
    // Nothing of its reply has gone: its socket takes a few hundred bytes at once.
    clients.Open(1, 1024);
    clients.Run(kStopStep);
    clients.Run(tc.stop);
    if (tc.at_once) {
      EXPECT_EQ(Name(clients.Outcome(1)), Name(tc.got));
    }
    clients.Run(Pass(kStall));
    clients.Settle();
    clients.ReadAll();
    EXPECT_EQ(Name(clients.Outcome(1)), Name(tc.got));
    EXPECT_TRUE(clients.SaysClose(1));
    clients.CloseAll();
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
