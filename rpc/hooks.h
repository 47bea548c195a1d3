// Callbacks that an RPC server calls at fixed points of every request.
//
// Each callback may be empty; an empty callback (or absent hooks) behaves as
// if it gave its context back unchanged and no error. Hooks are shared by all
// requests and must keep per-request state only in the context.
//
//   ServerHooks hooks;
//   hooks.RequestReceived = [](const Context& ctx) -> Result<Context> { return ctx; };
#pragma once

#include <functional>

#include "util/context.h"
#include "util/error.h"

namespace mallsvc::rpc {

struct ServerHooks {
  // First, before the HTTP method is checked. An error ends the request with
  // that error as the reply.
  std::function<Result<Context>(const Context&)> RequestReceived;
  // Once the method and the body type are known (the method name is in the
  // context), before the body is read. An error ends the request likewise.
  std::function<Result<Context>(const Context&)> RequestRouted;
  // After the service method gave a reply without error, before encoding.
  std::function<Context(const Context&)> ResponsePrepared;
  // Last, once for every request, after its reply was written (or failed).
  std::function<void(const Context&)> ResponseSent;
  // When an error reply is about to be written (the status is in the
  // context), and when writing a success reply failed.
  std::function<Context(const Context&, const ::mallsvc::Error&)> Error;
};

}  // namespace mallsvc::rpc
