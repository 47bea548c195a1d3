// The legacy reply format: a client whose Content-Type contains "format=old"
// gets JSON replies wrapped in an envelope with a success flag.
//
//   if (CheckUseOldFormat(request)) body = GetOldSuccessResp(body);
//   // {"success":true,"msg":"","data":{...}}
#pragma once

#include <string>
#include <string_view>

#include "platform/httpd/request.h"
#include "util/error.h"

namespace mallsvc::rpc {

// Metadata key of an RPC error whose value becomes the legacy `code`.
inline constexpr char kMetaKeyAPIErrCode[] = "api_error_code";

// True when the first Content-Type value of `r` contains "format=old"
// (case-sensitive).
bool CheckUseOldFormat(const platform::httpd::Request& r);

// {"success":true,"msg":"","data":<reply_json>}; `reply_json` is embedded as
// is and must be one JSON value.
std::string GetOldSuccessResp(std::string_view reply_json);

// {"success":false,"msg":<message>,"code":<code>}: for an RPC error (at the
// top of `err`, causes not searched) its message and its "api_error_code"
// metadata, else the error's text and "". The message loses a leading match
// of "^rpc.*?:\s*" (see CleanUpErrMsg).
std::string GetOldErrorResp(const Error& err);

// `msg` without a leading "rpc...:" and the white space after that colon.
std::string CleanUpErrMsg(std::string_view msg);

}  // namespace mallsvc::rpc
