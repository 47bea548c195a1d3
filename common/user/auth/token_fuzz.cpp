// Fuzz target of token decoding: every input is decoded or refused without a
// crash or an escaping Panic; a decoded token holds a record that passes the
// checks, and that record sealed again decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/user/auth/auth_code.h"
#include "common/user/auth/token_detail.h"
#include "common/user/auth/token_testing.h"
#include "util/log.h"

namespace {

using mallsvc::common::user::auth::TokenDetail;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mallsvc::log::SetLevel(mallsvc::log::Level::kFatal);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto secrets = mallsvc::common::user::auth::TestSecrets();
  try {
    (void)mallsvc::common::user::auth::authCodeDecode(input, secrets.token_key, -1);
    TokenDetail d;
    if (d.Decode(input, secrets)) return 0;
    if (mallsvc::common::user::auth::check(&d)) Fail("decoded record fails check");
    TokenDetail again;
    if (again.Decode(mallsvc::common::user::auth::MintTestToken(d, secrets), secrets) ||
        !(again == d)) {
      Fail("re-sealed record does not decode to itself");
    }
  } catch (...) {
    Fail("exception escaped");
  }
  return 0;
}
