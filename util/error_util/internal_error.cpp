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

// Whether the line of a failure logged as `logged` is written whole, under
// the bound of repeats (util/repeat_log.h): keyed by the call site, the
// cause's kind and whether the client had left.
bool Whole(Logged logged, std::string_view what, const std::string& site, const Error& cause) {
  switch (logged) {
    case Logged::kWhole:
      return util::FirstOfKind(what, site, cause);
    case Logged::kFirstOfCall:
      return util::FirstOfKind(what, site + "; the client had left", cause);
    case Logged::kNothing:
      break;
  }
  return false;
}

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
  const Logged logged = LoggedOf(ctx, by_cancellation);
  switch (Whole(logged, "InternalError at:", site, cause) ? logged : Logged::kNothing) {
    case Logged::kWhole:
      log::Err("InternalError at:", site, "; context: ", record, "; stack: ", util::StackTrace(1));
      break;
    case Logged::kFirstOfCall:
      log::Err("InternalError at:", site, "; context: ", record, kLeft);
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
  const Logged logged = LoggedOf(ctx, cause.Is(Context::ErrCanceled()));
  switch (Whole(logged, what, CallSite(loc), cause) ? logged : Logged::kNothing) {
    case Logged::kWhole:
      log::Err(what, cause);
      break;
    case Logged::kFirstOfCall:
      log::Err(what, cause, kLeft);
      break;
    case Logged::kNothing:
      break;
  }
}

}  // namespace mallsvc::util::error_util
