/*
 * Answers the HTTP requests of one protobuf service. Route runs the request-side hooks, checks
 * HTTP method, path and Content-Type, and picks the row of the method table; Serve then decodes
 * the body, calls the row through the interceptor chain and encodes the reply in a format chosen
 * by the request's. Refuse goes through the same routing but ends in a given error instead of a
 * call. The context gains the service, method and status on the way, so later hooks see what
 * earlier steps found. Handlers share one server through const methods.
 */
#include "rpc/server.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/httpd/router.h"
#include "platform/protojson/form.h"
#include "platform/protojson/json_codec.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/error_reply.h"
#include "rpc/errors.h"
#include "rpc/legacy_envelope.h"
#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::rpc {
namespace {

using platform::httpd::Request;
using platform::httpd::ResponseWriter;
using util::strings::Quote;

// Attaches the HTTP method and path as metadata, for example "GET /go/Mall/GetList".
Error BadRouteError(std::string msg, const Request& r) {
  return WithMeta(NewError(kBadRoute, std::move(msg)), "rpc_invalid_route",
                  r.method + " " + r.path);
}

// The parts are views into the parsed path and are valid only as long as that text.
struct RpcPath {
  std::string_view prefix, service, method;
};

// "/go/Mall/GetList" -> {"/go", "Mall", "GetList"}: the last two parts and
// all before them; fewer than two parts give three empty texts.
RpcPath ParseRpcPath(std::string_view path) {
  const size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  RpcPath out;
  out.method = path.substr(last + 1);
  // For "/GetList" the last slash is at 0, and last - 1 would wrap round to a search of the whole
  // text that finds the same slash again. The guard leaves the service empty instead.
  const size_t before = last == 0 ? std::string_view::npos : path.rfind('/', last - 1);
  if (before == std::string_view::npos) {
    out.service = path.substr(0, last);
  } else {
    out.service = path.substr(before + 1, last - before - 1);
    out.prefix = path.substr(0, before);
  }
  return out;
}

// The Content-Type before its first ";", lower-cased and trimmed.
std::string MediaType(std::string_view header) {
  // Without a ";" find gives npos and substr keeps the whole header. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  return util::strings::ToLower(util::strings::TrimAsciiSpace(header.substr(0, header.find(';'))));
}

}  // namespace

// What Route hands to Serve or Refuse once a request is accepted. The row points into methods_, so
// it must not outlive the server.
struct RPCServer::Routed {
  Context ctx;  // with the method's name, as the routed hook gave it
  const MethodRow* row;
  BodyType type;
};

RPCServer::RPCServer(const google::protobuf::ServiceDescriptor& service, MethodTable methods,
                     const std::vector<ServerArg>& args)
    : service_(service), methods_(std::move(methods)) {
  ServerOptions opts;
  // Arguments apply in order, so a later one can override what an earlier one set. Empty options
  // are skipped.
  for (const ServerArg& arg : args) {
    if (const auto* option = std::get_if<ServerOption>(&arg)) {
      if (*option) (*option)(opts);
    } else {
      // Replaces the whole set of hooks; callbacks from an earlier ServerHooks argument are not
      // merged in.
      opts.Hooks = std::get<ServerHooks>(arg);
    }
  }
  path_prefix_ = opts.PathPrefix();
  opts.ReadOpt("jsonSkipDefaults", &json_skip_defaults_);
  opts.ReadOpt("jsonCamelCase", &json_camel_case_);
  // Empty when no interceptor is left, in which case the row calls its handler directly.
  interceptor_ = ChainInterceptors(opts.Interceptors);
  hooks_ = opts.Hooks;
}

std::string RPCServer::PathPrefix() const {
  return platform::httpd::CleanPath("/" + path_prefix_ + "/" + service_.full_name() + "/");
}

std::string RPCServer::ProtocGenRPCVersion() const { return "v8.1.0"; }

std::pair<std::string, int> RPCServer::ServiceDescriptor() const {
  // The first caller builds the compressed file descriptor and concurrent callers wait for it;
  // later calls reuse the bytes. The index returned with them is the service's position within
  // that file.
  std::call_once(descriptor_once_, [this] {
    google::protobuf::FileDescriptorProto proto;
    service_.file()->CopyTo(&proto);
    google::protobuf::io::StringOutputStream raw(&descriptor_);
    google::protobuf::io::GzipOutputStream gz(&raw);
    proto.SerializeToZeroCopyStream(&gz);
    // Finishes the gzip stream; without this, descriptor_ could lack the last compressed bytes.
    gz.Close();
  });
  return {descriptor_, service_.index()};
}

platform::httpd::Handler RPCServer::Handler() const {
  // The handler keeps a plain pointer to the server, which must stay alive and in place while the
  // handler is in use.
  return [this](const Context& ctx, ResponseWriter& w, const Request& r) { ServeHTTP(ctx, w, r); };
}

platform::httpd::Handler RPCServer::RefusalHandler(std::function<Error()> why) const {
  return [this, why = std::move(why)](const Context& ctx, ResponseWriter& w, const Request& r) {
    // why is called anew for each request, before routing; if routing fails, the client gets the
    // routing error instead.
    Refuse(ctx, w, r, why());
  };
}

void RPCServer::ServeHTTP(const Context& ctx, ResponseWriter& w, const Request& r) const {
  // An empty result means that Route has already written the error reply, so nothing more may be
  // written.
  if (std::optional<Routed> call = Route(ctx, w, r)) Serve(std::move(*call), w, r);
}

void RPCServer::Refuse(const Context& ctx, ResponseWriter& w, const Request& r,
                       const Error& why) const {
  if (std::optional<Routed> call = Route(ctx, w, r)) WriteError(call->ctx, w, r, why);
}

std::optional<RPCServer::Routed> RPCServer::Route(const Context& base, ResponseWriter& w,
                                                  const Request& r) const {
  Context ctx = ctxsetters::WithPackageName(base, "");
  ctx = ctxsetters::WithServiceName(ctx, service_.full_name());
  ctx = ctxsetters::WithResponseWriter(ctx, &w);
  if (hooks_ && hooks_->RequestReceived) {
    Result<Context> next = hooks_->RequestReceived(ctx);
    if (!next.ok()) {
      // A failed hook gives no context, so the reply uses the one from before the call.
      WriteError(ctx, w, r, next.error());
      return std::nullopt;
    }
    ctx = *next;
  }
  // Captures ctx by reference, so an error reply carries whatever the context holds at that
  // moment, including the method name once it is set.
  auto refuse = [&](Error err) -> std::optional<Routed> {
    WriteError(ctx, w, r, err);
    return std::nullopt;
  };
  if (r.method != "POST") {
    return refuse(
        BadRouteError("unsupported method " + Quote(r.method) + " (only POST is allowed)", r));
  }
  const RpcPath path = ParseRpcPath(r.path);
  if (path.service != service_.full_name()) {
    return refuse(BadRouteError("no handler for path " + Quote(r.path), r));
  }
  // The prefix must match exactly, leading slash included: "/go/Mall/GetList" has the prefix
  // "/go", while "/Mall/GetList" has an empty one.
  if (path.prefix != path_prefix_) {
    return refuse(BadRouteError("invalid path prefix " + Quote(path.prefix) + ", expected " +
                                    Quote(path_prefix_) + ", on path " + Quote(r.path),
                                r));
  }
  const MethodRow* row = nullptr;
  // Names are compared with case, and the first matching row wins if a name occurs twice.
  for (const MethodRow& m : methods_) {
    if (m.name() == path.method) {
      row = &m;
      break;
    }
  }
  if (row == nullptr) return refuse(BadRouteError("no handler for path " + Quote(r.path), r));

  const std::string_view header = r.header.Get("Content-Type");
  const std::string media = MediaType(header);
  BodyType type;
  if (media == "application/json") {
    type = BodyType::kJson;
  } else if (media == "application/protobuf") {
    type = BodyType::kProtobuf;
  } else if (media == "application/x-www-form-urlencoded") {
    type = BodyType::kForm;
  } else {
    return refuse(BadRouteError("unexpected Content-Type: " + Quote(header), r));
  }

  // Set before the hook runs, so that RequestRouted and a refusal by it both see the method name.
  ctx = ctxsetters::WithMethodName(ctx, row->name());
  if (hooks_ && hooks_->RequestRouted) {
    Result<Context> next = hooks_->RequestRouted(ctx);
    if (!next.ok()) return refuse(next.error());
    ctx = *next;
  }
  return Routed{std::move(ctx), row, type};
}

void RPCServer::Serve(Routed call, ResponseWriter& w, const Request& r) const {
  const Context& ctx = call.ctx;
  std::unique_ptr<google::protobuf::Message> req = call.row->NewRequest();
  switch (call.type) {
    case BodyType::kJson:
      if (Error err = platform::protojson::DecodeFirstValue(r.body, req.get()); err) {
        return HandleRequestBodyError(ctx, w, r, "the json request could not be decoded", err);
      }
      break;
    case BodyType::kProtobuf:
      if (!req->ParseFromString(r.body)) {
        return WriteError(ctx, w, r,
                          NewError(kMalformed, "the protobuf request could not be decoded"));
      }
      break;
    case BodyType::kForm: {
      // Body pairs come first, then the URL query's: for a key in both, the
      // query's value is the last one and counts. Pairs that do not parse
      // are the caller's error, as values that do not fit are.
      platform::httpd::FormValues values;
      if (Error err = platform::httpd::ParseForm(r, values); err) {
        return HandleRequestBodyError(ctx, w, r, "the form request could not be decoded", err);
      }
      if (Error err = platform::protojson::DecodeForm(values, req.get()); err) {
        return HandleRequestBodyError(ctx, w, r, "the form request could not be decoded", err);
      }
      break;
    }
  }

  std::shared_ptr<google::protobuf::Message> reply;
  Error err;
  try {
    // The reply stays null if an interceptor answers without one, which is handled below.
    err = call.row->Call(ctx, *req, interceptor_, &reply);
  } catch (...) {
    // The client gets its error reply before the exception goes on to the caller.
    EnsurePanicResponses(ctx, w, r, std::current_exception());
    throw;
  }
  // The error is checked first: a handler that fails may still have left a partly filled reply,
  // which is dropped here.
  if (err) return WriteError(ctx, w, r, err);
  if (!reply) {
    return WriteError(ctx, w, r,
                      InternalError("received a nil *" + call.row->reply_type().name() +
                                    " and nil error while calling " + call.row->name() +
                                    ". nil responses are not supported"));
  }
  WriteReply(CallResponsePrepared(ctx, hooks_), w, r, call.type, *reply);
}

void RPCServer::HandleRequestBodyError(const Context& ctx, ResponseWriter& w, const Request& r,
                                       std::string msg, Error failure) const {
  // Cancellation is checked first, because a body cut short by it would otherwise be reported as
  // malformed input.
  if (ctx.Err().Is(Context::ErrCanceled())) {
    return WriteError(ctx, w, r, NewError(kCanceled, "failed to read request: context canceled"));
  }
  WriteError(ctx, w, r, WrapError(NewError(kMalformed, std::move(msg)), failure));
}

void RPCServer::WriteReply(Context ctx, ResponseWriter& w, const Request& r, BodyType type,
                           const google::protobuf::Message& reply) const {
  // The body is encoded in full before any header is written, so an encoding failure can still
  // become a proper error reply.
  std::string body;
  if (type == BodyType::kProtobuf) {
    Error bad = platform::protojson::CheckUtf8(reply);
    if (!bad && !reply.SerializeToString(&body)) bad = Error::New("message too large");
    if (bad) return WriteError(ctx, w, r, WrapInternal(bad, "failed to marshal proto response"));
  } else {
    Result<std::string> json = platform::protojson::Encode(
        reply, {.use_json_names = json_camel_case_, .skip_defaults = json_skip_defaults_});
    if (!json.ok()) {
      return WriteError(ctx, w, r, WrapInternal(json.error(), "failed to marshal json response"));
    }
    body = std::move(json).value();
    // Only JSON requests get the envelope; a form request marked "format=old" gets plain JSON.
    // Wrapping comes before Content-Length is computed, so the length covers the envelope.
    if (type == BodyType::kJson && CheckUseOldFormat(r)) body = GetOldSuccessResp(body);
  }

  ctx = ctxsetters::WithStatusCode(ctx, 200);
  w.Header().Set("Content-Type", type == BodyType::kProtobuf ? "application/protobuf"
                                                             : "application/json; charset=UTF-8");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(200);
  size_t written = 0;
  // Status 200 has already been written, so a failed write cannot turn into an error reply. It is
  // reported to the Error hook, whose context then goes to ResponseSent.
  if (Error werr = w.Write(body, &written); werr) {
    ctx = CallError(
        ctx, hooks_,
        NewError(kUnknown, "failed to write response, " + std::to_string(written) + " of " +
                               std::to_string(body.size()) + " bytes written: " + werr.Text()));
  }
  CallResponseSent(ctx, hooks_);
}

void RPCServer::EnsurePanicResponses(const Context& ctx, ResponseWriter& w, const Request& r,
                                     const std::exception_ptr& abort) const {
  // Flushed at once because the caller rethrows next; the result of the flush is ignored.
  WriteError(ctx, w, r, InternalWithCause("Internal service panic", ErrFromPanic(abort)));
  (void)w.Flush();
}

void RPCServer::WriteError(const Context& ctx, ResponseWriter& w, const Request& r,
                           const Error& err) const {
  // The rpc:: is needed: a plain WriteError would find this member, which hides the free function.
  rpc::WriteError(ctx, r, w, err, hooks_);
}

}  // namespace mallsvc::rpc
