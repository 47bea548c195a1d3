// `ResponseWriter` over a connected socket: the buffering and the waits of a
// reply, whose bytes ReplyCodec (reply_codec.h) makes.
//
// The body is buffered until the handler returns, then sent with its
// Content-Length in one system call together with the head. After a `Flush`
// the rest streams, framed as the codec says. Bytes the socket does not take
// at once wait in the connection's `Unsent`, charged to the memory budget by
// the reply rule (reply_room.h). A streamed part waits (blocking) until
// the one before it has been sent, so a reply keeps at most one part unsent.
// A wait for the socket fails once the socket has taken no byte for the
// write time-out, or at the server stop's deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/reply_codec.h"
#include "platform/httpd/reply_room.h"
#include "platform/httpd/response_writer.h"
#include "platform/httpd/socket.h"
#include "util/context.h"

namespace mallsvc::platform::httpd {

// The bytes of a connection's replies that its socket has not taken yet, in
// order. Sending never waits: what the socket does not take at once is kept
// here, and the connection then waits until the socket is writable again.
// Empty while the client reads its replies.
class Unsent {
 public:
  bool empty() const { return size_ == 0; }
  // Bytes not sent yet.
  size_t size() const { return size_; }
  // Bytes of memory held for them (the allocations; bytes already sent from
  // the first are given back once they are half of it).
  size_t held() const;
  // Sends `parts` after the bytes kept: as much as the socket takes at once
  // (nothing while bytes are kept); keeps the rest. A part that is the whole
  // of `*own` (a string of no more capacity than its size) is kept by taking
  // `*own` over, not by a copy. Error when the socket failed (everything kept
  // is then dropped).
  Error Send(Socket s, std::initializer_list<std::string_view> parts, std::string* own = nullptr);
  // Sends what the socket takes at once of the bytes kept. Error when the
  // socket failed (the bytes are dropped).
  Error Flush(Socket s);
  // Drops the bytes kept.
  void Drop();

 private:
  Error Fail();
  void Keep(std::initializer_list<std::string_view> parts, size_t skip, std::string* own);
  // Marks `n` more bytes as sent.
  void Took(size_t n);

  std::vector<std::string> kept_;  // in order; none empty
  size_t sent_ = 0;                // bytes at the front of kept_[0] already sent
  size_t size_ = 0;
  bool last_open_ = false;  // kept_.back() is a copy that more bytes join
};

// A whole reply that waits for room in the memory budget before its head
// (reply_room.h), parked with its connection: encoded when it goes, so that
// its head says what holds then.
struct HeldReply {
  ReplyCodec codec;
  int version;
  bool head_request;
  int status;
  Headers header;
  std::string body;
  // Its bytes (views of `body`); "Connection: close" when `close`.
  ReplyCodec::Bytes Encode(bool close);
  // The 503 that closes the connection in its place.
  ReplyCodec::Bytes Refusal() const;
};

// The 503 that closes the connection in place of a reply the budget cannot
// hold, for a request of HTTP `version` (HEAD: `head_request`).
ReplyCodec::Bytes NoRoomRefusal(int version, bool head_request);

// What bounds a reply's room and a thread's waits for its connection's
// socket beside the write time-out: the memory budget that the reply bytes
// waiting in Unsent are charged to, by the reply rule (reply_room.h), and
// the server's stop. The connection gives it.
class WaitBounds {
 public:
  // Whether a reply may go.
  enum class Room : uint8_t {
    kSend,    // it holds room for all of its bytes
    kHold,    // a whole one: it waits parked for room (HoldReply)
    kRefuse,  // no room: a 503 in its place
  };
  // Before the head of a reply, whose first `bytes` are about to be sent
  // (`whole`: all of them): takes room in the budget for all of them, by the
  // reply rule; a streamed one may wait for it in the calling thread.
  virtual Room RoomForReply(size_t bytes, bool whole) = 0;
  // The whole reply that RoomForReply told to wait goes to the connection.
  virtual void HoldReply(HeldReply reply) = 0;
  // Charges the bytes that wait (Unsent::held) with the rest of what the
  // connection holds, within the room it holds or open room; false when the
  // budget lacks them (what was charged before stays charged).
  virtual bool ChargeUnsent() = 0;
  // A later part lacks room: asks for it as one that waits in the calling
  // thread, until its client has stalled. kHold: ask again after a while.
  virtual Room RoomForPart() = 0;
  // The part's wait for room ends (sent, or dropped).
  virtual void EndPartWait() = 0;
  // Bytes began to wait, or the socket took some that waited: the client's
  // progress, from which its write time-out and its stall are counted.
  virtual void Progressed() = 0;
  // The client took bytes that the socket held since its progress was last
  // counted (the socket takes no more of ours until it has sent a part of
  // what it holds): its progress is counted from then.
  virtual bool PeerTookBytes() = 0;
  // A reply was refused before its head: its 503 waits in Unsent, whatever
  // the budget holds.
  virtual void Refused() = 0;
  // The client of a reply whose part the budget could not hold stalled: the
  // bytes are dropped and the connection ends.
  virtual void NoRoom() = 0;
  // The server is stopping: a reply whose head is still to be sent says
  // "Connection: close".
  virtual bool Stopping() const = 0;
  // The reply's first byte (or the 503 in its place) is about to go, its
  // room decided: false when the stop's deadline has already answered the
  // request in its place (then nothing of the reply may be sent).
  virtual bool BeginReply() = 0;
  // Around a wait of the calling thread for the socket. BeginWait: false
  // when the stop's deadline has passed, so that it must not wait; EndWait:
  // false when it passed during the wait (the socket's sending side is then
  // shut). The wait fails either way.
  virtual bool BeginWait() = 0;
  virtual bool EndWait() = 0;
  // The socket took no byte for the write time-out: the wait failed.
  virtual void TimedOut() = 0;

 protected:
  ~WaitBounds() = default;
};

class ConnWriter final : public ResponseWriter {
 public:
  // `unsent`: the connection's bytes not yet sent, which the reply follows;
  // `bounds`: what bounds its room and its waits. `write_timeout`: how long a
  // wait may go while the socket takes no byte; `stall`: how long a wait to
  // send a part that lacks room may (its client stalled: the reply is
  // dropped, NoRoom). `version`, `keep_alive`, `head_request`: the request's,
  // as ReplyCodec takes them. `ctx`, when given: the request's context; once
  // it is cancelled nothing more is sent and the connection cannot serve
  // another request.
  ConnWriter(Socket socket, Unsent& unsent, WaitBounds& bounds,
             std::chrono::milliseconds write_timeout, std::chrono::milliseconds stall, int version,
             bool keep_alive, bool head_request, const Context* ctx = nullptr);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Error Write(std::string_view data, size_t* written = nullptr) override;
  Error Flush() override;
  void Abort() override { aborted_ = true; }

  // Completes the response after the handler returned, leaving in the
  // connection's `Unsent` what the socket did not take at once (within the
  // budget). Gives true when the connection can serve another request (its
  // reply did not say close).
  bool Finish();

  bool aborted() const { return aborted_; }
  // Status sent or to be sent (200 when the handler set none).
  int status() const { return status_ == 0 ? 200 : status_; }

 private:
  // Encodes and sends the head with the buffered body: the whole reply when
  // `final`, else the start of a streamed one; hands a whole one to the
  // connection to wait for room, or refuses the reply, when the budget has
  // no room for what the socket may not take.
  Error SendHead(bool final);
  // Sends a 503 that closes the connection in place of the reply.
  Error Refuse();
  Error Fail(Error err);
  // Sends `bytes` after those that wait, once those are all sent when
  // `in_turn`; what the socket does not take at once waits, charged to the
  // budget, or is sent by the calling thread until the rest fits. A body
  // that is the whole of `*own` waits in it, taken over (Unsent::Send).
  Error Send(const ReplyCodec::Bytes& bytes, bool in_turn, std::string* own = nullptr);
  // Sends what waits, waiting for the socket while it takes nothing, until
  // all of it is sent or, when `until_fits`, the rest has room in the budget
  // (RoomForPart, asked after each byte taken and each kRoomRetry). Error
  // (the bytes dropped) when the socket failed, its client took nothing for
  // the stall time (or the write time-out when shorter; TimedOut; when
  // `until_fits`: NoRoom, as also when no thread may wait for room), or the
  // stop's deadline passed.
  Error SendWaiting(bool until_fits);
  // True (and the writer failed) once the request's context is cancelled.
  bool Canceled();

  Socket socket_;
  Unsent& unsent_;
  WaitBounds& bounds_;
  std::chrono::milliseconds write_timeout_;
  std::chrono::milliseconds stall_;
  ReplyCodec codec_;
  const int version_;
  const bool head_request_;
  const Context* ctx_;
  Headers header_;
  int status_ = 0;
  std::string body_;  // buffered until the head is sent
  bool head_sent_ = false;
  bool aborted_ = false;
  bool failed_ = false;
};

}  // namespace mallsvc::platform::httpd
