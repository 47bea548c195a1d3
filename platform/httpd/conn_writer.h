// `ResponseWriter` over a connected socket: the buffering and the waits of a
// reply, whose bytes ReplyCodec (reply_codec.h) makes.
//
// The body is buffered until the handler returns, then sent with its
// Content-Length in one system call together with the head. After a `Flush`
// the rest streams, framed as the codec says. Bytes the socket does not take
// at once wait in the connection's `Unsent`; a streamed part waits
// (blocking) until the one before it has been sent, so a reply keeps at most
// one part unsent; it fails when the socket takes no byte for the write
// time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/httpd/reply_codec.h"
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
  bool empty() const { return sent_ == bytes_.size(); }
  // Bytes not sent yet.
  size_t size() const { return bytes_.size() - sent_; }
  // Sends `parts` after the bytes kept: as much as the socket takes at once
  // (nothing while bytes are kept); keeps the rest. Error when the socket
  // failed (everything kept is then dropped).
  Error Send(Socket s, std::initializer_list<std::string_view> parts);
  // Sends what the socket takes at once of the bytes kept. Error when the
  // socket failed (the bytes are dropped).
  Error Flush(Socket s);
  // Drops the bytes kept.
  void Drop();

 private:
  Error Fail();
  void Keep(std::initializer_list<std::string_view> parts, size_t skip);
  // Marks `n` more bytes as sent.
  void Took(size_t n);

  std::string bytes_;
  size_t sent_ = 0;  // bytes at the front of bytes_ already sent
};

class ConnWriter final : public ResponseWriter {
 public:
  // `unsent`: the connection's bytes not yet sent, which the reply follows.
  // `write_timeout`: how long a wait may go while the socket takes no byte. `version`,
  // `keep_alive`, `head_request`: the request's, as ReplyCodec takes them. `ctx`, when given: the
  // request's context; once it is cancelled nothing more is sent and the
  // connection cannot serve another request.
  ConnWriter(Socket socket, Unsent& unsent, std::chrono::milliseconds write_timeout, int version,
             bool keep_alive, bool head_request, const Context* ctx = nullptr);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Error Write(std::string_view data, size_t* written = nullptr) override;
  Error Flush() override;
  void Abort() override { aborted_ = true; }

  // Completes the response after the handler returned, leaving in the
  // connection's `Unsent` what the socket did not take at once. `closing`: the server is shutting
  // down. Gives true when the connection can serve another request.
  bool Finish(bool closing);

  bool aborted() const { return aborted_; }
  // Status sent or to be sent (200 when the handler set none).
  int status() const { return status_ == 0 ? 200 : status_; }

 private:
  // Encodes and sends the head with the buffered body: the whole reply when
  // `final`, else the start of a streamed one.
  Error SendHead(bool final);
  Error Fail(Error err);
  // Sends `bytes` after those that wait, once those are all sent when
  // `in_turn`; what the socket does not take at once waits.
  Error Send(const ReplyCodec::Bytes& bytes, bool in_turn);
  // Sends all that waits, waiting for the socket while it takes nothing.
  // Error (the bytes dropped) when the socket failed or took nothing for
  // the write time-out.
  Error SendWaiting();
  // True (and the writer failed) once the request's context is cancelled.
  bool Canceled();

  Socket socket_;
  Unsent& unsent_;
  std::chrono::milliseconds write_timeout_;
  ReplyCodec codec_;
  const Context* ctx_;
  Headers header_;
  int status_ = 0;
  std::string body_;  // buffered until the head is sent
  bool head_sent_ = false;
  bool aborted_ = false;
  bool failed_ = false;
};

}  // namespace mallsvc::platform::httpd
