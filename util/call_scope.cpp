/*
 * Reaches a call's shared state through one context key and batches its unawaited writes.
 * WriteHold raises an open count, HoldWrite queues while that count is above zero, and the queue
 * leaves through Take or the Close that ends the last hold.
 */
#include "util/call_scope.h"

#include <utility>

namespace mallsvc::util {
namespace {

constexpr char kCallScopeKey[] = "util:callScope";

}  // namespace

CallScope::CallScope(Context call, const Options& options)
    : call_(std::move(call)),
      arrived_(options.arrived == Clock::time_point() ? Clock::now() : options.arrived),
      memo_(options.memo_budget, options.memo_total) {}

Error CallScope::HungServer(std::string_view server) const {
  // Set only after an entry is stored, so a call with no hung server skips the lock.
  if (!any_hung_.load(std::memory_order_acquire)) return Error();
  std::lock_guard lock(hung_mu_);
  for (const auto& [s, err] : hung_) {
    if (s == server) return err;
  }
  return Error();
}

void CallScope::AddHungServer(std::string_view server, const Error& err) {
  std::lock_guard lock(hung_mu_);
  for (const auto& entry : hung_) {
    if (entry.first == server) return;
  }
  hung_.emplace_back(std::string(server), err);
  any_hung_.store(true, std::memory_order_release);
}

void HeldWrites::Open() {
  std::lock_guard lock(mu_);
  ++open_;
}

std::vector<HeldWrite> HeldWrites::Close() {
  std::lock_guard lock(mu_);
  // Two nested holds count 2, 1, 0: the inner Close returns nothing, the outer one the whole
  // queue.
  if (--open_ > 0) return {};
  any_.store(false, std::memory_order_relaxed);
  return std::exchange(writes_, {});
}

bool HeldWrites::Hold(HeldWrite& write) {
  std::lock_guard lock(mu_);
  // Checked under the lock Close takes, so no write is queued after the last Close has emptied the
  // queue.
  if (open_ == 0) return false;
  writes_.push_back(std::move(write));
  any_.store(true, std::memory_order_relaxed);
  return true;
}

std::vector<HeldWrite> HeldWrites::Take() {
  // Read without the lock: a write queued at this moment may be missed, and waits for a later Take
  // or the last Close.
  if (!any_.load(std::memory_order_relaxed)) return {};
  std::lock_guard lock(mu_);
  any_.store(false, std::memory_order_relaxed);
  return std::exchange(writes_, {});
}

WriteHold::WriteHold(const Context& ctx) : ctx_(ctx), scope_(CallScopeOf(ctx)) {
  if (scope_ != nullptr) scope_->held_writes().Open();
}

WriteHold::~WriteHold() {
  if (scope_ == nullptr) return;
  std::vector<HeldWrite> held = scope_->held_writes().Close();
  if (held.empty()) return;
  std::vector<std::function<void()>> branches;
  branches.reserve(held.size());
  for (HeldWrite& write : held) branches.emplace_back([&] { write(ctx_); });
  RunTogether(branches);
}

bool HoldWrite(const Context& ctx, HeldWrite& write) {
  CallScope* scope = CallScopeOf(ctx);
  return scope != nullptr && scope->held_writes().Hold(write);
}

Context WithCallScope(const Context& ctx, const CallScope::Options& options) {
  // The scope stores the parent `ctx`; storing the returned context, which owns the scope, would
  // form a cycle that never frees.
  return ctx.WithValue(kCallScopeKey, std::make_shared<CallScope>(ctx, options));
}

CallScope* CallScopeOf(const Context& ctx) {
  const auto* scope = ctx.Value<std::shared_ptr<CallScope>>(kCallScopeKey);
  return scope != nullptr ? scope->get() : nullptr;
}

}  // namespace mallsvc::util
