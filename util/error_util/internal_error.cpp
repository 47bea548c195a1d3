#include "util/error_util/internal_error.h"

#include <string>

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

}  // namespace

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
  switch (LoggedOf(ctx, by_cancellation)) {
    case Logged::kWhole:
      // Inlined, as LogBounded is: the stack starts where StackTrace(1) in
      // this function would start it.
      util::LogBounded(
          log::Level::kErr, kWhat, site, cause, [&]() __attribute__((always_inline)) {
            return log::Join(util::KindLabel(kWhat, site, cause), "; context: ", record,
                             "; stack: ", util::StackTrace(1));
          });
      break;
    case Logged::kFirstOfCall:
      util::LogBounded(log::Level::kErr, kWhat, LeftSite(site), cause, [&] {
        return log::Join(util::KindLabel(kWhat, site, cause), "; context: ", record, kLeft);
      });
      break;
    case Logged::kNothing:
      break;
  }
  if (by_cancellation) err = rpc::WrapError(err, Context::ErrCanceled());
  return AddDevMeta(err, site, record);
}

}  // namespace internal

void LogFailure(const Context& ctx, std::string_view what, const Error& cause,
                std::source_location loc) {
  switch (LoggedOf(ctx, cause.Is(Context::ErrCanceled()))) {
    case Logged::kWhole:
      util::LogBounded(log::Level::kErr, what, CallSite(loc), cause,
                       [&] { return log::Join(what, cause); });
      break;
    case Logged::kFirstOfCall:
      util::LogBounded(log::Level::kErr, what, LeftSite(CallSite(loc)), cause,
                       [&] { return log::Join(what, cause, kLeft); });
      break;
    case Logged::kNothing:
      break;
  }
}

}  // namespace mallsvc::util::error_util
