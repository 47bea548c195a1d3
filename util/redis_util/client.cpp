// The Redis client: blocking hiredis contexts in a small pool under one mutex.
// A command takes an idle context (or connects a new one when fewer than the
// pool size are open), runs, and gives it back, straight to the command that
// has waited longest when the pool was full. A reused context that turns
// out to be closed by the server is replaced and the command sent once more.
#include "util/redis_util/client.h"

#include <hiredis/hiredis.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

#include "util/hand_off_queue.h"
#include "util/net.h"
#include "util/redis_util/pipeline.h"
#include "util/wave.h"

namespace mallsvc::util::redis_util {
namespace {

constexpr timeval kConnectTimeout{5, 0};
constexpr timeval kCommandTimeout{3, 0};
// How long a command waits for a free connection when all are busy.
constexpr std::chrono::seconds kPoolTimeout{4};
// Says of a command that it only reads (ClientImpl::Run).
constexpr bool kRead = true;

// A reply read into one object: its elements' texts lie in one buffer, so a
// long array costs a few allocations instead of two per element. Replies of
// the commands used here nest no arrays; the elements of a nested array are
// not kept (the array itself is an element of type REDIS_REPLY_ARRAY).
struct FlatReply {
  struct Element {
    int type;
    size_t offset;  // of its text in `data`
    size_t len;
  };
  int type = REDIS_REPLY_NIL;
  size_t declared = 0;  // number of elements an array announced
  std::string text;     // of a string, status or error reply
  std::vector<Element> elements;
  std::string data;

  std::string_view Text(const Element& e) const { return {data.data() + e.offset, e.len}; }
};

// One reply object per thread is kept for the next reply, its buffers with
// their room (unless they grew large): a reply is read and dropped on the
// thread that sent the command.
constexpr size_t kKeptReplyBytes = 64 * 1024;

std::unique_ptr<FlatReply>& SpareReply() {
  thread_local std::unique_ptr<FlatReply> spare;
  return spare;
}

std::unique_ptr<FlatReply> NewReply() {
  std::unique_ptr<FlatReply> reply = std::move(SpareReply());
  if (!reply) return std::make_unique<FlatReply>();
  reply->type = REDIS_REPLY_NIL;
  reply->declared = 0;
  reply->text.clear();
  reply->elements.clear();
  reply->data.clear();
  return reply;
}

void DropReply(FlatReply* reply) {
  std::unique_ptr<FlatReply> owned(reply);
  std::unique_ptr<FlatReply>& spare = SpareReply();
  if (!spare && owned->data.capacity() + owned->text.capacity() +
                        owned->elements.capacity() * sizeof(FlatReply::Element) <=
                    kKeptReplyBytes) {
    spare = std::move(owned);
  }
}

struct ReplyDeleter {
  void operator()(FlatReply* reply) const { DropReply(reply); }
};
using Reply = std::unique_ptr<FlatReply, ReplyDeleter>;

// The reply functions of the hiredis reader. A value inside an array is
// stored in the array's object, which the reader is given back as the value's
// object; only the outermost object is ever freed. None may throw into the
// reader: a failure gives nullptr, which the reader reports as out of memory.
FlatReply* Outermost(const redisReadTask* task) {
  while (task->parent != nullptr) task = task->parent;
  return static_cast<FlatReply*>(task->obj);
}

template <typename Fill>
void* Store(const redisReadTask* task, int type, Fill fill) {
  try {
    if (task->parent == nullptr) {
      std::unique_ptr<FlatReply> reply = NewReply();
      reply->type = type;
      fill(*reply, nullptr);
      return reply.release();
    }
    FlatReply* outer = Outermost(task);
    if (task->parent->parent == nullptr) {  // an element of the outermost array
      outer->elements.push_back({type, outer->data.size(), 0});
      fill(*outer, &outer->elements.back());
    }
    return outer;
  } catch (...) {
    return nullptr;
  }
}

void* CreateString(const redisReadTask* task, char* str, size_t len) {
  return Store(task, task->type, [&](FlatReply& r, FlatReply::Element* e) {
    if (e == nullptr) {
      r.text.assign(str, len);
    } else {
      r.data.append(str, len);
      e->len = len;
    }
  });
}

void* CreateArray(const redisReadTask* task, int elements) {
  return Store(task, REDIS_REPLY_ARRAY, [&](FlatReply& r, FlatReply::Element* e) {
    if (e == nullptr) {
      r.declared = static_cast<size_t>(elements);
      r.elements.reserve(r.declared);
    }
  });
}

void* CreateInteger(const redisReadTask* task, long long) {
  return Store(task, REDIS_REPLY_INTEGER, [](FlatReply&, FlatReply::Element*) {});
}

void* CreateNil(const redisReadTask* task) {
  return Store(task, REDIS_REPLY_NIL, [](FlatReply&, FlatReply::Element*) {});
}

void FreeReply(void* reply) { DropReply(static_cast<FlatReply*>(reply)); }

redisReplyObjectFunctions kFlatReplyFunctions{CreateString, CreateArray, CreateInteger, CreateNil,
                                              FreeReply};

Error RedisErr(std::string text) { return Error::New("redis: " + text); }

// One command in the protocol's request form: an array of bulk strings, so
// every argument travels binary-safe ("*<count>\r\n" then "$<length>\r\n<bytes>\r\n"
// per argument), written as the arguments are added.
class Args {
 public:
  Args& Add(std::string_view s) {
    AppendLine('$', s.size());
    body_.append(s);
    body_.append("\r\n");
    ++argc_;
    return *this;
  }
  // The whole command.
  std::string Command() const {
    std::string out;
    out.reserve(body_.size() + 16);
    AppendLine(out, '*', argc_);
    out.append(body_);
    return out;
  }

 private:
  static void AppendLine(std::string& out, char kind, size_t n) {
    char buf[24];
    buf[0] = kind;
    char* end = std::to_chars(buf + 1, buf + sizeof buf - 2, n).ptr;
    *end++ = '\r';
    *end++ = '\n';
    out.append(buf, static_cast<size_t>(end - buf));
  }
  void AppendLine(char kind, size_t n) { AppendLine(body_, kind, n); }

  std::string body_;
  size_t argc_ = 0;
};

// The host and port to connect to of "host:port" ("[v6]:port"; an empty
// host is 127.0.0.1); false unless the address splits, its host is one
// (util/net.h: no scheme, user or path) and its port a number 1-65535.
bool HostAndPort(std::string_view addr, std::string& host, int& port) {
  HostPort parts;
  if (SplitHostPort(addr, parts) != nullptr || HostProblem(parts.host) != nullptr ||
      PortProblem(parts.port, false) != nullptr) {
    return false;
  }
  host = std::string(parts.BareHost());
  if (host.empty()) host = "127.0.0.1";
  port = 0;
  std::from_chars(parts.port.data(), parts.port.data() + parts.port.size(), port);
  return true;
}

void IgnoreSigpipe() {
  static std::once_flag once;
  // hiredis writes with plain write(): a server that went away must give
  // EPIPE to the command, not end the process.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Reads `count` replies into `out` on a connection whose commands are
// buffered, in a branch of a wave: the commands are written, and each wait
// for the server is util::WaitReady's (the other branches run meanwhile), at
// most the command time-out; alone in its wave, the read's own. False on
// failure: `c->err` set, or `timed_out`.
bool ReadRepliesInBranch(redisContext* c, size_t count, Reply* out, bool& timed_out) {
  int done = 0;
  do {
    if (redisBufferWrite(c, &done) == REDIS_ERR) return false;
  } while (done == 0);
  constexpr int kWaitMs = static_cast<int>(kCommandTimeout.tv_sec * 1000);
  for (size_t i = 0; i < count; ++i) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(c, &raw) == REDIS_ERR) return false;
    while (raw == nullptr) {
      // The socket's receive time-out is the command time-out.
      if (util::AloneInWave()) {
        if (redisBufferRead(c) == REDIS_ERR) return false;
        if (redisGetReplyFromReader(c, &raw) == REDIS_ERR) return false;
        continue;
      }
      const int ready = util::WaitReady(c->fd, POLLIN, kWaitMs);
      if (ready == 0) {
        timed_out = true;
        return false;
      }
      if (ready < 0 || redisBufferRead(c) == REDIS_ERR) {
        if (c->err == 0) c->err = REDIS_ERR_IO;
        return false;
      }
      if (redisGetReplyFromReader(c, &raw) == REDIS_ERR) return false;
    }
    out[i].reset(static_cast<FlatReply*>(raw));
  }
  return true;
}

// A command (or several sent in one write) of a branch, waiting to go out
// with those of the other branches. `read_ends`, when set, are the ends in
// `wire` of its `count` commands, all reads.
struct Pending {
  const Context* ctx;
  std::string_view wire;
  size_t count;
  Reply* out;
  Error err;
  const size_t* read_ends = nullptr;
};

// A copy of `r` for a second command that it answers.
Reply CopyReply(const FlatReply& r) {
  Reply copy(NewReply().release());
  *copy = r;  // into the spare's buffers when there is one
  return copy;
}

class ClientImpl final : public IClient, public util::BatchTarget {
 public:
  ClientImpl(std::string addr, std::string password, int64_t db, int pool_size)
      : addr_(addr.empty() ? "localhost:6379" : std::move(addr)),
        password_(std::move(password)),
        db_(db),
        max_open_(pool_size > 0
                      ? pool_size
                      : std::max(10, 10 * static_cast<int>(std::thread::hardware_concurrency()))) {
    IgnoreSigpipe();
  }

  ~ClientImpl() override {
    for (redisContext* c : idle_) redisFree(c);
  }

  Result<std::string> Get(const Context& ctx, std::string_view key) override {
    Result<Reply> r = Run(ctx, Args().Add("GET").Add(key), kRead);
    if (!r.ok()) return r.error();
    FlatReply* reply = r->get();
    if (reply->type == REDIS_REPLY_NIL) return ErrNil();
    if (reply->type != REDIS_REPLY_STRING) return Unexpected(reply);
    return std::move(reply->text);
  }

  Error Set(const Context& ctx, std::string_view key, std::string_view value,
            std::chrono::seconds ttl) override {
    Args args;
    args.Add("SET").Add(key).Add(value);
    if (ttl.count() > 0) args.Add("EX").Add(std::to_string(ttl.count()));
    return RunStatus(ctx, args);
  }

  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override {
    Result<Reply> r = Run(ctx, Args().Add("HGETALL").Add(key), kRead);
    if (!r.ok()) return r.error();
    FlatReply* reply = r->get();
    if (reply->type != REDIS_REPLY_ARRAY || reply->declared % 2 != 0) return Unexpected(reply);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i + 1 < reply->elements.size(); i += 2) {
      const FlatReply::Element& k = reply->elements[i];
      const FlatReply::Element& v = reply->elements[i + 1];
      if (k.type != REDIS_REPLY_STRING || v.type != REDIS_REPLY_STRING) return Unexpected(reply);
      out.insert_or_assign(std::string(reply->Text(k)), std::string(reply->Text(v)));
    }
    return out;
  }

  Result<HashFields> HGetAllFields(const Context& ctx, std::string_view key) override {
    Result<Reply> r = Run(ctx, Args().Add("HGETALL").Add(key), kRead);
    if (!r.ok()) return r.error();
    return FieldsOf(r->get());
  }

  Result<std::vector<HashFields>> HGetAllMany(const Context& ctx,
                                              const std::vector<std::string>& keys) override {
    std::vector<HashFields> out;
    if (keys.empty()) return out;
    std::string wire;
    std::vector<size_t> ends;
    ends.reserve(keys.size());
    for (const std::string& key : keys) {
      wire += Args().Add("HGETALL").Add(key).Command();
      ends.push_back(wire.size());
    }
    std::vector<Reply> replies(keys.size());
    if (Error err = Exchange(ctx, wire, replies.size(), replies.data(), ends.data()); err) {
      return err;
    }
    out.reserve(keys.size());
    for (Reply& reply : replies) {
      if (reply->type == REDIS_REPLY_ERROR) return Error::New(std::move(reply->text));
      Result<HashFields> fields = FieldsOf(reply.get());
      if (!fields.ok()) return fields.error();
      out.push_back(std::move(*fields));
    }
    return out;
  }

  Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) override {
    if (keys.empty()) return std::vector<std::optional<std::string>>();
    Args args;
    args.Add("MGET");
    for (const std::string& key : keys) args.Add(key);
    Result<Reply> r = Run(ctx, args, kRead);
    if (!r.ok()) return r.error();
    return ValuesOf(r->get());
  }

  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, Value>>& fields) override {
    return RunStatus(ctx, FieldArgs("HMSET", key, fields));
  }

  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) override {
    Args args;
    args.Add("HMGET").Add(key);
    for (const std::string& f : fields) args.Add(f);
    Result<Reply> r = Run(ctx, args, kRead);
    if (!r.ok()) return r.error();
    return ValuesOf(r->get());
  }

  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, Value>>& fields) override {
    Result<Reply> r = Run(ctx, FieldArgs("HSET", key, fields));
    return r.ok() ? Error() : r.error();
  }

  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override {
    Result<Reply> r = Run(ctx, Args().Add("EXPIRE").Add(key).Add(std::to_string(ttl.count())));
    return r.ok() ? Error() : r.error();
  }

  Error HMSetExpire(const Context& ctx, std::string_view key,
                    const std::vector<std::pair<std::string, Value>>& fields,
                    std::chrono::seconds ttl) override {
    std::string wire = Args().Add("MULTI").Command();
    wire += FieldArgs("HMSET", key, fields).Command();
    wire += Args().Add("EXPIRE").Add(key).Add(std::to_string(ttl.count())).Command();
    wire += Args().Add("EXEC").Command();
    Reply replies[4];
    if (Error err = Exchange(ctx, wire, 4, replies); err) return err;
    // A command refused while queued (wrong arguments) discards the
    // transaction: its error, not EXEC's "EXECABORT".
    for (int i = 0; i < 3; ++i) {
      if (replies[i]->type == REDIS_REPLY_ERROR) return Error::New(std::move(replies[i]->text));
    }
    const FlatReply& exec = *replies[3];
    if (exec.type == REDIS_REPLY_ERROR) return Error::New(exec.text);
    if (exec.type != REDIS_REPLY_ARRAY || exec.elements.size() != 2) return Unexpected(&exec);
    for (const FlatReply::Element& e : exec.elements) {
      if (e.type == REDIS_REPLY_ERROR) return Error::New(std::string(exec.Text(e)));
    }
    return Error();
  }

  Error Close() override {
    std::vector<redisContext*> idle;
    {
      std::lock_guard lk(mu_);
      idle.swap(idle_);
      open_ -= static_cast<int>(idle.size());
    }
    for (redisContext* c : idle) redisFree(c);
    return Error();
  }

 private:
  static Args FieldArgs(std::string_view cmd, std::string_view key,
                        const std::vector<std::pair<std::string, Value>>& fields) {
    Args args;
    args.Add(cmd).Add(key);
    for (const auto& [field, value] : fields) args.Add(field).Add(ValueText(value));
    return args;
  }

  // The pairs of an HGETALL reply, in the server's order.
  static Result<HashFields> FieldsOf(const FlatReply* reply) {
    if (reply->type != REDIS_REPLY_ARRAY || reply->declared % 2 != 0) return Unexpected(reply);
    HashFields out;
    out.reserve(reply->elements.size() / 2);
    for (size_t i = 0; i + 1 < reply->elements.size(); i += 2) {
      const FlatReply::Element& k = reply->elements[i];
      const FlatReply::Element& v = reply->elements[i + 1];
      if (k.type != REDIS_REPLY_STRING || v.type != REDIS_REPLY_STRING) return Unexpected(reply);
      out.emplace_back(reply->Text(k), reply->Text(v));
    }
    return out;
  }

  // The values of an HMGET or MGET reply; nullopt for a nil element.
  static Result<std::vector<std::optional<std::string>>> ValuesOf(const FlatReply* reply) {
    if (reply->type != REDIS_REPLY_ARRAY) return Unexpected(reply);
    std::vector<std::optional<std::string>> out;
    out.reserve(reply->elements.size());
    for (const FlatReply::Element& v : reply->elements) {
      if (v.type == REDIS_REPLY_STRING) {
        out.emplace_back(std::string(reply->Text(v)));
      } else {
        out.emplace_back(std::nullopt);
      }
    }
    return out;
  }

  static Error Unexpected(const FlatReply* reply) {
    return RedisErr("unexpected reply type " + std::to_string(reply->type));
  }

  // A command whose reply is a status such as "OK".
  Error RunStatus(const Context& ctx, const Args& args) {
    Result<Reply> r = Run(ctx, args);
    return r.ok() ? Error() : r.error();
  }

  // Sends `args` and gives the reply; an error reply becomes an error whose
  // text is the server's.
  // A read (kRead) may share its reply with an identical read of another
  // branch in the same pipeline.
  Result<Reply> Run(const Context& ctx, const Args& args, bool read = false) {
    const std::string wire = args.Command();
    const size_t end = wire.size();
    Reply reply;
    if (Error err = Exchange(ctx, wire, 1, &reply, read ? &end : nullptr); err) return err;
    if (reply->type == REDIS_REPLY_ERROR) return Error::New(std::move(reply->text));
    return reply;
  }

  // The commands of the branches of a wave that waited for each other, all
  // of one call: sent in one write on one connection and their replies read
  // in order (those whose context is done send nothing). A failure of the
  // exchange is each one's error.
  void SendBatch(std::span<void* const> items) override {
    std::vector<Pending*> sent;
    std::vector<BatchPart> parts;
    for (void* item : items) {
      auto* p = static_cast<Pending*>(item);
      if (p->ctx->Done()) {
        p->err = p->ctx->Err();
        continue;
      }
      sent.push_back(p);
      parts.push_back({p->wire, p->count, p->read_ends});
    }
    if (sent.empty()) return;
    BatchWire batch = BuildBatchWire(parts);
    if (sent.size() == 1 && batch.count == sent[0]->count) {
      sent[0]->err = ExchangeNow(*sent[0]->ctx, sent[0]->wire, sent[0]->count, sent[0]->out);
      return;
    }
    std::vector<Reply> replies(batch.count);
    if (Error err = ExchangeNow(*sent[0]->ctx, batch.wire, batch.count, replies.data()); err) {
      for (Pending* p : sent) p->err = err;
      return;
    }
    // Every command but the last that a reply answers gets a copy of it.
    std::vector<size_t> left(batch.count, 0);
    for (const std::vector<size_t>& from : batch.source) {
      for (size_t r : from) ++left[r];
    }
    for (size_t k = 0; k < sent.size(); ++k) {
      for (size_t i = 0; i < sent[k]->count; ++i) {
        const size_t r = batch.source[k][i];
        sent[k]->out[i] = --left[r] == 0 ? std::move(replies[r]) : CopyReply(*replies[r]);
      }
    }
  }

  // Sends `wire` (one or more commands in the request form) in one write and
  // reads `count` replies into `out`, error replies included. Under a
  // cancelled `ctx` nothing is sent (ctx.Err()); once sent, every reply is
  // read whatever `ctx` does meanwhile. In a branch of a wave the commands
  // wait for those of the other branches and go out with them in one write
  // (util::JoinBatch). Errors: the pool's, the connection's.
  // `read_ends`: as BatchPart's.
  Error Exchange(const Context& ctx, std::string_view wire, size_t count, Reply* out,
                 const size_t* read_ends = nullptr) {
    if (ctx.Done()) return ctx.Err();
    if (util::InBranch()) {
      Pending pending{&ctx, wire, count, out, Error(), read_ends};
      if (util::JoinBatch(*this, &pending)) return pending.err;
    }
    return ExchangeNow(ctx, wire, count, out);
  }

  Error ExchangeNow(const Context& ctx, std::string_view wire, size_t count, Reply* out) {
    if (ctx.Done()) return ctx.Err();
    for (int attempt = 0;; ++attempt) {
      bool fresh = false;
      Result<redisContext*> taken = Take(ctx, fresh);
      if (!taken.ok()) return taken.error();
      redisContext* c = *taken;
      if (ctx.Done()) {  // cancelled while it waited or connected: send nothing
        Give(c);
        return ctx.Err();
      }
      errno = 0;
      bool ok = redisAppendFormattedCommand(c, wire.data(), wire.size()) == REDIS_OK;
      bool timed_out = false;
      if (ok && util::InBranch()) {
        ok = ReadRepliesInBranch(c, count, out, timed_out);
      } else {
        for (size_t i = 0; ok && i < count; ++i) {
          void* raw = nullptr;
          ok = redisGetReply(c, &raw) == REDIS_OK && raw != nullptr;
          out[i].reset(static_cast<FlatReply*>(raw));
        }
      }
      if (ok) {
        Give(c);
        return Error();
      }
      // hiredis leaves errno of the failed read or write in place.
      timed_out =
          timed_out || (c->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK));
      // A reused connection that the server closed meanwhile: retry once on
      // a new one. A time-out is not retried: the server may be alive but slow.
      bool closed = c->err == REDIS_ERR_EOF || (c->err == REDIS_ERR_IO && !timed_out);
      Error err = RedisErr(timed_out ? std::string("i/o timeout") : std::string(c->errstr));
      Drop(c);
      if (!(closed && !fresh && attempt == 0)) return err;
      // The server closed one idle connection, so likely all of them (it
      // restarted): the retry connects anew instead of taking another.
      (void)Close();
    }
  }

  // An idle connection, or a new one when the pool has room; `fresh` tells
  // which. With every connection busy it waits its turn, at most kPoolTimeout,
  // and gives ctx.Err() at once when `ctx` is cancelled meanwhile.
  //
  // A branch of a wave whose siblings hold connections waits for theirs
  // instead (the call never holds some while it waits for more).
  Result<redisContext*> Take(const Context& ctx, bool& fresh) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (waiters_.empty() && !idle_.empty()) {
        redisContext* c = idle_.back();
        idle_.pop_back();
        util::NoteLeaseTaken();
        return c;
      }
      if (waiters_.empty() && open_ < max_open_) {
        ++open_;
        lk.unlock();
        break;
      }
      lk.unlock();
      const bool sibling_gave = util::WaitForSiblingLease();
      if (ctx.Done()) return ctx.Err();
      lk.lock();
      if (sibling_gave) continue;
      Waiters::Outcome handed = waiters_.Wait(lk, ctx, Waiters::Clock::now() + kPoolTimeout);
      if (handed.status == Waiters::Status::kCancelled) return ctx.Err();
      if (handed.status == Waiters::Status::kTimedOut) return RedisErr("connection pool timeout");
      util::NoteLeaseTaken();
      if (handed.value != nullptr) return handed.value;
      // Handed the slot of a connection that was dropped: connect in it.
      fresh = true;
      Result<redisContext*> made = Connect();
      if (!made.ok()) ReleaseSlot();
      return made;
    }
    util::NoteLeaseTaken();
    fresh = true;
    Result<redisContext*> made = Connect();
    if (!made.ok()) ReleaseSlot();
    return made;
  }

  void Give(redisContext* c) {
    util::NoteLeaseGiven();
    std::lock_guard lk(mu_);
    if (!waiters_.HandOff(c)) idle_.push_back(c);
  }

  void Drop(redisContext* c) {
    redisFree(c);
    ReleaseSlot();
  }

  // Frees the slot of a connection that is not (or no longer) open: to the
  // longest waiter, which connects in it, else to the pool.
  void ReleaseSlot() {
    util::NoteLeaseGiven();
    std::lock_guard lk(mu_);
    if (!waiters_.HandOff(nullptr)) --open_;
  }

  Result<redisContext*> Connect() {
    redisContext* c;
    if (!addr_.empty() && addr_.front() == '/') {
      c = redisConnectUnixWithTimeout(addr_.c_str(), kConnectTimeout);
    } else {
      std::string host;
      int port = 0;
      if (!HostAndPort(addr_, host, port)) return RedisErr("invalid address " + addr_);
      c = redisConnectWithTimeout(host.c_str(), port, kConnectTimeout);
    }
    if (c == nullptr) return RedisErr("cannot allocate a connection");
    if (c->err != 0) {
      Error err = RedisErr("connect " + addr_ + ": " + c->errstr);
      redisFree(c);
      return err;
    }
    if (ConnectedToItself(c->fd)) {  // a refused connect in effect: free the port at once
      ResetOnClose(c->fd);
      redisFree(c);
      return RedisErr("connect " + addr_ + ": " + kConnectedToItself);
    }
    c->reader->fn = &kFlatReplyFunctions;
    redisSetTimeout(c, kCommandTimeout);
    if (!password_.empty()) {
      if (Error err = Handshake(c, {"AUTH", password_}); err) return err;
    }
    if (db_ > 0) {
      if (Error err = Handshake(c, {"SELECT", std::to_string(db_)}); err) return err;
    }
    return c;
  }

  // Runs a set-up command on a new connection; frees the connection on failure.
  static Error Handshake(redisContext* c, std::initializer_list<std::string> words) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& w : words) {
      argv.push_back(w.data());
      lens.push_back(w.size());
    }
    Reply reply(static_cast<FlatReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
    Error err;
    if (reply == nullptr) {
      err = RedisErr(c->errstr);
    } else if (reply->type == REDIS_REPLY_ERROR) {
      // The server's text names the failure, never the password.
      err = Error::New(reply->text);
    }
    if (err) redisFree(c);
    return err;
  }

  const std::string addr_;
  const std::string password_;
  const int64_t db_;
  const int max_open_;

  using Waiters = HandOffQueue<redisContext*>;

  std::mutex mu_;
  // Commands waiting for a connection (null: for a slot to connect in); they
  // wait only while none is idle and every slot is taken.
  Waiters waiters_;
  std::vector<redisContext*> idle_;
  int open_ = 0;
};

}  // namespace

Result<HashFields> IClient::HGetAllFields(const Context& ctx, std::string_view key) {
  Result<std::map<std::string, std::string>> all = HGetAll(ctx, key);
  if (!all.ok()) return all.error();
  return HashFields(std::make_move_iterator(all->begin()), std::make_move_iterator(all->end()));
}

const Error& ErrNil() {
  static const Error kNil = Error::New("redis: nil");
  return kNil;
}

std::string ValueText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      // Fixed notation with the fewest digits that read back to the same number.
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed);
      return std::string(buf, end);
    }
  };
  return std::visit(Visitor{}, v);
}

Error CheckAddr(std::string_view addr) {
  if (!addr.empty() && addr.front() == '/') return Error();
  std::string host;
  int port = 0;
  if (HostAndPort(addr, host, port)) return Error();
  return Error::New(
      "host:port with a host name or IP address (no scheme, user or path) and a port from 1 to "
      "65535, or the path of a Unix socket");
}

std::shared_ptr<IClient> NewClient(std::string addr, std::string password, int64_t db,
                                   int pool_size) {
  return std::make_shared<ClientImpl>(std::move(addr), std::move(password), db, pool_size);
}

}  // namespace mallsvc::util::redis_util
