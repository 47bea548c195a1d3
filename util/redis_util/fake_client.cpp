/*
 * Answers the commands of the client interface from an ordered map in memory. A command takes
 * `mu_`, builds its argument list and hands it to Begin, which logs it, counts a round trip and
 * gives out a queued failure; the data is touched only after that, so a failed command is logged
 * but changes nothing. The private helpers never lock, because `mu_` is not recursive and their
 * caller already holds it. Hash writes are applied from the logged argument list itself, so log
 * and data cannot drift apart. Expiry is lazy: an entry past its time stays in the map until a
 * lookup finds it.
 */
#include "util/redis_util/fake_client.h"

#include "util/strings/ascii.h"
#include "util/time_util/clock.h"

namespace mallsvc::util::redis_util {
namespace {

const char kWrongType[] = "WRONGTYPE Operation against a key holding the wrong kind of value";

Error WrongArgs(std::string_view cmd) {
  return Error::New("ERR wrong number of arguments for '" + std::string(cmd) + "' command");
}

// Cuts off the part below a millisecond. Expiry times are set and compared through this one
// function, so both sides are rounded the same way.
int64_t NowMs() { return time_util::Now().UnixNano() / 1'000'000; }

}  // namespace

// A context that is done returns before anything else happens: nothing is logged or counted, and a
// queued failure stays queued for the next command.
Error FakeClient::Begin(const Context& ctx, Command cmd) {
  if (ctx.Done()) return ctx.Err();
  // Logged before the failure queue is looked at, so a command that fails still shows in calls()
  // and round_trips().
  calls_.push_back(std::move(cmd));
  ++round_trips_;
  if (failures_.empty()) return Error();
  // Failures leave in the order they were queued. The error is moved out first because pop_front
  // destroys the element.
  Error err = std::move(failures_.front());
  failures_.pop_front();
  return err;
}

// The pointer stays valid while other keys are added, as std::map does not move its nodes, but not
// once this entry is erased.
FakeClient::Entry* FakeClient::Find(std::string_view key) {
  auto it = data_.find(key);
  if (it == data_.end()) return nullptr;
  // As the server: a key lives up to and including its expiry millisecond.
  if (it->second.expires_at_ms && NowMs() > *it->second.expires_at_ms) {
    // Erasing here also lets a later hash write start from a new entry, without the fields or the
    // expiry of the old one.
    data_.erase(it);
    return nullptr;
  }
  return &it->second;
}

// Cannot erase, so an expired entry is only reported as absent and stays stored. TimeToLive uses
// this overload; the commands are not const and get the erasing one, even where they keep the
// result in a const pointer.
const FakeClient::Entry* FakeClient::Find(std::string_view key) const {
  auto it = data_.find(key);
  if (it == data_.end()) return nullptr;
  if (it->second.expires_at_ms && NowMs() > *it->second.expires_at_ms) return nullptr;
  return &it->second;
}

Result<std::string> FakeClient::Get(const Context& ctx, std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error err = Begin(ctx, {"GET", std::string(key)}); err) return err;
  const Entry* e = Find(key);
  if (e == nullptr) return ErrNil();
  const auto* s = std::get_if<std::string>(&e->value);
  if (s == nullptr) return Error::New(kWrongType);
  return *s;
}

// A `ttl` of zero or less means no expiry, and then the logged command has no EX part either.
Error FakeClient::Set(const Context& ctx, std::string_view key, std::string_view value,
                      std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  Command cmd = {"SET", std::string(key), std::string(value)};
  if (ttl.count() > 0) {
    cmd.push_back("EX");
    cmd.push_back(std::to_string(ttl.count()));
  }
  if (Error err = Begin(ctx, std::move(cmd)); err) return err;
  Entry entry{std::string(value), std::nullopt};
  if (ttl.count() > 0) entry.expires_at_ms = NowMs() + ttl.count() * 1000;
  // The whole entry is replaced, so neither a former hash nor a former expiry survives. With a
  // `ttl` of 60 the new entry expires 60,000 ms from now.
  data_.insert_or_assign(std::string(key), std::move(entry));
  return Error();
}

Result<std::map<std::string, std::string>> FakeClient::HGetAll(const Context& ctx,
                                                               std::string_view key) {
  std::lock_guard lock(mu_);
  if (Error err = Begin(ctx, {"HGETALL", std::string(key)}); err) return err;
  const Entry* e = Find(key);
  if (e == nullptr) return Hash();
  const auto* h = std::get_if<Hash>(&e->value);
  if (h == nullptr) return Error::New(kWrongType);
  return *h;
}

// Flattens the pairs behind name and key: {{"a", 1}, {"b", 2.5}} for key "h" becomes {"HMSET",
// "h", "a", "1", "b", "2.5"}. A field given twice is kept twice.
FakeClient::Command FakeClient::FieldsCommand(
    std::string_view cmd_name, std::string_view key,
    const std::vector<std::pair<std::string, Value>>& fields) {
  Command cmd = {std::string(cmd_name), std::string(key)};
  for (const auto& [field, value] : fields) {
    cmd.push_back(field);
    cmd.push_back(ValueText(value));
  }
  return cmd;
}

Error FakeClient::ApplyFields(const Command& cmd) {
  // Four is the least a hash write needs: name, key, one field, one value. The check comes before
  // the lookup so that a write without fields does not create an empty hash.
  if (cmd.size() < 4) return WrongArgs(strings::ToLower(cmd[0]));
  const std::string& key = cmd[1];
  Entry* e = Find(key);
  // Only a new key gets an entry without expiry; an existing one is changed in place and so keeps
  // the expiry it has.
  if (e == nullptr) e = &data_.insert_or_assign(key, Entry{Hash(), std::nullopt}).first->second;
  auto* h = std::get_if<Hash>(&e->value);
  if (h == nullptr) return Error::New(kWrongType);
  // Pairs start at index 2, after name and key. When a field occurs twice the later value wins.
  for (size_t i = 2; i + 1 < cmd.size(); i += 2) (*h)[cmd[i]] = cmd[i + 1];
  return Error();
}

// A missing key is left missing and is no error, so Expire answers it with success.
void FakeClient::ApplyExpire(std::string_view key, std::chrono::seconds ttl) {
  Entry* e = Find(key);
  if (e == nullptr) return;
  if (ttl.count() <= 0) {
    // Find has just shown the key to be present, so this second lookup cannot give end(), which
    // erase must not get.
    data_.erase(data_.find(key));
  } else {
    e->expires_at_ms = NowMs() + ttl.count() * 1000;
  }
}

Error FakeClient::WriteFields(const Context& ctx, std::string_view cmd_name, std::string_view key,
                              const std::vector<std::pair<std::string, Value>>& fields) {
  std::lock_guard lock(mu_);
  Command cmd = FieldsCommand(cmd_name, key, fields);
  // Begin gets a copy, because ApplyFields still needs the list. The argument count is checked
  // after this, so a write without fields is logged and a queued failure takes precedence over its
  // error.
  if (Error err = Begin(ctx, cmd); err) return err;
  return ApplyFields(cmd);
}

Error FakeClient::HMSet(const Context& ctx, std::string_view key,
                        const std::vector<std::pair<std::string, Value>>& fields) {
  return WriteFields(ctx, "HMSET", key, fields);
}

Error FakeClient::HSet(const Context& ctx, std::string_view key,
                       const std::vector<std::pair<std::string, Value>>& fields) {
  return WriteFields(ctx, "HSET", key, fields);
}

Result<std::vector<std::optional<std::string>>> FakeClient::HMGet(
    const Context& ctx, std::string_view key, const std::vector<std::string>& fields) {
  std::lock_guard lock(mu_);
  Command cmd = {"HMGET", std::string(key)};
  cmd.insert(cmd.end(), fields.begin(), fields.end());
  if (Error err = Begin(ctx, std::move(cmd)); err) return err;
  // Checked after Begin for the same reason as in the hash writes: the command counts as sent, and
  // the server is the one to refuse it.
  if (fields.empty()) return WrongArgs("hmget");
  const Entry* e = Find(key);
  // Stays null for a missing key, which then gives one nullopt per requested field instead of an
  // error.
  const Hash* h = nullptr;
  if (e != nullptr) {
    h = std::get_if<Hash>(&e->value);
    if (h == nullptr) return Error::New(kWrongType);
  }
  std::vector<std::optional<std::string>> out;
  out.reserve(fields.size());
  for (const std::string& f : fields) {
    // With a null `h` the iterator is only a placeholder; the test of `h` below short-circuits, so
    // it is never compared or read.
    auto it = h ? h->find(f) : Hash::const_iterator();
    if (h != nullptr && it != h->end()) {
      out.emplace_back(it->second);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

Result<std::vector<HashFields>> FakeClient::HGetAllMany(const Context& ctx,
                                                        const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  std::vector<HashFields> out;
  // Returns before Begin, so neither the context nor the failure queue is consulted.
  if (keys.empty()) return out;
  if (Error err = Begin(ctx, {"HGETALL", keys.front()}); err) return err;
  // Added to the log directly: going through Begin again would count a round trip and could use up
  // a failure for each key.
  for (size_t i = 1; i < keys.size(); ++i) calls_.push_back({"HGETALL", keys[i]});
  for (const std::string& key : keys) {
    const Entry* e = Find(key);
    // The slot is added before the missing-key test, so result i belongs to key i, with empty
    // fields for a missing key.
    HashFields& fields = out.emplace_back();
    if (e == nullptr) continue;
    const auto* h = std::get_if<Hash>(&e->value);
    // One key of the wrong kind fails the whole call, and the hashes already gathered are dropped.
    if (h == nullptr) return Error::New(kWrongType);
    fields.assign(h->begin(), h->end());
  }
  return out;
}

Result<std::vector<std::optional<std::string>>> FakeClient::MGet(
    const Context& ctx, const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  std::vector<std::optional<std::string>> out;
  if (keys.empty()) return out;
  Command cmd = {"MGET"};
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  if (Error err = Begin(ctx, std::move(cmd)); err) return err;
  for (const std::string& key : keys) {
    const Entry* e = Find(key);
    // Unlike Get, a key holding a hash is no error here; it reads as nullopt, just like a missing
    // key.
    const auto* v = e ? std::get_if<std::string>(&e->value) : nullptr;
    out.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
  }
  return out;
}

Error FakeClient::Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  if (Error err = Begin(ctx, {"EXPIRE", std::string(key), std::to_string(ttl.count())}); err) {
    return err;
  }
  ApplyExpire(key, ttl);
  return Error();
}

Error FakeClient::HMSetExpire(const Context& ctx, std::string_view key,
                              const std::vector<std::pair<std::string, Value>>& fields,
                              std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  // Checked before Begin as well, because the lines below log the rest of the transaction whatever
  // Begin returns; a cancelled call must log nothing.
  if (ctx.Done()) return ctx.Err();
  Command hmset = FieldsCommand("HMSET", key, fields);
  // Only MULTI goes through Begin, which makes the four commands one round trip with one possible
  // failure. The failure is held back until all four are logged.
  Error failed = Begin(ctx, {"MULTI"});  // the whole transaction fails with it
  calls_.push_back(hmset);
  calls_.push_back({"EXPIRE", std::string(key), std::to_string(ttl.count())});
  calls_.push_back({"EXEC"});
  if (failed) return failed;
  // As the server: a command with too few arguments discards the whole
  // transaction; a WRONGTYPE fails the HMSET alone.
  if (hmset.size() < 4) return WrongArgs("hmset");
  // The fields go first, as a new key must exist before it can be given an expiry. The error is
  // kept, not returned at once, because the expiry applies even when the key holds a string.
  Error err = ApplyFields(hmset);
  ApplyExpire(key, ttl);
  return err;
}

Error FakeClient::Close() { return Error(); }

void FakeClient::FailNext(Error err) {
  // A null error in the queue would come out of Begin as success, and the test's planned failure
  // would silently not happen.
  if (!err) throw Panic("FakeClient::FailNext: null error");
  std::lock_guard lock(mu_);
  failures_.push_back(std::move(err));
}

std::vector<FakeClient::Command> FakeClient::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Stored data and queued failures are kept; only the log and the counter start over.
void FakeClient::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
  round_trips_ = 0;
}

size_t FakeClient::round_trips() const {
  std::lock_guard lock(mu_);
  return round_trips_;
}

// Not a command: it is neither logged nor counted and uses up no failure. In the key's last
// millisecond it gives 0, which still means alive.
std::optional<std::chrono::milliseconds> FakeClient::TimeToLive(std::string_view key) const {
  std::lock_guard lock(mu_);
  const Entry* e = Find(key);
  if (e == nullptr) return std::nullopt;
  if (!e->expires_at_ms) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(*e->expires_at_ms - NowMs());
}

}  // namespace mallsvc::util::redis_util
