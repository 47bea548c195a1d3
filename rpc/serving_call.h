// The call that the current thread serves, for code that builds errors
// without a context at hand: a call whose client has left is no failure of
// the service, and the error builders do not log it as one.
//
//   rpc::ServingCall serving(ctx);             // the RPC server, for the whole call
//   if (rpc::ServedCallCancelled()) ...        // anywhere below it, on that thread
//
// Only the thread that entered the scope sees it: a task that a call starts
// on a thread of its own opens a scope there with the call's context.
#pragma once

#include "util/context.h"

namespace mallsvc::rpc {

// Marks `ctx` as the context of the call this thread serves until the scope
// ends; scopes nest (the outer one is restored).
class ServingCall {
 public:
  explicit ServingCall(Context ctx);
  ~ServingCall();
  ServingCall(const ServingCall&) = delete;
  ServingCall& operator=(const ServingCall&) = delete;

 private:
  Context ctx_;
  const Context* outer_;
};

// True when this thread serves a call (ServingCall) whose context is
// cancelled: its client has closed the connection.
bool ServedCallCancelled();

}  // namespace mallsvc::rpc
