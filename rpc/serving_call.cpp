/*
 * Keeps a thread-local pointer into the innermost live ServingCall, so scopes must end in reverse
 * order on their own thread.
 */
#include "rpc/serving_call.h"

#include <utility>

namespace mallsvc::rpc {
namespace {

thread_local const Context* served = nullptr;

}  // namespace

ServingCall::ServingCall(Context ctx) : ctx_(std::move(ctx)), outer_(served) { served = &ctx_; }

ServingCall::~ServingCall() { served = outer_; }

bool ServedCallCancelled() { return served != nullptr && served->Done(); }

}  // namespace mallsvc::rpc
