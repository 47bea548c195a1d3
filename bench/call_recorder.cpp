/*
 * Puts a decorator in front of each database handle and of the Redis client; both copy a call's
 * statement or command into a recorder before handing the same arguments to the real object.
 * Between Start and Stop the recorder keeps what arrives, at other times it drops it, and one
 * mutex covers both the switch and the list, so several threads may issue calls at once. The entry
 * is made before the real call runs, so a call that then fails is recorded too.
 */
#include "bench/call_recorder.h"

#include <utility>

namespace mallsvc::bench {
namespace {

using orm::quelm::Value;
using util::redis_util::IClient;

// Tags each statement with key_, so that a replay can pick the matching connection. Shares
// ownership of inner_ but does not own rec_.
class RecordingExecutor final : public orm::quelm::ContextExecutor {
 public:
  RecordingExecutor(std::string key, std::shared_ptr<ContextExecutor> inner, CallRecorder* rec)
      : key_(std::move(key)), inner_(std::move(inner)), rec_(rec) {}

  Result<orm::quelm::ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                             std::span<const Value> args) override {
    Record(RecordedOp::Kind::kExec, query, args);
    return inner_->ExecContext(ctx, query, args);
  }
  Result<orm::quelm::Rows> QueryContext(const Context& ctx, const std::string& query,
                                        std::span<const Value> args) override {
    Record(RecordedOp::Kind::kQuery, query, args);
    return inner_->QueryContext(ctx, query, args);
  }
  // Rows stream through when the wrapped executor streams them, so a recorded
  // service binds as the real one does.
  bool StreamsRows() const override { return inner_->StreamsRows(); }
  // Recorded as kQuery, just like QueryContext: one entry, however many rows the sink receives.
  Error QueryEachContext(const Context& ctx, const std::string& query, std::span<const Value> args,
                         orm::quelm::RowSink& sink) override {
    Record(RecordedOp::Kind::kQuery, query, args);
    return inner_->QueryEachContext(ctx, query, args, sink);
  }
  Error Close() override { return inner_->Close(); }

 private:
  void Record(RecordedOp::Kind kind, const std::string& query, std::span<const Value> args) {
    RecordedOp op;
    op.kind = kind;
    op.db_key = key_;
    op.sql = query;
    // The span only views the caller's arguments, so the op takes its own elements to keep after
    // the call returns.
    op.args.assign(args.begin(), args.end());
    rec_->Add(std::move(op));
  }

  std::string key_;
  std::shared_ptr<ContextExecutor> inner_;
  CallRecorder* rec_;
};

class RecordingClient final : public IClient {
 public:
  RecordingClient(std::shared_ptr<IClient> inner, CallRecorder* rec)
      : inner_(std::move(inner)), rec_(rec) {}

  Result<std::string> Get(const Context& ctx, std::string_view key) override {
    Record({"GET", std::string(key)});
    return inner_->Get(ctx, key);
  }
  Error Set(const Context& ctx, std::string_view key, std::string_view value,
            std::chrono::seconds ttl) override {
    std::vector<std::string> argv{"SET", std::string(key), std::string(value)};
    // EX is recorded only for a positive ttl: 60 seconds gives SET key value EX 60, while 0 gives
    // the plain three-word SET.
    if (ttl.count() > 0) {
      argv.push_back("EX");
      argv.push_back(std::to_string(ttl.count()));
    }
    Record(std::move(argv));
    return inner_->Set(ctx, key, value, ttl);
  }
  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override {
    Record({"HGETALL", std::string(key)});
    return inner_->HGetAll(ctx, key);
  }
  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, util::redis_util::Value>>& fields) override {
    Record(WithPairs("HMSET", key, fields));
    return inner_->HMSet(ctx, key, fields);
  }
  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) override {
    std::vector<std::string> argv{"HMGET", std::string(key)};
    argv.insert(argv.end(), fields.begin(), fields.end());
    Record(std::move(argv));
    return inner_->HMGet(ctx, key, fields);
  }
  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, util::redis_util::Value>>& fields) override {
    Record(WithPairs("HSET", key, fields));
    return inner_->HSet(ctx, key, fields);
  }
  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override {
    Record({"EXPIRE", std::string(key), std::to_string(ttl.count())});
    return inner_->Expire(ctx, key, ttl);
  }
  Error HMSetExpire(const Context& ctx, std::string_view key,
                    const std::vector<std::pair<std::string, util::redis_util::Value>>& fields,
                    std::chrono::seconds ttl) override {
    // Recorded as the four commands of a transaction marked as one write, so a replay sends them
    // together instead of waiting for each reply in turn.
    RecordWrite({{"MULTI"},
                 WithPairs("HMSET", key, fields),
                 {"EXPIRE", std::string(key), std::to_string(ttl.count())},
                 {"EXEC"}});
    return inner_->HMSetExpire(ctx, key, fields, ttl);
  }
  Result<std::vector<util::redis_util::HashFields>> HGetAllMany(
      const Context& ctx, const std::vector<std::string>& keys) override {
    std::vector<std::vector<std::string>> commands;
    // One HGETALL per key, grouped as one write; with no keys the list stays empty and nothing is
    // recorded.
    for (const std::string& key : keys) commands.push_back({"HGETALL", key});
    RecordWrite(std::move(commands));
    return inner_->HGetAllMany(ctx, keys);
  }
  Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) override {
    // Redis rejects an MGET without keys, so there is no command to record; the call still goes to
    // the wrapped client.
    if (keys.empty()) return inner_->MGet(ctx, keys);
    std::vector<std::string> argv{"MGET"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    Record(std::move(argv));
    return inner_->MGet(ctx, keys);
  }
  Error Close() override { return inner_->Close(); }

 private:
  // Flattens the pairs after the command name and the key, in the order of `fields`: two pairs
  // give six words, name, key, field, value, field, value.
  static std::vector<std::string> WithPairs(
      const char* name, std::string_view key,
      const std::vector<std::pair<std::string, util::redis_util::Value>>& fields) {
    std::vector<std::string> argv{name, std::string(key)};
    for (const auto& [field, value] : fields) {
      argv.push_back(field);
      argv.push_back(util::redis_util::ValueText(value));
    }
    return argv;
  }
  void Record(std::vector<std::string> argv) {
    RecordedOp op;
    op.kind = RecordedOp::Kind::kRedis;
    op.argv = std::move(argv);
    rec_->Add(std::move(op));
  }
  // Commands that the client sends in one write.
  void RecordWrite(std::vector<std::vector<std::string>> commands) {
    std::vector<RecordedOp> ops;
    for (std::vector<std::string>& argv : commands) {
      RecordedOp& op = ops.emplace_back();
      op.kind = RecordedOp::Kind::kRedis;
      op.argv = std::move(argv);
      // Tested after emplace_back, so the size counts the current op: three commands get false,
      // true, true. The first must stay false, or a replay would join it to the Redis command
      // recorded just before.
      op.with_previous = ops.size() > 1;
    }
    // Added in one step, because with_previous refers to the neighbour in the list and an op of
    // another thread in between would change that neighbour.
    rec_->AddAll(std::move(ops));
  }

  std::shared_ptr<IClient> inner_;
  CallRecorder* rec_;
};

}  // namespace

// Each call of a lambda makes a new decorator around the object passed in. They all share this
// recorder, so the ops of every handle and of Redis land in one list.
deps::ClientWrappers CallRecorder::Wrappers() {
  deps::ClientWrappers w;
  w.db = [this](const std::string& key, std::shared_ptr<orm::quelm::ContextExecutor> made)
      -> std::shared_ptr<orm::quelm::ContextExecutor> {
    return std::make_shared<RecordingExecutor>(key, std::move(made), this);
  };
  w.redis = [this](std::shared_ptr<IClient> made) -> std::shared_ptr<IClient> {
    return std::make_shared<RecordingClient>(std::move(made), this);
  };
  return w;
}

void CallRecorder::Start() {
  std::lock_guard lock(mu_);
  ops_.clear();
  on_ = true;
}

// The list is moved into the result before the lock is released; an op that arrives later finds
// on_ false and is dropped. A second Stop without a Start between gives an empty list.
std::vector<RecordedOp> CallRecorder::Stop() {
  std::lock_guard lock(mu_);
  on_ = false;
  return std::move(ops_);
}

// Callers build the op in full before on_ is tested here, so wrapped calls pay for the copies even
// when recording is off.
void CallRecorder::Add(RecordedOp op) {
  std::lock_guard lock(mu_);
  if (on_) ops_.push_back(std::move(op));
}

// One test of on_ covers the whole group, so a Stop from another thread gets all of `ops` or none
// of them.
void CallRecorder::AddAll(std::vector<RecordedOp> ops) {
  std::lock_guard lock(mu_);
  if (!on_) return;
  for (RecordedOp& op : ops) ops_.push_back(std::move(op));
}

}  // namespace mallsvc::bench
