#include "platform/httpd/conn_writer.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace mallsvc::platform::httpd {
namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second, cached per thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[64];
  thread_local size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text, len};
}

Error WriteError(int err) { return Error::New(std::string("write: ") + std::strerror(err)); }

Error NoRoomError() { return Error::New("write: the request memory budget cannot hold the reply"); }

Error StopAnsweredError() { return Error::New("write: the server's stop answered the request"); }

// Bytes already sent that stay in a buffer still sending: below this, or
// below half of the buffer, they are not given back.
constexpr size_t kKeepSentBytes = 64 * 1024;

}  // namespace

size_t Unsent::held() const {
  // A short string's bytes are within it, allocating nothing.
  static const size_t kInline = std::string().capacity();
  size_t n = 0;
  for (const std::string& k : kept_) n += k.capacity() > kInline ? k.capacity() : k.size();
  return n;
}

Error Unsent::Send(Socket s, std::initializer_list<std::string_view> parts, std::string* own) {
  assert(parts.size() <= 8);
  if (!empty()) {
    Keep(parts, 0, own);
    return Error();
  }
  iovec iov[8];
  size_t n = 0, total = 0;
  for (std::string_view p : parts) {
    if (!p.empty() && n < 8) {
      iov[n++] = {const_cast<char*>(p.data()), p.size()};
      total += p.size();
    }
  }
  if (total == 0) return Error();
  ssize_t sent;
  do {
    sent = s.Send(iov, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
    sent = 0;
  }
  if (static_cast<size_t>(sent) < total) Keep(parts, static_cast<size_t>(sent), own);
  return Error();
}

Error Unsent::Flush(Socket s) {
  while (!empty()) {
    iovec iov[8];
    size_t n = 0, skip = sent_;
    for (const std::string& k : kept_) {
      if (n == 8) break;
      iov[n++] = {const_cast<char*>(k.data()) + skip, k.size() - skip};
      skip = 0;
    }
    const ssize_t sent = s.Send(iov, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Error();
      return Fail();
    }
    Took(static_cast<size_t>(sent));
  }
  return Error();
}

void Unsent::Drop() {
  std::vector<std::string>().swap(kept_);  // (clearing would keep the allocations)
  sent_ = 0;
  size_ = 0;
}

void Unsent::Took(size_t n) {
  size_ -= n;
  if (empty()) {
    Drop();
    return;
  }
  while (n > 0) {
    const size_t left = kept_.front().size() - sent_;
    if (n < left) {
      sent_ += n;
      break;
    }
    n -= left;
    kept_.erase(kept_.begin());
    sent_ = 0;
  }
  std::string& front = kept_.front();
  if (sent_ >= kKeepSentBytes && sent_ >= front.capacity() / 2) {
    // A slow client's reply gives its memory back as it goes.
    std::string rest = front.substr(sent_);
    front.swap(rest);
    sent_ = 0;
  }
}

Error Unsent::Fail() {
  Error err = WriteError(errno);
  Drop();
  return err;
}

void Unsent::Keep(std::initializer_list<std::string_view> parts, size_t skip, std::string* own) {
  if (empty()) {
    kept_.clear();
    sent_ = 0;
    last_open_ = false;
  }
  const auto adopted = [own](std::string_view p) {
    return own != nullptr && own->capacity() == own->size() && !own->empty() &&
           p.data() == own->data() && p.size() == own->size();
  };
  // What is left of each part, and whether it is taken over.
  std::string_view rest[8];
  size_t n = 0;
  for (std::string_view p : parts) {
    const size_t drop = std::min(skip, p.size());
    skip -= drop;
    if (drop < p.size() && n < 8) {
      size_ += p.size() - drop;
      // Bytes already sent of a part can only be those of the first kept.
      if (adopted(p) && kept_.empty()) sent_ = drop;
      rest[n++] = adopted(p) ? p : p.substr(drop);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (adopted(rest[i])) {
      kept_.push_back(std::move(*own));
      own->clear();
      last_open_ = false;
      continue;
    }
    if (!last_open_) {
      // Room for the copies up to the next part taken over, at once.
      size_t copies = 0;
      for (size_t j = i; j < n && !adopted(rest[j]); ++j) copies += rest[j].size();
      kept_.emplace_back().reserve(copies);
      last_open_ = true;
    }
    kept_.back().append(rest[i]);
  }
}

ConnWriter::ConnWriter(Socket socket, Unsent& unsent, WaitBounds& bounds,
                       std::chrono::milliseconds write_timeout, std::chrono::milliseconds stall,
                       int version, bool keep_alive, bool head_request, const Context* ctx)
    : socket_(socket),
      unsent_(unsent),
      bounds_(bounds),
      write_timeout_(write_timeout),
      stall_(stall),
      codec_(version, keep_alive, head_request),
      version_(version),
      head_request_(head_request),
      ctx_(ctx) {}

void ConnWriter::WriteHeader(int status) {
  if (status < 100 || status > 999) throw Panic(fmt::format("invalid WriteHeader code {}", status));
  if (status < 200) return;  // informational replies are not supported; the final one counts
  if (status_ == 0) status_ = status;
}

Error ConnWriter::Fail(Error err) {
  failed_ = true;
  return err;
}

bool ConnWriter::Canceled() {
  if (ctx_ == nullptr || !ctx_->Done()) return false;
  failed_ = true;
  return true;
}

Error ConnWriter::SendWaiting(bool until_fits) {
  // A wait for the socket alone ends once its client stalls: no thread
  // waits longer for a client that takes nothing.
  const std::chrono::milliseconds slice =
      std::min(until_fits ? kRoomRetry : stall_, write_timeout_);
  std::chrono::milliseconds idle{0};  // waited while the socket took nothing
  struct PartWait {
    WaitBounds& bounds;
    bool on;
    ~PartWait() {
      if (on) bounds.EndPartWait();
    }
  } part_wait{bounds_, until_fits};
  for (;;) {
    const size_t waiting = unsent_.size();
    if (Error err = unsent_.Flush(socket_); err) return err;
    if (unsent_.size() < waiting) {
      idle = {};
      bounds_.Progressed();
    }
    if (unsent_.empty()) return Error();
    if (until_fits) {
      const WaitBounds::Room room = bounds_.RoomForPart();
      if (room == WaitBounds::Room::kSend) return Error();
      if (room == WaitBounds::Room::kRefuse) {
        // Its client stalled, or no thread may wait: the reply ends.
        unsent_.Drop();
        bounds_.NoRoom();
        return NoRoomError();
      }
    }
    if (!bounds_.BeginWait()) break;
    const int ready = socket_.Poll(POLLOUT, static_cast<int>(slice.count()));
    const int err = errno;
    if (!bounds_.EndWait()) break;
    if (ready == 0) idle = bounds_.PeerTookBytes() ? std::chrono::milliseconds{} : idle + slice;
    if (until_fits && idle >= stall_) {
      // Its client stalled: the wait gives its share up.
      unsent_.Drop();
      bounds_.NoRoom();
      return NoRoomError();
    }
    if (idle >= std::min(stall_, write_timeout_)) {
      unsent_.Drop();
      bounds_.TimedOut();
      return WriteError(EAGAIN);  // as a blocking send that timed out
    }
    if (ready < 0 && err != EINTR) {
      unsent_.Drop();
      return WriteError(err);
    }
  }
  unsent_.Drop();
  return Error::New("write: the server's stop ended the wait");
}

Error ConnWriter::Send(const ReplyCodec::Bytes& bytes, bool in_turn, std::string* own) {
  if (in_turn && !unsent_.empty()) {
    if (Error err = SendWaiting(/*until_fits=*/false); err) return err;
  }
  const bool waited = !unsent_.empty();
  if (Error err = unsent_.Send(socket_, {bytes.head, bytes.body, bytes.tail}, own); err) return err;
  if (!waited && !unsent_.empty()) bounds_.Progressed();  // its bytes begin to wait
  // Also gives back the room taken for what the socket took at once.
  if (bounds_.ChargeUnsent()) return Error();
  // A later part of a streamed reply that the budget cannot hold: the reply
  // keeps its place, and the thread sends the part while its client reads.
  return SendWaiting(/*until_fits=*/true);
}

Error ConnWriter::Write(std::string_view data, size_t* written) {
  if (written) *written = 0;
  if (status_ == 0) status_ = 200;
  if (failed_) return Error::New("write: connection failed");
  if (aborted_) return Error::New("http: response aborted");
  if (!ReplyCodec::BodyAllowed(status_)) {
    return Error::New("http: request method or response status code does not allow body");
  }
  if (!head_sent_) {
    body_.append(data);
  } else if (!data.empty()) {
    ReplyCodec::Bytes bytes;
    if (!codec_.Part(data, bytes)) {
      return Error::New("http: wrote more than the declared Content-Length");
    }
    if (!bytes.body.empty()) {
      if (Canceled()) return Error::New("write: request canceled");
      if (Error err = Send(bytes, /*in_turn=*/true); err) return Fail(err);
    }
  }
  if (written) *written = data.size();
  return Error();
}

Error ConnWriter::SendHead(bool final) {
  if (Canceled()) return Error::New("write: request canceled");
  head_sent_ = true;
  if (bounds_.Stopping()) codec_.CloseAfter();
  // Encoded from the buffered body, which stays until it is sent; a copy of
  // the codec encodes it again should the stop come while it waits.
  const ReplyCodec unencoded = codec_;
  ReplyCodec::Bytes bytes = final ? codec_.Whole(status(), header_, HttpDate(), body_)
                                  : codec_.Begin(status(), header_, HttpDate(), body_);
  switch (bounds_.RoomForReply(bytes.head.size() + bytes.body.size() + bytes.tail.size(), final)) {
    case WaitBounds::Room::kSend:
      break;
    case WaitBounds::Room::kHold:
      if (final) {
        bounds_.HoldReply(
            {unencoded, version_, head_request_, status(), std::move(header_), std::move(body_)});
        return Error();
      }
      [[fallthrough]];
    case WaitBounds::Room::kRefuse:
      return Refuse();
  }
  if (!bounds_.BeginReply()) return Fail(StopAnsweredError());
  if (!final && bounds_.Stopping() && codec_.keep_alive()) {
    // The stop came while the head waited for room.
    codec_ = unencoded;
    codec_.CloseAfter();
    bytes = codec_.Begin(status(), header_, HttpDate(), body_);
  }
  Error err = Send(bytes, /*in_turn=*/false, &body_);
  body_ = std::string();
  if (err) return Fail(err);
  if (!final && codec_.cut())
    return Error::New("http: wrote more than the declared Content-Length");
  return Error();
}

Error ConnWriter::Refuse() {
  failed_ = true;
  if (!bounds_.BeginReply()) return StopAnsweredError();
  const ReplyCodec::Bytes bytes = NoRoomRefusal(version_, head_request_);
  (void)unsent_.Send(socket_, {bytes.head, bytes.body, bytes.tail});
  bounds_.Progressed();
  bounds_.Refused();
  return NoRoomError();
}

ReplyCodec::Bytes HeldReply::Encode(bool close) {
  if (close) codec.CloseAfter();
  return codec.Whole(status, header, HttpDate(), body);
}

ReplyCodec::Bytes HeldReply::Refusal() const { return NoRoomRefusal(version, head_request); }

ReplyCodec::Bytes NoRoomRefusal(int version, bool head_request) {
  ReplyCodec refusal(version, /*keep_alive=*/false, head_request);
  Headers fields;
  fields.Set("Content-Type", "text/plain; charset=utf-8");
  return refusal.Whole(503, fields, HttpDate(), "503 Service Unavailable\n");
}

Error ConnWriter::Flush() {
  if (failed_) return Error::New("write: connection failed");
  if (aborted_) return Error();
  if (status_ == 0) status_ = 200;
  if (head_sent_) return Error();
  return SendHead(/*final=*/false);
}

bool ConnWriter::Finish() {
  if (failed_ || aborted_ || Canceled()) return false;
  if (!head_sent_) {
    if (SendHead(/*final=*/true)) return false;
    return codec_.keep_alive();
  }
  if (Send({.head = {}, .body = codec_.End(), .tail = {}}, /*in_turn=*/false)) return false;
  // Its head went without "Connection: close": its client may send another
  // request, which a stop answers unserved.
  return codec_.Complete() && codec_.keep_alive();
}

}  // namespace mallsvc::platform::httpd
