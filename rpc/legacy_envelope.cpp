/*
 * Builds the old-format bodies: success by joining text around the ready JSON, errors through
 * Boost.JSON so that quotes in messages are escaped.
 */
#include "rpc/legacy_envelope.h"

#include <re2/re2.h>

#include <boost/json.hpp>

#include "rpc/errors.h"

namespace mallsvc::rpc {
namespace {

const RE2& CleanUpExpr() {
  // Compiled once, on first use. The lazy .*? stops at the first colon, so "rpc error: a: b"
  // becomes "a: b"; a dot does not match a newline.
  static const RE2 expr(R"(^rpc.*?:\s*)");
  return expr;
}

}  // namespace

bool CheckUseOldFormat(const platform::httpd::Request& r) {
  return r.header.Get("Content-Type").find("format=old") != std::string_view::npos;
}

std::string GetOldSuccessResp(std::string_view reply_json) {
  std::string out = R"({"success":true,"msg":"","data":)";
  // Empty JSON becomes null, which keeps the envelope parseable.
  out += reply_json.empty() ? std::string_view("null") : reply_json;
  out += '}';
  return out;
}

std::string CleanUpErrMsg(std::string_view msg) {
  std::string out(msg);
  RE2::Replace(&out, CleanUpExpr(), "");
  return out;
}

std::string GetOldErrorResp(const Error& err) {
  std::string code;
  std::string message = err.Text();
  if (const auto* rpc_err = dynamic_cast<const RpcError*>(err.get())) {
    code = rpc_err->GetMeta(kMetaKeyAPIErrCode);
    message = rpc_err->Msg();
  }
  boost::json::object body;
  body["success"] = false;
  body["msg"] = CleanUpErrMsg(message);
  body["code"] = code;
  return boost::json::serialize(body);
}

}  // namespace mallsvc::rpc
