/*
 * Implements RPC errors as two immutable classes behind one interface: one holds code, message and
 * metadata itself, the other pairs an RPC error with a cause and forwards everything else to it.
 * NewError checks codes against the status table, and InternalErrorWith combines NewError,
 * WithMeta and WrapError to turn a plain error into one fit for a reply.
 */
#include "rpc/errors.h"

#include <utility>

namespace mallsvc::rpc {
namespace {

class Twerr final : public RpcError {
 public:
  Twerr(std::string code, std::string msg, std::shared_ptr<const Meta> meta)
      : code_(std::move(code)), msg_(std::move(msg)), meta_(std::move(meta)) {}
  const std::string& Code() const override { return code_; }
  const std::string& Msg() const override { return msg_; }
  const std::shared_ptr<const Meta>& MetaMap() const override { return meta_; }
  Error WithMeta(std::string key, std::string value) const override {
    // The map is copied before the change because it may be shared with other errors. Setting a
    // key that exists replaces its value, so the size stays the same.
    auto meta = meta_ ? std::make_shared<Meta>(*meta_) : std::make_shared<Meta>();
    (*meta)[std::move(key)] = std::move(value);
    return Error(std::make_shared<Twerr>(code_, msg_, std::move(meta)));
  }
  std::string TypeName() const override { return "mallsvc::rpc::Twerr"; }

 private:
  std::string code_;
  std::string msg_;
  std::shared_ptr<const Meta> meta_;
};

// The wrapper must not be null, since the accessors call through it unchecked; WrapError tests for
// that before building one.
class WrappedErr final : public RpcError {
 public:
  WrappedErr(std::shared_ptr<const RpcError> wrapper, Error cause)
      : wrapper_(std::move(wrapper)), cause_(std::move(cause)) {}
  const std::string& Code() const override { return wrapper_->Code(); }
  const std::string& Msg() const override { return wrapper_->Msg(); }
  const std::shared_ptr<const Meta>& MetaMap() const override { return wrapper_->MetaMap(); }
  Error WithMeta(std::string key, std::string value) const override {
    Error w = wrapper_->WithMeta(std::move(key), std::move(value));
    // Wrapped again with the same cause, because the wrapper's WithMeta knows nothing of it.
    return Error(std::make_shared<WrappedErr>(w.AsShared<RpcError>(), cause_));
  }
  // Gives only the cause passed in; one that the wrapper had of its own is not reachable from
  // here.
  Error Cause() const override { return cause_; }
  std::string TypeName() const override { return "mallsvc::rpc::WrappedErr"; }

 private:
  std::shared_ptr<const RpcError> wrapper_;
  Error cause_;
};

}  // namespace

std::string RpcError::GetMeta(std::string_view key) const {
  const auto& m = MetaMap();
  if (!m) return {};
  // Meta compares with std::less<std::string>, so the lookup needs a real std::string.
  auto it = m->find(std::string(key));
  return it == m->end() ? std::string() : it->second;
}

int ServerHTTPStatusFromErrorCode(std::string_view code) {
  static const std::pair<std::string_view, int> kTable[] = {
      {kCanceled, 408},        {kUnknown, 500},           {kInvalidArgument, 400},
      {kMalformed, 400},       {kDeadlineExceeded, 408},  {kNotFound, 404},
      {kBadRoute, 404},        {kAlreadyExists, 409},     {kPermissionDenied, 403},
      {kUnauthenticated, 401}, {kResourceExhausted, 429}, {kFailedPrecondition, 412},
      {kAborted, 409},         {kOutOfRange, 400},        {kUnimplemented, 501},
      {kInternal, 500},        {kUnavailable, 503},       {kDataLoss, 500},
      {kNoError, 200},
  };
  for (const auto& [c, status] : kTable) {
    if (c == code) return status;
  }
  // The match is exact, so "Internal" ends here. IsValidErrorCode relies on no table entry having
  // status 0.
  return 0;
}

bool IsValidErrorCode(std::string_view code) { return ServerHTTPStatusFromErrorCode(code) != 0; }

Error NewError(std::string_view code, std::string msg) {
  if (!IsValidErrorCode(code)) {
    // The caller's message is dropped: code "teapot" with message "x" gives "invalid error type
    // teapot".
    return Error(std::make_shared<Twerr>(std::string(kInternal),
                                         "invalid error type " + std::string(code), nullptr));
  }
  return Error(std::make_shared<Twerr>(std::string(code), std::move(msg), nullptr));
}

Error InternalError(std::string msg) { return NewError(kInternal, std::move(msg)); }

Error WrapError(const Error& wrapper, Error cause) {
  auto w = wrapper.AsShared<RpcError>();
  if (!w) throw Panic("rpc::WrapError needs an RPC error as wrapper");
  return Error(std::make_shared<WrappedErr>(std::move(w), std::move(cause)));
}

Error InternalErrorWith(Error cause) {
  // The text and type name are read here, before the next statement moves the cause away.
  Error err = WithMeta(NewError(kInternal, cause.Text()), "cause", cause.TypeName());
  return WrapError(err, std::move(cause));
}

Error WithMeta(const Error& err, std::string key, std::string value) {
  // Looks at the top error only, unlike As(): taking an RPC error from deeper down would silently
  // lose the errors wrapped around it.
  const auto* re = dynamic_cast<const RpcError*>(err.get());
  if (!re) throw Panic("rpc::WithMeta on an error that is not an RPC error");
  return re->WithMeta(std::move(key), std::move(value));
}

ErrorCode ErrorCodeOf(const Error& err) {
  const RpcError* re = err.As<RpcError>();
  return re ? re->Code() : ErrorCode();
}

}  // namespace mallsvc::rpc
