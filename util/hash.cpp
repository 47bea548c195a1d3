#include "util/hash.h"

#include <openssl/evp.h>

#include <memory>

#include "util/error.h"

namespace mallsvc::util {
namespace {

// The MD5 implementation, looked up in the provider once: a lookup per digest
// takes a lock and a search of the algorithm store.
const EVP_MD* Md5() {
  static EVP_MD* const md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (fetched == nullptr) throw Panic("GetMD5: no MD5 implementation");
    return fetched;
  }();
  return md;
}

struct CtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A digest context per thread, set up again for each digest.
EVP_MD_CTX* ThreadCtx() {
  thread_local std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) throw Panic("GetMD5: digest failed");
  return ctx.get();
}

}  // namespace

std::string GetMD5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = ThreadCtx();
  if (EVP_DigestInit_ex2(ctx, Md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest, &size) != 1) {
    throw Panic("GetMD5: digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace mallsvc::util
