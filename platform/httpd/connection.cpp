// A connection's steps in the reactor and the accept loop: reading and
// parsing what has arrived, sending what waits, parking, time-outs, and the
// checks of its state.
#include "platform/httpd/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace mallsvc::platform::httpd {

Connection::Connection(ServerShared& shared, uint64_t id, int fd, std::string remote,
                       Clock::time_point now)
    : shared_(shared),
      id_(id),
      socket_(shared.io, fd),
      remote_(std::move(remote)),
      head_deadline_(now + shared.config.read_header_timeout) {}

Connection::~Connection() {
  shared_.room.Leave(hold_);
  (void)shared_.room.Retake(hold_, 0);
  if (fd() >= 0) (void)socket_.Close();
}

size_t Connection::Holding(size_t bytes, size_t reply) const {
  const auto beyond_free = [](size_t n) { return n > kFreeBytes ? n - kFreeBytes : 0; };
  return beyond_free(bytes + buf_.capacity()) + beyond_free(unsent_.held() + reply);
}

bool Connection::Hold(size_t bytes) { return shared_.room.Retake(hold_, Holding(bytes)); }

bool Connection::Charge() { return Hold(codec_ ? codec_->held() : 0); }

bool Connection::ChargeUnsent() {
  const size_t want = Holding(codec_ ? codec_->held() : 0);
  if (!unserved_) return shared_.room.Retake(hold_, want);
  shared_.room.Force(hold_, want);
  return true;
}

ReplyRoom::Answer Connection::AskRoom(size_t want, Clock::time_point until, ReplyRoom::Waits waits,
                                      bool part) {
  return shared_.room.Room(hold_, {.want = want,
                                   .now = Now(),
                                   .until = until,
                                   .waits = unserved_ ? ReplyRoom::Waits::kNever : waits,
                                   .part = part});
}

Connection::Room Connection::RoomOf(ReplyRoom::Verdict verdict) {
  switch (verdict) {
    case ReplyRoom::Verdict::kYes:
      return Room::kSend;
    case ReplyRoom::Verdict::kWait:
      return Room::kHold;
    case ReplyRoom::Verdict::kRefuse:
      break;
  }
  return Room::kRefuse;
}

Connection::Room Connection::RoomForReply(size_t bytes, bool whole) {
  const size_t want = Holding(codec_ ? codec_->held() : 0, bytes);
  // Bounded from its start, whatever happens meanwhile.
  const Clock::time_point until = Now() + shared_.config.reply_stall;
  ReplyRoom::Answer answer =
      AskRoom(want, until, whole ? ReplyRoom::Waits::kParked : ReplyRoom::Waits::kThread);
  if (whole) {
    held_bytes_ = bytes;
    held_retry_ = answer.retry_at;
    held_until_ = until;
  }
  // A streamed head waits in its thread; it ends early when the client
  // leaves or the stop's deadline passes.
  while (!whole && answer.verdict == ReplyRoom::Verdict::kWait) {
    const Clock::time_point now = Now();
    const int left = socket_.Poll(
        POLLRDHUP,
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                             std::max<Clock::duration>(answer.retry_at - now, Clock::duration{}))
                             .count()));
    if (shared_.stop_passed.load() || run_.load() == RunState::kGone || left > 0 ||
        (left < 0 && errno != EINTR)) {
      shared_.room.Leave(hold_);
      return Room::kRefuse;
    }
    answer = AskRoom(want, until, ReplyRoom::Waits::kThread);
  }
  return RoomOf(answer.verdict);
}

void Connection::HoldReply(HeldReply reply) { held_.emplace(std::move(reply)); }

Connection::Room Connection::RoomForPart() {
  // It may wait while its client takes bytes: until it has stalled.
  return RoomOf(AskRoom(Holding(codec_ ? codec_->held() : 0),
                        write_progress_ + shared_.config.reply_stall, ReplyRoom::Waits::kThread,
                        /*part=*/true)
                    .verdict);
}

void Connection::EndPartWait() { shared_.room.Leave(hold_); }

void Connection::SendHeld(Clock::time_point now) {
  if (ClientLeft()) {
    // Nothing was refused to a client that left.
    shared_.room.Leave(hold_);
    held_.reset();
    Tell(Refusal::kClientLeft);
    MoveTo(ConnState::kClosing);
    return;
  }
  ReplyRoom::Answer answer{ReplyRoom::Verdict::kRefuse, {}};
  if (!shared_.stop_passed.load()) {
    answer = shared_.room.Room(hold_, {.want = Holding(0, held_bytes_),
                                       .now = now,
                                       .until = held_until_,
                                       .waits = ReplyRoom::Waits::kParked});
  }
  if (answer.verdict != ReplyRoom::Verdict::kWait && !BeginReply()) {
    // The stop's deadline answered it in its place.
    shared_.room.Leave(hold_);
    held_.reset();
    MoveTo(ConnState::kClosing);
    (void)Charge();
    return;
  }
  switch (answer.verdict) {
    case ReplyRoom::Verdict::kWait:
      held_retry_ = answer.retry_at;
      return;
    case ReplyRoom::Verdict::kYes: {
      // Its head is decided now: while the server stops, it says close.
      const ReplyCodec::Bytes bytes = held_->Encode(shared_.stopping.load());
      if (!held_->codec.keep_alive()) MoveTo(ConnState::kClosing);
      (void)unsent_.Send(socket_, {bytes.head, bytes.body, bytes.tail}, &held_->body);
      break;
    }
    case ReplyRoom::Verdict::kRefuse: {
      shared_.room.Leave(hold_);
      const ReplyCodec::Bytes bytes = held_->Refusal();
      (void)unsent_.Send(socket_, {bytes.head, bytes.body, bytes.tail});
      MoveTo(ConnState::kClosing);
      shared_.room.Force(hold_, Holding(0));
      shared_.replies_refused.fetch_add(1);
      Tell(Refusal::kReplyRefused);
      break;
    }
  }
  held_.reset();
  // Its bytes have waited since it asked: its client's stall is counted
  // from then, as it is for a reply that waited in its thread.
  write_progress_ = held_until_ - shared_.config.reply_stall;
  (void)ChargeUnsent();  // gives back what the socket took at once
}

void Connection::Progressed() { write_progress_ = Now(); }

bool Connection::PeerTookBytes() {
  const std::optional<Clock::time_point> at = TookAfter(socket_, seen_, write_progress_, Now());
  if (!at) return false;
  write_progress_ = *at;
  return true;
}

Clock::time_point Connection::Now() const {
  return running_now_ != nullptr ? (*running_now_)() : Clock::now();
}

void Connection::Refused() {
  // A few hundred bytes, as the `unserved` handler's reply.
  shared_.room.Force(hold_, Holding(codec_ ? codec_->held() : 0));
  // A client that left while its reply waited for room was refused nothing.
  if (run_.load() == RunState::kGone) return;
  shared_.replies_refused.fetch_add(1);
  Tell(Refusal::kReplyRefused);
}

bool Connection::Stopping() const { return shared_.stopping.load(); }

void Connection::NoRoom() {
  shared_.replies_dropped.fetch_add(1);
  Tell(Refusal::kReplyMemory);
}

void Connection::DropReply() {
  assert(state_ == ConnState::kWriting || state_ == ConnState::kClosing);
  unsent_.Drop();
  (void)Charge();  // holds less than before
  MoveTo(ConnState::kClosing);
  NoRoom();
}

void Connection::MoveTo(ConnState to) {
  if (state_ == to) return;
  assert(CanMove(state_, to));
  state_ = to;
  CheckFlags();
}

void Connection::CheckFlags() const {
  switch (state_) {
    case ConnState::kParked:
      assert(!codec_ && unsent_.empty());
      break;
    case ConnState::kReadingHead:
      assert(codec_ && !codec_->head_done() && unsent_.empty());
      break;
    case ConnState::kReadingBody:
      assert(codec_ && codec_->head_done() && unsent_.empty());
      break;
    case ConnState::kContinuing:
      assert(codec_ && codec_->head_done() && !unsent_.empty());
      break;
    case ConnState::kWaiting:
    case ConnState::kRunning:
      assert(codec_ && unsent_.empty());
      break;
    case ConnState::kWriting:
      assert(!codec_ && (!unsent_.empty() || held_));
      break;
    case ConnState::kClosing:
      break;
  }
  assert(thread_wait_.load() != ThreadWait::kAwaiting || state_ == ConnState::kParked);
  assert(thread_wait_.load() != ThreadWait::kSending || state_ == ConnState::kRunning);
  assert(run_.load() != RunState::kRunning || state_ == ConnState::kRunning);
}

ssize_t Connection::Receive(int flags) {
  auto space = buf_.prepare(kReadChunk);
  const ssize_t n = socket_.Recv(space.data(), space.size(), flags);
  if (n > 0) buf_.commit(static_cast<size_t>(n));
  return n;
}

Connection::Parsed Connection::Parse(Clock::time_point now) {
  switch (state_) {
    case ConnState::kParked:
      if (buf_.size() == 0) return Parsed::kMore;
      codec_.emplace(shared_.limits, static_cast<RequestBudget&>(*this));
      MoveTo(ConnState::kReadingHead);
      break;
    case ConnState::kReadingHead:
    case ConnState::kReadingBody:
      break;
    case ConnState::kContinuing:
    case ConnState::kWaiting:
    case ConnState::kRunning:
    case ConnState::kWriting:
    case ConnState::kClosing:
      assert(false && "no request is read in this state");
      return Parsed::kMore;
  }
  const RequestCodec::Step step =
      codec_->Feed({static_cast<const char*>(buf_.data().data()), buf_.size()});
  buf_.consume(step.used);
  if (state_ == ConnState::kReadingHead && codec_->head_done()) {
    body_deadline_ = now + shared_.config.read_body_timeout;
    MoveTo(ConnState::kReadingBody);
  }
  switch (step.verdict) {
    case RequestCodec::kComplete:
      // Stamped once, when it became whole, before it waits for a thread.
      if (Request& r = codec_->request(); r.arrived == Clock::time_point()) r.arrived = now;
      return Parsed::kComplete;
    case RequestCodec::kRefused:
      if (step.status == 503) shared_.over_budget.fetch_add(1);  // the budget refused it
      Tell(RefusalOfCodecStatus(step.status));
      Refuse(step.status, step.detail, now);
      return Parsed::kRefused;
    case RequestCodec::kMore:
      break;
  }
  if (!step.send_continue) return Parsed::kMore;
  (void)unsent_.Send(socket_, {ReplyCodec::kContinue});
  if (unsent_.empty()) return Parsed::kMore;
  // The body is read once the client has taken the interim reply.
  write_progress_ = now;
  MoveTo(ConnState::kContinuing);
  return Parsed::kContinuing;
}

void Connection::Refuse(int status, std::string_view detail, Clock::time_point now) {
  (void)unsent_.Send(socket_, {ReplyCodec::Refusal(status, detail)});
  write_progress_ = now;
  MoveTo(ConnState::kClosing);
}

Connection::Next Connection::Close() {
  MoveTo(ConnState::kClosing);
  return unsent_.empty() && !held_ ? Next::kClose : Next::kPark;
}

Connection::Next Connection::Read(Clock::time_point now) {
  return ReadOn(now, /*in_thread=*/false);
}

Connection::Next Connection::ReadOn(Clock::time_point now, bool in_thread) {
  size_t read = 0;
  bool waited = false;
  for (;;) {
    switch (Parse(now)) {
      case Parsed::kComplete:
        return Next::kDispatch;
      case Parsed::kContinuing:
        return Next::kPark;
      case Parsed::kRefused:
        return Close();
      case Parsed::kMore:
        break;
    }
    if (!in_thread && read >= kReactorReadLimit) return Next::kPark;
    const ssize_t n = Receive(MSG_DONTWAIT);
    if (n > 0) {
      read += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A thread waits once, briefly, for a request that arrives in pieces;
      // while stopping an incomplete request is not waited for.
      if (!in_thread || waited || shared_.stopping.load()) return Next::kPark;
      waited = true;
      (void)socket_.Poll(POLLIN, kPieceWaitMs);
      continue;
    }
    return Close();  // closed, or failed before the request was complete
  }
}

Connection::Next Connection::Write(Clock::time_point now) {
  if (held_) {
    SendHeld(now);
    if (held_) return Next::kPark;
  }
  const size_t waiting = unsent_.size();
  if (unsent_.Flush(socket_)) {
    // The client is gone: what waits is dropped.
    MoveTo(ConnState::kClosing);
    return Next::kClose;
  }
  if (unsent_.size() < waiting) {
    write_progress_ = now;
    (void)Charge();  // holds less than before
  }
  if (!unsent_.empty()) return Next::kPark;
  switch (state_) {
    case ConnState::kContinuing:
      MoveTo(ConnState::kReadingBody);
      return Read(now);
    case ConnState::kWriting:
      MoveTo(ConnState::kParked);
      // A reply that ended after the stop on a connection kept alive: its
      // client may send a next request now, which is answered.
      if (shared_.stopping.load()) grace_end_ = now + shared_.config.stop_grace;
      return Read(now);  // a next request, begun or already read, or the wait for one
    case ConnState::kClosing:
      return Next::kClose;
    case ConnState::kParked:
    case ConnState::kReadingHead:
    case ConnState::kReadingBody:
    case ConnState::kWaiting:
    case ConnState::kRunning:
      break;
  }
  assert(false && "nothing waits to be sent in this state");
  return Close();
}

Connection::Next Connection::Resume(Clock::time_point now) {
  switch (state_) {
    case ConnState::kParked:
    case ConnState::kReadingHead:
    case ConnState::kReadingBody:
      return Read(now);
    case ConnState::kContinuing:
    case ConnState::kWriting:
    case ConnState::kClosing:
      return Write(now);
    case ConnState::kWaiting:
    case ConnState::kRunning:
      break;
  }
  assert(false && "only a parked connection is resumed");
  return Close();
}

Connection::Watch Connection::Park(Clock::time_point now) {
  buf_.shrink_to_fit();
  (void)Charge();  // holds no more than before
  // A next request's head is timed from when it first waits here.
  if (state_ == ConnState::kReadingHead && head_deadline_ == Clock::time_point{}) {
    head_deadline_ = now + shared_.config.read_header_timeout;
  }
  if (held_) {
    // Asks again then; only its client's leaving wakes it before.
    return {.interest = Reactor::Interest::kLeave,
            .deadline = held_retry_,
            .sent_at_stop = true,
            .reply_taken_at = std::nullopt,
            .asks_room = true};
  }
  const Clock::time_point deadline = TimeOutAt(state_,
                                               {.head_deadline = head_deadline_,
                                                .body_deadline = body_deadline_,
                                                .write_progress = write_progress_,
                                                .now = now,
                                                .served = served_,
                                                .stop_grace_end = GraceEnd()},
                                               shared_.config);
  switch (state_) {
    case ConnState::kParked:
    case ConnState::kReadingHead:
    case ConnState::kReadingBody:
      return {Reactor::Interest::kRead, deadline, /*sent_at_stop=*/false, std::nullopt};
    case ConnState::kContinuing:
      return {Reactor::Interest::kWrite, deadline, /*sent_at_stop=*/false, std::nullopt};
    case ConnState::kWriting:
    case ConnState::kClosing:
      // A reply within the connection's free bytes holds none of the budget.
      return {Reactor::Interest::kWrite, deadline, /*sent_at_stop=*/true,
              HoldsReplyRoom() ? std::optional(write_progress_) : std::nullopt};
    case ConnState::kWaiting:
    case ConnState::kRunning:
      break;
  }
  assert(false && "a waiting or running request is not parked");
  return {Reactor::Interest::kRead, now, /*sent_at_stop=*/false, std::nullopt};
}

Clock::time_point Connection::GraceEnd() const {
  return std::max(shared_.stop_grace_end.load(), grace_end_);
}

void Connection::TimeOut(Clock::time_point now) {
  const bool grace_over = now >= GraceEnd();
  switch (state_) {
    case ConnState::kParked:
      // The stop's grace's end closes an idle connection without a word.
      if (!grace_over) Tell(served_ ? Refusal::kIdleTimeout : Refusal::kHeadTimeout);
      MoveTo(ConnState::kClosing);
      return;
    case ConnState::kReadingHead:
    case ConnState::kReadingBody:
      if (grace_over) {
        // A request begun is answered at the stop's grace's end, never run.
        Tell(Refusal::kStopping);
        Refuse(503, {}, now);
      } else if (state_ == ConnState::kReadingHead) {
        Tell(Refusal::kHeadTimeout);
        MoveTo(ConnState::kClosing);
      } else {
        // A late body is answered; what its socket does not take at once is
        // dropped with the connection.
        Tell(Refusal::kBodyTimeout);
        Refuse(408, {}, now);
      }
      return;
    case ConnState::kContinuing:
    case ConnState::kWriting:
    case ConnState::kClosing:
      // Not when the stop's deadline or grace came first.
      if (now >= write_progress_ + shared_.config.write_timeout) Tell(Refusal::kWriteTimeout);
      MoveTo(ConnState::kClosing);
      return;
    case ConnState::kWaiting:
    case ConnState::kRunning:
      break;
  }
  assert(false && "only a parked connection times out");
}

void Connection::Tell(Refusal r) const {
  if (shared_.config.on_refusal) shared_.config.on_refusal(r, remote_);
}

void Connection::Queue() {
  assert(state_ == ConnState::kReadingBody);
  MoveTo(ConnState::kWaiting);
  // From here until its reply's first byte, the stop's deadline answers it.
  AwaitReply();
}

void Connection::AwaitReply() {
  ReplyStart begun = ReplyStart::kBegun;
  (void)reply_start_.compare_exchange_strong(begun, ReplyStart::kNone);
}

bool Connection::ClientLeft() const {
  if (run_.load() == RunState::kGone) return true;
  const int events = socket_.Poll(POLLRDHUP, 0);
  return events > 0 && (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::optional<Context::Canceller> Connection::ClientGone() {
  // Until the running request returns, `cancel_` stays as it is.
  if (run_.exchange(RunState::kGone) != RunState::kRunning) return std::nullopt;
  return cancel_;
}

void Connection::WakeForStop() {
  if (thread_wait_.load() != ThreadWait::kAwaiting || socket_.Pending() != 0) return;
  ThreadWait expected = ThreadWait::kAwaiting;
  if (thread_wait_.compare_exchange_strong(expected, ThreadWait::kShut)) {
    (void)socket_.Shutdown(SHUT_RD);
  }
}

void Connection::EndWaitForStop() {
  ThreadWait expected = ThreadWait::kSending;
  if (thread_wait_.compare_exchange_strong(expected, ThreadWait::kShut)) {
    (void)socket_.Shutdown(SHUT_WR);
  }
  ReplyStart none = ReplyStart::kNone;
  if (!reply_start_.compare_exchange_strong(none, ReplyStart::kAnswered)) return;
  // No byte of the reply has gone, and none will: the socket holds nothing
  // of this connection's (a request runs only once the reply before it was
  // sent), so the few bytes of the 503 go at once.
  Tell(Refusal::kStopping);
  const std::string refusal = ReplyCodec::Refusal(503, {});
  const iovec part{const_cast<char*>(refusal.data()), refusal.size()};
  (void)socket_.Send(&part, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)socket_.Shutdown(SHUT_WR);
}

bool Connection::BeginReply() {
  ReplyStart state = ReplyStart::kNone;
  if (!reply_start_.compare_exchange_strong(state, ReplyStart::kBegun) &&
      state == ReplyStart::kAnswered) {
    return false;
  }
  // What the client took of an earlier reply is no progress on this one.
  seen_ = socket_.Progress().value_or(SendProgress{});
  return true;
}

bool Connection::BeginWait() {
  // Either the stop sees the thread waiting, or the thread sees the stop's
  // deadline passed.
  thread_wait_.store(ThreadWait::kSending);
  if (!shared_.stop_passed.load()) return true;
  (void)EndWait();
  return false;
}

bool Connection::EndWait() {
  ThreadWait expected = ThreadWait::kSending;
  if (thread_wait_.compare_exchange_strong(expected, ThreadWait::kBusy)) return true;
  thread_wait_.store(ThreadWait::kBusy);  // the stop shut the sending side
  return false;
}

}  // namespace mallsvc::platform::httpd
