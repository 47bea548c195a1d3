// Fuzz target of the client headers that Authenticate reads beside the token:
// the input's lines are User-Agent, Referrer, the URL query (with
// "emulatorInfo" and "isRooted"), User-Issimulator, User-Isroot, User-Tag,
// Accept-Language and User-Channel. Every request is read without a crash or
// an escaping Panic, the same way twice, with a known platform and a main
// version that is the version with its last part 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "platform/httpd/request.h"
#include "util/log.h"
#include "util/rpc_util/http_request.h"
#include "util/strings/ascii.h"

namespace {

namespace auth = mallsvc::common::user::auth;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Same(const auth::AuthResult& a, const auth::AuthResult& b) {
  return a.Agent == b.Agent && a.NativeVersion == b.NativeVersion && a.JsVersion == b.JsVersion &&
         a.NativeMainVersion == b.NativeMainVersion && a.MAC == b.MAC &&
         a.DeviceName == b.DeviceName && a.Language == b.Language && a.DID == b.DID &&
         a.Channel == b.Channel && a.IsSimulator == b.IsSimulator && a.IsRoot == b.IsRoot &&
         a.TokenDetail.has_value() == b.TokenDetail.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mallsvc::log::SetLevel(mallsvc::log::Level::kFatal);
  // One line per field; "" stands for the URL query.
  static const char* const kFields[] = {"User-Agent",       "Referrer",    "",
                                        "User-Issimulator", "User-Isroot", "User-Tag",
                                        "Accept-Language",  "User-Channel"};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  mallsvc::platform::httpd::Request r;
  r.method = "POST";
  r.header.Add("Host", "fuzz");
  for (const char* field : kFields) {
    const size_t end = input.find('\n');
    std::string value(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (*field == '\0') {
      r.raw_query = std::move(value);
    } else {
      r.header.Add(field, std::move(value));
    }
  }
  try {
    auth::UserReqAuth authenticator;  // no token: the database is never read
    authenticator.Secrets = auth::TestSecrets();
    const auto ctx = mallsvc::util::rpc_util::SetHTTPRequest(mallsvc::Context::Background(), &r);
    const auth::AuthResult first = authenticator.Authenticate(ctx);
    if (!Same(first, authenticator.Authenticate(ctx))) Fail("two readings differ");
    if (first.TokenDetail) Fail("a request without a token is logged in");
    const std::string agent = mallsvc::util::strings::ToLower(first.Agent);
    if (!agent.empty() && agent != "ios" && agent != "android" && agent != "pc" &&
        agent != "win32") {
      Fail("unknown platform");
    }
    if (first.NativeVersion != 0 && first.NativeMainVersion != (first.NativeVersion & ~0xffu)) {
      Fail("main version is not the version with its last part 0");
    }
  } catch (...) {
    Fail("exception escaped");
  }
  return 0;
}
