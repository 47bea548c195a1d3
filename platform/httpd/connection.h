// An HTTP connection of the server: its socket, the bytes read and not yet
// used, the request being read (RequestCodec), the reply bytes its socket has
// not taken (Unsent) and its state (conn_state.h), with the steps of its
// life. Each step begins in a state that allows it, decides by the state
// alone, and says what the connection's owner does next (Next): give it to
// the scheduler, leave it to the reactor (watched as `Park` says) or close it.
//
//   - Read: parses what has arrived and reads what the socket has (the
//     accept loop, the reactor, a thread that gives the connection up).
//   - Write: sends what the socket takes of the bytes that wait; once they
//     are gone the connection goes on (after a "100 Continue" to its body,
//     after a reply to the next request) or ends.
//   - Park: what it waits for in the reactor, and until when.
//   - Serve: a thread runs the complete request and those that follow it
//     while they arrive; AnswerUnserved answers one with the `unserved`
//     handler instead.
//   - TimeOut: a late body is answered 408; the connection ends.
//
// The stop: from Shutdown until the stop's grace ends (ServerConfig::
// stop_grace, 1 s by default; ServerShared::stop_grace_end), a connection
// that waits for a request is still read as before, so that a request sent
// as the stop came, on a connection its client was told it may use again, is
// answered, not met with the connection's end: once whole it is answered
// with the `unserved` handler (503, "Connection: close"), never run. Its
// time-outs end with the grace (Park): then an idle connection closes and a
// request not yet whole is answered 503 (TimeOut). A reply whose head goes
// out after Shutdown, streamed or not, says "Connection: close"; one that
// waits is sent until the stop's deadline. At the deadline a request whose
// reply has not begun (handed over, running, or its reply waiting for room)
// is answered 503 with "Connection: close" in its place (EndWaitForStop).
//
// The flags that remain beside the state (codec, unsent bytes, whose thread
// waits) are checked against it at every move in builds with assertions.
// The step that refuses a request or ends the connection early tells the
// server's owner (ServerConfig::on_refusal): Read of a request the codec
// refuses, TimeOut, AnswerUnserved, DropReply, and Serve of a request whose
// client left, took no byte of its reply for the write time-out, or whose
// reply the budget could not hold.
//
// Memory: the bytes it holds beyond its free bytes (its read buffer and the
// request being read beyond kFreeBytes, the reply bytes that wait beyond
// kFreeBytes more) are charged to the server's request memory budget; a
// request the budget cannot take is refused (503). Its replies ask the reply
// rule (ReplyRoom, reply_room.h) and act on its answer: a whole reply that
// must wait for room waits parked (HeldReply), a streamed one in its thread.
//
// Threads: one owner at a time calls the steps (server_impl.h says who);
// while another owns it, the reactor's thread calls only ClientGone and the
// stop only WakeForStop and EndWaitForStop, under the server's lock. Its
// socket's system calls go through `ServerShared::io`, so that tests drive it
// without TCP.
//
//   Connection* c = new Connection(shared, id, fd, "10.0.0.1:5000", Clock::now());
//   switch (c->Read(Clock::now())) {
//     case Connection::Next::kDispatch: ...  // a complete request
//     case Connection::Next::kPark: reactor.Watch(c->fd(), c->id(), ...);
//     case Connection::Next::kClose: delete c;
//   }
#pragma once

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/httpd/clock.h"
#include "platform/httpd/conn_state.h"
#include "platform/httpd/conn_writer.h"
#include "platform/httpd/inflight.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/refusal.h"
#include "platform/httpd/request_codec.h"
#include "platform/httpd/scheduler.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"
#include "util/context.h"

namespace mallsvc::platform::httpd {

class Connection final : public Scheduler::Job, private RequestBudget, private WaitBounds {
 public:
  // What the owner does with the connection after a step.
  enum class Next : uint8_t {
    kDispatch,  // it holds a complete request: to the scheduler (Queue first)
    kPark,      // it waits in the reactor, as Park says
    kClose,     // it has ended (kClosing, nothing waits to be sent): delete it
  };

  // What a parked connection waits for, and until when.
  struct Watch {
    Reactor::Interest interest;
    Clock::time_point deadline;
    // A reply (kWriting, or a last one in kClosing) waits: a stop still sends
    // it, until the stop's deadline. Anything else is waited for until the
    // stop's grace ends at most (`deadline` says so).
    bool sent_at_stop = false;
    // Set when the bytes of the reply that waits hold part of the memory
    // budget: when its client last took a byte of them, or they began to
    // wait. Once its client has stalled, the reply rule may have the owner
    // end it to make room for another reply (DropReply).
    std::optional<Clock::time_point> reply_taken_at;
    // A whole reply waits for room: `deadline` is when it asks again, not a
    // time-out (the owner resumes it then).
    bool asks_room = false;
  };

  // A connection accepted at `now` on the socket `fd`, which it owns, from
  // the peer `remote` ("ip:port"); kParked, its first head due by
  // `now + read_header_timeout`. `shared` must outlive it.
  Connection(ServerShared& shared, uint64_t id, int fd, std::string remote, Clock::time_point now);
  // Closes the socket and gives back what it held of the memory budget.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t id() const { return id_; }
  int fd() const { return socket_.fd(); }
  ConnState state() const { return state_; }
  // Bytes it holds of the memory budget.
  size_t charged() const { return hold_.charged; }
  Socket socket() const { return socket_; }
  // Whether its owner listed its parked reply with the reply rule
  // (ReplyRoom::Parked), and whether it parked to ask for room again
  // (Watch::asks_room); the owner's, under its lock.
  bool listed = false;
  bool waits_for_room = false;

  // Reads in kParked, kReadingHead or kReadingBody: parses what is buffered
  // and reads what the socket has, kReactorReadLimit bytes at most. Gives
  // kDispatch (a complete request, kReadingBody), kPark (the rest has not
  // come, or a "100 Continue" waits: kContinuing) or, once it has ended
  // (the client closed, or a refusal was sent), kClose; kPark in kClosing
  // while the refusal waits.
  Next Read(Clock::time_point now);
  // Sends in kContinuing, kWriting or kClosing what the socket takes at once
  // of the bytes that wait; progress moves the write deadline to
  // `now + write_timeout`. Once they are all sent, kContinuing reads the body
  // and kWriting the next request (as Read does), kClosing gives kClose. A
  // failed socket gives kClose.
  Next Write(Clock::time_point now);
  // The reactor's step for a parked connection that is ready, and the
  // stop's: Read or Write, as its state says.
  Next Resume(Clock::time_point now);
  // What the connection, about to be parked at `now`, waits for and until
  // when; shrinks its read buffer first.
  Watch Park(Clock::time_point now);
  // Ends a parked connection whose deadline has passed (kClosing): a late
  // body (kReadingBody) is answered 408 first, with what its socket takes at
  // once; once the stop's grace has ended, a request begun (kReadingHead,
  // kReadingBody) is answered 503 (stopping) instead and an idle one closes
  // untold. The owner then deletes it.
  void TimeOut(Clock::time_point now);
  // When the stop's grace ends for it: the server's, or later for a reply
  // that ended after the stop on a connection kept alive (kNever before the
  // stop).
  Clock::time_point GraceEnd() const;
  // Whether it is parked with bytes of a reply that hold room in the memory
  // budget (kWriting or kClosing).
  bool HoldsReplyRoom() const {
    return (state_ == ConnState::kWriting || state_ == ConnState::kClosing) && !unsent_.empty() &&
           hold_.charged > 0;
  }
  // Ends a parked connection whose waiting reply (HoldsReplyRoom), its
  // client stalled, gives its room in the memory budget up to another reply
  // (kClosing): drops the bytes and tells reply_memory. The owner then
  // deletes it.
  void DropReply();

  // Marks the complete request as waiting for a thread (kReadingBody ->
  // kWaiting), before the owner hands it to the scheduler.
  void Queue();
  // Serves on the calling thread the complete request (kWaiting) and those
  // that follow while they arrive, asking `now` for the time after each
  // handler and each wait. Gives kPark once it goes quiet or its reply
  // waits, kDispatch for a next request that joins the queue's end (others
  // wait for threads), kClose (or kPark in kClosing while its last reply
  // waits) once it cannot go on. While the server stops, a request not yet
  // run is answered unserved. Never throws.
  Next Serve(const NowFn& now);
  // Answers the complete request (kWaiting) with the `unserved` handler, with
  // a cancelled context when `abandoned` (its client has left); then goes on
  // as Serve does after a request. Never waits for the client.
  Next AnswerUnserved(bool abandoned, const NowFn& now);

  // True when the client has closed or shut its sending side: the reactor
  // saw it, or the socket says so now (a system call).
  bool ClientLeft() const;
  // The reactor saw the client leave while the connection is not parked.
  // Gives the context to cancel when a request runs; its owner closes the
  // connection once that request returns. Under the server's lock.
  std::optional<Context::Canceller> ClientGone();
  // The stop's grace has ended: wakes the owner's thread that waits for the
  // first byte of the next request, when none has come, by shutting the
  // socket's reading side; the connection closes. Under the server's lock.
  void WakeForStop();
  // The stop's deadline has passed (ServerShared::stop_passed is set): ends
  // the wait of the owner's thread for its socket to take reply bytes, by
  // shutting the socket's sending side; a running request whose reply has
  // not begun is answered 503 with "Connection: close" in its place (its
  // handler's reply is then dropped), so that its client is told before
  // the process ends. Under the server's lock.
  void EndWaitForStop();

 private:
  // What Parse made of the buffered bytes.
  enum class Parsed : uint8_t {
    kMore,        // the rest has not come
    kComplete,    // a complete request (kReadingBody)
    kContinuing,  // a "100 Continue" waits for the socket (kContinuing)
    kRefused,     // answered with an error, closing (kClosing)
  };
  // What the owner's thread is doing, for the stop: kAwaiting while it waits
  // for the first byte of a request, kSending while it waits for its socket
  // to take reply bytes; kShut once the stop has shut a side of the socket
  // to end the wait.
  enum class ThreadWait : uint8_t { kBusy, kAwaiting, kSending, kShut };
  // Whether a request of the connection runs; kGone once the reactor has
  // seen its client leave.
  enum class RunState : uint8_t { kIdle, kRunning, kGone };
  // The running handler's reply: none of it sent yet, begun, or answered by
  // the stop's deadline in its place.
  enum class ReplyStart : uint8_t { kNone, kBegun, kAnswered };

  // What the connection holds of the budget with a request of `bytes` and
  // the read buffer, beyond kFreeBytes, and the reply bytes that wait and
  // `reply` bytes more, beyond kFreeBytes more.
  size_t Holding(size_t bytes, size_t reply = 0) const;
  // RequestBudget: charges the request's `bytes`, the read buffer and the
  // reply bytes that wait.
  bool Hold(size_t bytes) override;
  // Charges what the connection holds now; false when that is more than
  // before and the budget lacks it.
  bool Charge();
  // The time: the running handler's clock, else the steady clock.
  Clock::time_point Now() const;
  // Asks the reply rule for room for `want` bytes in all, waiting as `waits`
  // says until `until` (`part`: a streamed reply's later part).
  ReplyRoom::Answer AskRoom(size_t want, Clock::time_point until, ReplyRoom::Waits waits,
                            bool part = false);
  static Room RoomOf(ReplyRoom::Verdict verdict);
  // The held reply (kWriting, kClosing) asks for room again at `now`: sent
  // once it has it, refused once it cannot.
  void SendHeld(Clock::time_point now);
  // WaitBounds, for the replies' writers.
  Room RoomForReply(size_t bytes, bool whole) override;
  void HoldReply(HeldReply reply) override;
  bool ChargeUnsent() override;
  Room RoomForPart() override;
  void EndPartWait() override;
  void Progressed() override;
  bool PeerTookBytes() override;
  void Refused() override;
  void NoRoom() override;
  bool Stopping() const override;
  bool BeginReply() override;
  // The next reply has not begun (unless the stop has answered already).
  void AwaitReply();
  bool BeginWait() override;
  bool EndWait() override;
  void TimedOut() override { Tell(Refusal::kWriteTimeout); }

  // Moves to `to`, which CanMove must allow from the state, and checks the
  // flags against the new state (both in builds with assertions).
  void MoveTo(ConnState to);
  void CheckFlags() const;

  // Feeds the buffered bytes to the codec: in kParked the first byte begins
  // a request, then kReadingHead and kReadingBody.
  Parsed Parse(Clock::time_point now);
  // Reads into the buffer what the socket has: bytes read, 0 at the peer's
  // end, -1 with errno.
  ssize_t Receive(int flags);
  // Read for the reactor, or on the owner's thread (`in_thread`: no read
  // limit, and one wait of kPieceWaitMs for a piece that has not come).
  Next ReadOn(Clock::time_point now, bool in_thread);
  // Sends an error reply that closes the connection, and moves to kClosing.
  void Refuse(int status, std::string_view detail, Clock::time_point now);
  // Tells the server's owner of a refusal (ServerConfig::on_refusal).
  void Tell(Refusal r) const;
  // Ends the connection (kClosing): kClose, or kPark while bytes wait.
  Next Close();
  // Waits on the owner's thread for the first byte of the next request
  // (kParked, nothing buffered) while another thread is free for other
  // connections. Gives the bytes read, 0 when the connection must close,
  // -1 when none came (it is quiet).
  ssize_t AwaitRequest();
  // Run the complete request's handler, or the `unserved` handler (with a
  // cancelled context when `abandoned`), on the owner's thread (kWaiting or
  // kReadingBody -> kRunning); then EndRequest at `now`'s time.
  void RunHandler(const NowFn& now);
  void RunUnserved(bool abandoned, const NowFn& now);
  // Gives the request's memory back and moves on at `now`: kParked,
  // kWriting while the reply waits, or kClosing when the connection cannot
  // `go_on`.
  void EndRequest(bool go_on, Clock::time_point now);
  // The connection goes on after a request at `now`, on the thread that
  // answered it: Read in kParked, kPark in kWriting, Close in kClosing.
  Next GoOn(Clock::time_point now);

  ServerShared& shared_;
  const uint64_t id_;
  const Socket socket_;
  const std::string remote_;
  ConnState state_ = ConnState::kParked;
  boost::beast::flat_buffer buf_;
  // The request being read, from its first byte until it has been answered.
  std::optional<RequestCodec> codec_;
  ReplyRoom::Holder hold_;  // what it holds of the memory budget
  // A whole reply that waits for room before its head (kWriting, kClosing),
  // its bytes, when it asks again and until when it may wait.
  std::optional<HeldReply> held_;
  size_t held_bytes_ = 0;
  Clock::time_point held_retry_;
  Clock::time_point held_until_;
  // What its socket had sent when its client's progress was last counted,
  // or its reply began.
  SendProgress seen_;
  // While the server stops: until when it waits for a next request, for a
  // reply that ended after the stop on a connection kept alive.
  Clock::time_point grace_end_{};
  // Bytes the socket has not taken yet, in order (kContinuing, kWriting,
  // kClosing).
  Unsent unsent_;
  // When the head being read must be complete (the epoch: not set yet),
  // when its body must be, and when the socket last took bytes that wait or
  // they began to wait.
  Clock::time_point head_deadline_;
  Clock::time_point body_deadline_;
  Clock::time_point write_progress_;
  // The time, while a handler runs on the owner's thread (for Progressed).
  const NowFn* running_now_ = nullptr;
  bool served_ = false;  // a request was answered: idle_timeout applies between requests
  // The `unserved` handler answers the running request: its reply waits
  // parked whatever the budget holds.
  bool unserved_ = false;
  InFlightSlot in_flight_;
  std::atomic<ThreadWait> thread_wait_{ThreadWait::kBusy};
  // The running request's cancellation: `cancel_` is written by the owner
  // before `run_` becomes kRunning, and read by the reactor that turns it
  // from kRunning to kGone.
  std::atomic<RunState> run_{RunState::kIdle};
  // kNone from when a request is handed over or its handler begins until
  // its reply's first byte (also while the reply waits for room); the
  // owner's, but for the stop's claim (EndWaitForStop).
  std::atomic<ReplyStart> reply_start_{ReplyStart::kBegun};
  Context::Canceller cancel_;
};

}  // namespace mallsvc::platform::httpd
