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

Context WithCallScope(const Context& ctx, const CallScope::Options& options) {
  return ctx.WithValue(kCallScopeKey, std::make_shared<CallScope>(ctx, options));
}

CallScope* CallScopeOf(const Context& ctx) {
  const auto* scope = ctx.Value<std::shared_ptr<CallScope>>(kCallScopeKey);
  return scope != nullptr ? scope->get() : nullptr;
}

}  // namespace mallsvc::util
