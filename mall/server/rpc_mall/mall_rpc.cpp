#include "mall/server/rpc_mall/mall_rpc.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <any>
#include <mutex>
#include <optional>
#include <string_view>

#include "mall/server/rpc_mall/error_reply.h"
#include "platform/httpd/request.h"
#include "platform/protojson/form.h"
#include "platform/protojson/json_codec.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "rpc/interceptors.h"
#include "util/rpc_util/legacy_envelope.h"
#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::server::rpc_mall {
namespace {

using platform::httpd::Request;
using platform::httpd::ResponseWriter;
using util::strings::Quote;

constexpr std::string_view kServiceName = "Mall";

enum class BodyType { kJson, kProtobuf, kForm };

// One method of the service: its name, its messages' names and its
// operation on the implementation.
template <typename Req, typename Reply>
struct MethodDef {
  std::string_view name;
  std::string_view request_name;
  std::string_view reply_name;
  Error (Mall::*call)(const Context&, const Req&, Reply&);
};

constexpr MethodDef<GetDataRequest, GetDataReply> kGetData{"GetData", "GetDataRequest",
                                                           "GetDataReply", &Mall::GetData};
constexpr MethodDef<GetDataContentRequest, GetDataContentReply> kGetDataContent{
    "GetDataContent", "GetDataContentRequest", "GetDataContentReply", &Mall::GetDataContent};
constexpr MethodDef<GetListRequest, GetListReply> kGetList{"GetList", "GetListRequest",
                                                           "GetListReply", &Mall::GetList};
constexpr MethodDef<GetBuyingRequest, GetBuyingReply> kGetBuying{
    "GetBuying", "GetBuyingRequest", "GetBuyingReply", &Mall::GetBuying};
constexpr MethodDef<CheckBundleDataRequest, CheckBundleDataReply> kCheckBundleData{
    "CheckBundleData", "CheckBundleDataRequest", "CheckBundleDataReply", &Mall::CheckBundleData};
constexpr MethodDef<CheckGroupOrderRequest, CheckGroupOrderReply> kCheckGroupOrder{
    "CheckGroupOrder", "CheckGroupOrderRequest", "CheckGroupOrderReply", &Mall::CheckGroupOrder};

Error BadRouteError(std::string msg, const Request& r) {
  return rpc::WithMeta(rpc::NewError(rpc::kBadRoute, std::move(msg)), "rpc_invalid_route",
                       r.method + " " + r.path);
}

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
  return util::strings::ToLower(util::strings::TrimAsciiSpace(header.substr(0, header.find(';'))));
}

// "/" + prefix + "/Mall" cleaned like a URL path, then "/".
std::string CleanPath(const std::string& p) {
  std::vector<std::string_view> out;
  std::string_view rest = p;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string joined;
  for (const auto& part : out) joined += "/" + std::string(part);
  return joined.empty() ? "/" : joined;
}

class MallServer final : public RPCServer {
 public:
  MallServer(Mall* impl, rpc::Interceptor interceptor, std::optional<rpc::ServerHooks> hooks,
             std::string path_prefix, bool json_skip_defaults, bool json_camel_case)
      : impl_(impl),
        interceptor_(std::move(interceptor)),
        hooks_(std::move(hooks)),
        path_prefix_(std::move(path_prefix)),
        json_skip_defaults_(json_skip_defaults),
        json_camel_case_(json_camel_case) {}

  std::string PathPrefix() const override {
    std::string p = CleanPath("/" + path_prefix_ + "/" + std::string(kServiceName));
    return p + "/";
  }

  std::string ProtocGenRPCVersion() const override { return "v8.1.0"; }

  std::pair<std::string, int> ServiceDescriptor() const override {
    static std::once_flag once;
    static std::string compressed;
    std::call_once(once, [] {
      google::protobuf::FileDescriptorProto proto;
      GetDataRequest::descriptor()->file()->CopyTo(&proto);
      google::protobuf::io::StringOutputStream raw(&compressed);
      google::protobuf::io::GzipOutputStream gz(&raw);
      proto.SerializeToZeroCopyStream(&gz);
      gz.Close();
    });
    return {compressed, 0};
  }

  void ServeHTTP(const Context& base, ResponseWriter& w, const Request& r) override {
    Context ctx = rpc::ctxsetters::WithPackageName(base, "");
    ctx = rpc::ctxsetters::WithServiceName(ctx, std::string(kServiceName));
    ctx = rpc::ctxsetters::WithResponseWriter(ctx, &w);
    if (hooks_ && hooks_->RequestReceived) {
      Result<Context> next = hooks_->RequestReceived(ctx);
      if (!next.ok()) return WriteError(ctx, w, next.error(), hooks_);
      ctx = *next;
    }
    if (r.method != "POST") {
      return WriteError(
          ctx, w,
          BadRouteError("unsupported method " + Quote(r.method) + " (only POST is allowed)", r),
          hooks_);
    }
    const RpcPath path = ParseRpcPath(r.path);
    if (path.service != kServiceName) {
      return WriteError(ctx, w, BadRouteError("no handler for path " + Quote(r.path), r), hooks_);
    }
    if (path.prefix != path_prefix_) {
      return WriteError(ctx, w,
                        BadRouteError("invalid path prefix " + Quote(path.prefix) + ", expected " +
                                          Quote(path_prefix_) + ", on path " + Quote(r.path),
                                      r),
                        hooks_);
    }
    const std::string_view m = path.method;
    if (m == kGetData.name) return Serve(kGetData, ctx, w, r);
    if (m == kGetDataContent.name) return Serve(kGetDataContent, ctx, w, r);
    if (m == kGetList.name) return Serve(kGetList, ctx, w, r);
    if (m == kGetBuying.name) return Serve(kGetBuying, ctx, w, r);
    if (m == kCheckBundleData.name) return Serve(kCheckBundleData, ctx, w, r);
    if (m == kCheckGroupOrder.name) return Serve(kCheckGroupOrder, ctx, w, r);
    WriteError(ctx, w, BadRouteError("no handler for path " + Quote(r.path), r), hooks_);
  }

 private:
  // The entry step of one method: body type, routed hook, decoding, call.
  template <typename Req, typename Reply>
  void Serve(const MethodDef<Req, Reply>& def, Context ctx, ResponseWriter& w, const Request& r) {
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
      return WriteError(ctx, w, BadRouteError("unexpected Content-Type: " + Quote(header), r),
                        hooks_);
    }

    ctx = rpc::ctxsetters::WithMethodName(ctx, std::string(def.name));
    if (hooks_ && hooks_->RequestRouted) {
      Result<Context> next = hooks_->RequestRouted(ctx);
      if (!next.ok()) return WriteError(ctx, w, next.error(), hooks_);
      ctx = *next;
    }

    Req req;
    switch (type) {
      case BodyType::kJson:
        if (Error err = platform::protojson::DecodeFirstValue(r.body, &req); err) {
          return HandleRequestBodyError(ctx, w, "the json request could not be decoded", err);
        }
        break;
      case BodyType::kProtobuf:
        if (!req.ParseFromString(r.body)) {
          return WriteError(
              ctx, w, rpc::NewError(rpc::kMalformed, "the protobuf request could not be decoded"),
              hooks_);
        }
        break;
      case BodyType::kForm: {
        // Body pairs come first, then the URL query's: for a key in both,
        // the query's value is the last one and counts. Pairs that do not
        // parse are the caller's error, as values that do not fit are.
        platform::httpd::FormValues values;
        if (Error err = platform::httpd::ParseForm(r, values); err) {
          return HandleRequestBodyError(ctx, w, "the json request could not be decoded", err);
        }
        if (Error err = platform::protojson::DecodeForm(values, &req); err) {
          return HandleRequestBodyError(ctx, w, "the json request could not be decoded", err);
        }
        break;
      }
    }
    Call(def, ctx, w, type, req);
  }

  void HandleRequestBodyError(const Context& ctx, ResponseWriter& w, std::string msg,
                              Error failure) {
    if (ctx.Err().Is(Context::ErrCanceled())) {
      return WriteError(ctx, w,
                        rpc::NewError(rpc::kCanceled, "failed to read request: context canceled"),
                        hooks_);
    }
    WriteError(ctx, w, rpc::WrapError(rpc::NewError(rpc::kMalformed, std::move(msg)), failure),
               hooks_);
  }

  // Calls the service (through the interceptor when there is one) and
  // writes its reply or error.
  template <typename Req, typename Reply>
  void Call(const MethodDef<Req, Reply>& def, Context ctx, ResponseWriter& w, BodyType type,
            Req& req) {
    std::shared_ptr<Reply> reply;
    Error err;
    try {
      if (!interceptor_) {
        reply = std::make_shared<Reply>();
        err = (impl_->*def.call)(ctx, req, *reply);
      } else {
        err = CallIntercepted(def, ctx, req, &reply);
      }
    } catch (...) {
      EnsurePanicResponses(ctx, w, std::current_exception());
      throw;
    }
    if (err) return WriteError(ctx, w, err, hooks_);
    if (!reply) {
      return WriteError(ctx, w,
                        rpc::InternalError("received a nil *" + std::string(def.reply_name) +
                                           " and nil error while calling " + std::string(def.name) +
                                           ". nil responses are not supported"),
                        hooks_);
    }
    ctx = CallResponsePrepared(ctx, hooks_);

    std::string body;
    if (type == BodyType::kProtobuf) {
      Error bad = platform::protojson::CheckUtf8(*reply);
      if (!bad && !reply->SerializeToString(&body)) bad = Error::New("message too large");
      if (bad)
        return WriteError(ctx, w, WrapInternal(bad, "failed to marshal proto response"), hooks_);
    } else {
      Result<std::string> json = platform::protojson::Encode(
          *reply, {.use_json_names = json_camel_case_, .skip_defaults = json_skip_defaults_});
      if (!json.ok()) {
        return WriteError(ctx, w, WrapInternal(json.error(), "failed to marshal json response"),
                          hooks_);
      }
      body = std::move(json).value();
      if (type == BodyType::kJson && util::rpc_util::CheckUseOldFormat(ctx)) {
        body = util::rpc_util::GetOldSuccessResp(body);
      }
    }

    ctx = rpc::ctxsetters::WithStatusCode(ctx, 200);
    w.Header().Set("Content-Type", type == BodyType::kProtobuf ? "application/protobuf"
                                                               : "application/json; charset=UTF-8");
    w.Header().Set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(200);
    size_t written = 0;
    if (Error werr = w.Write(body, &written); werr) {
      ctx = CallError(
          ctx, hooks_,
          rpc::NewError(rpc::kUnknown, "failed to write response, " + std::to_string(written) +
                                           " of " + std::to_string(body.size()) +
                                           " bytes written: " + werr.Text()));
    }
    CallResponseSent(ctx, hooks_);
  }

  // The interceptor adapter: the service operation as an untyped Method,
  // wrapped by the interceptor and called; the reply is checked for its type.
  template <typename Req, typename Reply>
  Error CallIntercepted(const MethodDef<Req, Reply>& def, const Context& ctx, Req& req,
                        std::shared_ptr<Reply>* out) {
    Mall* impl = impl_;
    rpc::Method method = [impl, &def](const Context& c, const std::any& in,
                                      std::any& reply) -> Error {
      Req* const* typed = std::any_cast<Req*>(&in);
      if (typed == nullptr || *typed == nullptr) {
        return rpc::InternalError("failed type assertion req.(*" + std::string(def.request_name) +
                                  ") when calling interceptor");
      }
      auto r = std::make_shared<Reply>();
      Error err = (impl->*def.call)(c, **typed, *r);
      reply = std::move(r);
      return err;
    };
    std::any reply;
    Error err = interceptor_(std::move(method))(ctx, std::any(&req), reply);
    if (!reply.has_value()) return err;
    if (auto* typed = std::any_cast<std::shared_ptr<Reply>>(&reply)) {
      *out = *typed;
      return err;
    }
    return rpc::InternalError("failed type assertion resp.(*" + std::string(def.reply_name) +
                              ") when calling interceptor");
  }

  // The guard of an aborted call: the "Internal service panic" reply, sent
  // at once; the caller then lets the abort go on.
  void EnsurePanicResponses(const Context& ctx, ResponseWriter& w,
                            const std::exception_ptr& abort) {
    Error err = InternalWithCause("Internal service panic", ErrFromPanic(abort));
    WriteError(ctx, w, err, hooks_);
    (void)w.Flush();
  }

  Mall* impl_;
  rpc::Interceptor interceptor_;
  std::optional<rpc::ServerHooks> hooks_;
  std::string path_prefix_;
  bool json_skip_defaults_;
  bool json_camel_case_;
};

}  // namespace

platform::httpd::Handler RPCServer::Handler() {
  return [this](const Context& ctx, ResponseWriter& w, const Request& r) { ServeHTTP(ctx, w, r); };
}

std::shared_ptr<RPCServer> NewMallServer(Mall* impl, const std::vector<ServerArg>& args) {
  rpc::ServerOptions opts;
  for (const ServerArg& arg : args) {
    if (const auto* option = std::get_if<rpc::ServerOption>(&arg)) {
      if (*option) (*option)(opts);
    } else {
      opts.Hooks = std::get<rpc::ServerHooks>(arg);
    }
  }
  bool json_skip_defaults = false;
  bool json_camel_case = false;
  std::string path_prefix = "/rpc";
  opts.ReadOpt("jsonSkipDefaults", &json_skip_defaults);
  opts.ReadOpt("jsonCamelCase", &json_camel_case);
  opts.ReadOpt("pathPrefix", &path_prefix);
  return std::make_shared<MallServer>(impl, rpc::ChainInterceptors(opts.Interceptors), opts.Hooks,
                                      std::move(path_prefix), json_skip_defaults, json_camel_case);
}

}  // namespace mallsvc::server::rpc_mall
