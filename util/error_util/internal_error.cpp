#include "util/error_util/internal_error.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rpc/errors.h"
#include "util/call_scope.h"
#include "util/error_util/dev_meta.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/strings/ascii.h"

namespace mallsvc::util::error_util {
namespace {

// What the log gets of a failure of the call of `ctx`, by the rule of
// internal_error.h.
enum class Logged { kWhole, kFirstOfCall, kNothing };

Logged LoggedOf(const Context& ctx, bool by_cancellation) {
  CallScope* scope = CallScopeOf(ctx);
  if (scope == nullptr || !scope->ClientLeft()) return Logged::kWhole;
  if (by_cancellation || !scope->FirstFailureAfterLeaving()) return Logged::kNothing;
  return Logged::kFirstOfCall;
}

// Said of the one failure logged of a call whose client had left.
constexpr std::string_view kLeft =
    "; the client had left (no stack; the call's later errors unlogged)";

// The site of a failure's key when the client had left: its repeats are
// bounded apart from those of calls whose clients stay (util/repeat_log.h).
std::string LeftSite(const std::string& site) { return site + "; the client had left"; }

constexpr std::string_view kHeldKey = "error_util:HeldFailures";

}  // namespace

// A failure that waits in a holder: the lines it is written by, made when it
// was.
struct HeldFailure {
  std::string what;
  std::string site;
  Error cause;
  bool by_cancellation;
  std::string whole;  // the line written whole
  std::string left;   // the line when the client had left
  bool plain = false;  // written as is, whether the client had left or not
};

struct HeldFailures::State {
  std::mutex mu;
  Context held;  // the context given to Hold
  bool released = false;
  bool dropped = false;
  std::vector<HeldFailure> failures;

  // Keeps `failure` until released, or writes it once released.
  void Add(HeldFailure failure);
};

namespace {

std::shared_ptr<HeldFailures::State> HeldOf(const Context& ctx) {
  const auto* held = ctx.Value<std::shared_ptr<HeldFailures::State>>(kHeldKey);
  return held == nullptr ? nullptr : *held;
}

// Writes a failure of the call of `ctx` by the rule of internal_error.h:
// `whole()` makes the line written whole, `left()` the line when the client
// had left. Inlined always, so that a stack taken in `whole` starts where
// Write is called.
template <typename Whole, typename Left>
[[gnu::always_inline]] inline void Write(const Context& ctx, bool by_cancellation,
                                         std::string_view what, const std::string& site,
                                         const Error& cause, Whole&& whole, Left&& left) {
  switch (LoggedOf(ctx, by_cancellation)) {
    case Logged::kWhole:
      util::LogBounded(log::Level::kErr, what, site, cause, whole);
      break;
    case Logged::kFirstOfCall:
      util::LogBounded(log::Level::kErr, what, LeftSite(site), cause, left);
      break;
    case Logged::kNothing:
      break;
  }
}

}  // namespace

HeldFailures::HeldFailures() : state_(std::make_shared<State>()) {}

HeldFailures::~HeldFailures() {
  std::lock_guard lock(state_->mu);
  state_->dropped = !state_->released;
  state_->failures.clear();
}

Context HeldFailures::Hold(const Context& ctx) {
  state_->held = ctx;
  return ctx.WithValue(std::string(kHeldKey), state_);
}

void HeldFailures::State::Add(HeldFailure failure) {
  std::unique_lock lock(mu);
  if (dropped) return;
  if (!released) {
    failures.push_back(std::move(failure));
    return;
  }
  lock.unlock();
  if (const std::shared_ptr<State> outer = HeldOf(held)) {
    outer->Add(std::move(failure));
    return;
  }
  if (failure.plain) {
    util::LogBounded(log::Level::kErr, failure.what, failure.site, failure.cause,
                     [&] { return failure.whole; });
    return;
  }
  Write(held, failure.by_cancellation, failure.what, failure.site, failure.cause,
        [&] { return failure.whole; }, [&] { return failure.left; });
}

void HeldFailures::Release() {
  std::vector<HeldFailure> failures;
  {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    failures.swap(state_->failures);
  }
  for (HeldFailure& failure : failures) state_->Add(std::move(failure));
}

namespace internal {

Error InternalErrorWithExtra(const Context& ctx, Where module_prefix, std::string_view reason,
                             const boost::json::array& params, const Error& cause,
                             bool by_cancellation) {
  std::string joined = std::string(module_prefix.text) + ": " + std::string(reason);
  Error err = rpc::NewError(rpc::kInternal, std::string(strings::Trim(joined, ": ")));
  std::string site = CallSite(module_prefix.loc);
  std::string record;
  LogErrorContext(record, err, params);
  constexpr std::string_view kWhat = "InternalError at:";
  // Inlined, as Write and LogBounded are: the stack starts where
  // StackTrace(1) in this function would start it.
  auto whole = [&]() __attribute__((always_inline)) {
    return log::Join(util::KindLabel(kWhat, site, cause), "; context: ", record, "; stack: ",
                     util::StackTrace(1));
  };
  auto left = [&] {
    return log::Join(util::KindLabel(kWhat, site, cause), "; context: ", record, kLeft);
  };
  if (const std::shared_ptr<HeldFailures::State> held = HeldOf(ctx)) {
    held->Add({std::string(kWhat), site, cause, by_cancellation, whole(), left()});
  } else {
    Write(ctx, by_cancellation, kWhat, site, cause, whole, left);
  }
  if (by_cancellation) err = rpc::WrapError(err, Context::ErrCanceled());
  return AddDevMeta(err, site, record);
}

}  // namespace internal

void LogFailure(const Context& ctx, std::string_view what, const Error& cause,
                std::source_location loc) {
  const bool by_cancellation = cause.Is(Context::ErrCanceled());
  auto whole = [&] { return log::Join(what, cause); };
  auto left = [&] { return log::Join(what, cause, kLeft); };
  if (const std::shared_ptr<HeldFailures::State> held = HeldOf(ctx)) {
    held->Add({std::string(what), CallSite(loc), cause, by_cancellation, whole(), left()});
  } else {
    Write(ctx, by_cancellation, what, CallSite(loc), cause, whole, left);
  }
}

void LogBoundedIn(const Context& ctx, std::string_view key,
                  const std::function<std::string()>& line) {
  if (const std::shared_ptr<HeldFailures::State> held = HeldOf(ctx)) {
    HeldFailure failure{std::string(key), {}, Error(), false, line(), {}};
    failure.plain = true;
    held->Add(std::move(failure));
    return;
  }
  util::LogBounded(log::Level::kErr, key, {}, Error(), line);
}

}  // namespace mallsvc::util::error_util
