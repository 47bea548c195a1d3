/*
 * Turns a request's failure into one HTTP error reply and builds the errors that the server raises
 * itself. WriteError settles on an RPC error, derives the status from its code, runs the Error
 * hook, writes headers, status and body, and ends with the ResponseSent hook. The context is
 * threaded through these steps, so ResponseSent sees what the Error hook returned. ErrFromPanic
 * turns a caught exception into an Error that can serve as the cause for InternalWithCause.
 */
#include "rpc/error_reply.h"

#include <memory>
#include <utility>

#include "platform/protojson/json_codec.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/legacy_envelope.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/utf8.h"

namespace mallsvc::rpc {
namespace {

// An ordinary error that puts a prefix in front of a failure. Its type name
// is part of the replies (the "cause" of WrapInternal's error): the one that
// clients have always been sent.
class WrappedError final : public ErrorBase {
 public:
  WrappedError(std::string prefix, Error cause)
      : prefix_(std::move(prefix)), cause_(std::move(cause)) {}
  std::string Text() const override { return prefix_ + ": " + cause_.Text(); }
  Error Cause() const override { return cause_; }
  std::string TypeName() const override { return "mallsvc::server::rpc_mall::WrappedError"; }

 private:
  std::string prefix_;
  Error cause_;
};

// Instances must be owned by a shared_ptr, because WithMeta returns shared_from_this(), which
// throws std::bad_weak_ptr otherwise. Text() adds the cause while Msg() does not, so a JSON body
// built from Msg() leaves the cause text out.
class InternalWithCauseError final : public RpcError,
                                     public std::enable_shared_from_this<InternalWithCauseError> {
 public:
  InternalWithCauseError(std::string msg, Error cause)
      : msg_(std::move(msg)), cause_(std::move(cause)) {}
  const std::string& Code() const override { return code_; }
  const std::string& Msg() const override { return msg_; }
  const std::shared_ptr<const Meta>& MetaMap() const override { return no_meta_; }
  Error WithMeta(std::string, std::string) const override { return Error(shared_from_this()); }
  std::string Text() const override { return msg_ + ": " + cause_.Text(); }
  Error Cause() const override { return cause_; }
  std::string TypeName() const override { return "mallsvc::rpc::InternalWithCauseError"; }

 private:
  const std::string code_{kInternal};
  std::string msg_;
  Error cause_;
  // Stays null; it exists because MetaMap() returns a reference and needs an object to refer to.
  const std::shared_ptr<const Meta> no_meta_;
};

}  // namespace

Context CallResponsePrepared(const Context& ctx, const Hooks& hooks) {
  return hooks && hooks->ResponsePrepared ? hooks->ResponsePrepared(ctx) : ctx;
}

Context CallError(const Context& ctx, const Hooks& hooks, const Error& rpc_err) {
  return hooks && hooks->Error ? hooks->Error(ctx, rpc_err) : ctx;
}

void CallResponseSent(const Context& ctx, const Hooks& hooks) {
  if (hooks && hooks->ResponseSent) hooks->ResponseSent(ctx);
}

std::string MarshalErrorToJSON(const RpcError& err) {
  try {
    std::string_view msg = err.Msg();
    // A plain byte cut could split a character: if a three-byte character starts at offset
    // 999,999, the message has to end before it.
    msg = msg.substr(0, util::Utf8Boundary(msg, kMaxErrorMessageBytes));
    std::string body = "{\"code\":";
    platform::protojson::AppendJsonString(&body, err.Code());
    body += ",\"msg\":";
    platform::protojson::AppendJsonString(&body, msg);
    if (const auto& meta = err.MetaMap(); meta && !meta->empty()) {
      body += ",\"meta\":{";
      bool first = true;
      for (const auto& [key, value] : *meta) {  // a std::map: ascending keys
        if (!first) body += ',';
        first = false;
        platform::protojson::AppendJsonString(&body, key);
        body += ':';
        platform::protojson::AppendJsonString(&body, value);
      }
      body += '}';
    }
    body += '}';
    return body;
  } catch (const std::exception&) {
    return std::string(kUnserializableErrorBody);
  }
}

void WriteError(const Context& ctx_in, const platform::httpd::Request& r,
                platform::httpd::ResponseWriter& w, const Error& err, const Hooks& hooks) {
  Error rpc_err = err;
  // The search covers causes too, so a plain error wrapped around a "not_found" one is answered
  // with 404 rather than 500.
  std::shared_ptr<const RpcError> found = err.AsShared<RpcError>();
  if (!found) {
    rpc_err = InternalErrorWith(err);
    found = rpc_err.AsShared<RpcError>();
  } else {
    // From here on the hook gets the RPC error from the chain, without the plain errors wrapped
    // around it.
    rpc_err = Error(found);
  }
  int status = ServerHTTPStatusFromErrorCode(found->Code());
  if (status == 0) status = 500;  // only our own codes reach here; be safe anyway

  // The status is stored before the Error hook runs, so the hook can already read it with
  // StatusCode().
  Context ctx = ctxsetters::WithStatusCode(ctx_in, status);
  ctx = CallError(ctx, hooks, rpc_err);

  // The legacy body is built from the error as passed in, the JSON body from the RPC error found
  // in it.
  const std::string body = CheckUseOldFormat(r) ? GetOldErrorResp(err) : MarshalErrorToJSON(*found);
  w.Header().Set("Content-Type", "application/json; charset=UTF-8");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(status);
  (void)w.Write(body);  // the client is gone; nothing more to do
  CallResponseSent(ctx, hooks);
}

// With prefix "read" and a failure "eof", the message is "read: eof", Cause() is the WrappedError,
// and the Cause() of that is the failure itself.
Error WrapInternal(Error failure, std::string prefix) {
  return InternalErrorWith(
      Error(std::make_shared<WrappedError>(std::move(prefix), std::move(failure))));
}

Error InternalWithCause(std::string msg, Error cause) {
  return Error(std::make_shared<InternalWithCauseError>(std::move(msg), std::move(cause)));
}

// Rethrowing is how the exception's type is recovered; `abort` must not be null, as
// std::rethrow_exception requires.
Error ErrFromPanic(const std::exception_ptr& abort) {
  std::string what;
  try {
    std::rethrow_exception(abort);
  } catch (const Panic& p) {
    // An error carried by the Panic is returned as it is, without the "panic: " prefix and without
    // the log line below.
    if (p.error()) return p.error();
    what = p.text();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  Error panic = Error::New("panic: " + what);
  util::LogBounded(log::Level::kErr, "panic:", {}, panic, [&panic] { return panic.Text(); });
  return panic;
}

}  // namespace mallsvc::rpc
