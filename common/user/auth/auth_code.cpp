/*
 * Seals a payload with an expiry stamp into a text token and opens such tokens again. Sealing
 * derives keys from the token key and the payload's first four bytes, encrypts stamp, digest and
 * payload together, and puts those four bytes in front, so that decoding can derive the same keys
 * before it decrypts anything. Decoding undoes the steps in reverse order and returns the payload
 * only when both digest and stamp hold. `authCode` chooses the direction by its operation word.
 */
#include "common/user/auth/auth_code.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <charconv>

#include "common/user/auth/rc4.h"
#include "util/base64.h"
#include "util/error_util/invalid_req_param.h"
#include "util/hash.h"
#include "util/strings/percent.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user::auth {
namespace {

using util::GetMD5;
using util::error_util::InvalidParam;

constexpr size_t kPrefixLen = 4;   // key prefix taken from the input
// With the stamp at 0 and the digest at 10, the payload starts at offset 26; both directions rely
// on this layout.
constexpr size_t kStampLen = 10;   // expiry stamp
constexpr size_t kDigestLen = 16;  // digest after the stamp
// What a stamp of 0 looks like after padding to ten digits; decoding compares the text before it
// parses any number.
constexpr std::string_view kNeverExpires = "0000000000";

// The keys derived from the token key and the input's key prefix.
struct DerivedKeys {
  std::string key_b;       // salts the digest
  std::string cipher_key;  // 64 bytes for RC4
};

// The two halves derived from the token key alone, kept per thread for the
// last key seen: the key is a setting, the same for every request.
struct KeyHalves {
  std::string key;
  std::string key_a;
  std::string key_b;
};

// The reference points at the thread's single cache slot, so a later call on this thread with
// another key overwrites it; `Derive` copies what it needs.
const KeyHalves& HalvesOf(std::string_view key) {
  thread_local KeyHalves cached;
  // Needed for an empty key, which would otherwise equal the still empty `cached.key` and return
  // halves that were not computed.
  thread_local bool filled = false;
  if (!filled || cached.key != key) {
    const std::string h = GetMD5(key);
    cached.key_a = GetMD5(std::string_view(h).substr(0, 16));
    cached.key_b = GetMD5(std::string_view(h).substr(16, 16));
    cached.key = key;
    filled = true;
  }
  return cached;
}

// `key_b` depends on the token key alone, while the second half of the cipher key also mixes in
// the prefix, so payloads with different prefixes get different cipher keys.
DerivedKeys Derive(std::string_view key, std::string_view prefix) {
  const KeyHalves& halves = HalvesOf(key);
  DerivedKeys d;
  d.key_b = halves.key_b;
  std::string salted;
  salted.reserve(halves.key_a.size() + prefix.size());
  salted.append(halves.key_a).append(prefix);
  d.cipher_key.reserve(64);
  d.cipher_key.append(halves.key_a).append(GetMD5(salted));
  return d;
}

// Hashes the payload followed by `key_b` and keeps the first 16 characters. Sealing and decoding
// both call it, so the order of the two parts must stay the same for existing tokens to open.
std::string Digest(std::string_view payload, const DerivedKeys& keys) {
  std::string salted;
  salted.reserve(payload.size() + keys.key_b.size());
  salted.append(payload).append(keys.key_b);
  std::string digest = GetMD5(salted);
  digest.resize(kDigestLen);
  return digest;
}

// Replaces from left to right without overlap and doesn't scan inserted text again: "a%2Bb" with
// "%" to "__" gives "a__2Bb". `from` must not be empty, or the position would not advance and the
// loop would not end.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0;;) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
}

}  // namespace

bool ParseInt64(std::string_view text, int64_t& out) {
  // `from_chars` takes a minus but no plus, so the plus is removed here; the second check keeps
  // "+-5" from passing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up: "12a" returns false, although `out` then already holds 12, so
  // callers must not read it after a failure.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The length check comes first because CRYPTO_memcmp reads the same count from both sides; its
  // running time doesn't depend on where the bytes differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> AuthCodeSeal(std::string_view input, std::string_view key, int64_t stamp) {
  if (input.size() < kPrefixLen) return InvalidParam("input", "authCodeEncode:input too short");
  // RC4 keeps the length, so this is the cipher size that decoding compares with the same limit.
  if (kStampLen + kDigestLen + input.size() > kMaxCipherBytes) {
    return InvalidParam("input", "authCodeEncode:input too long");
  }
  const std::string_view prefix = input.substr(0, kPrefixLen);
  const DerivedKeys keys = Derive(key, prefix);
  // Pads to ten digits, so 0 becomes ten zeros. The stamp must fit in ten characters, or the
  // digest and payload would move away from the offsets decoding uses.
  std::string sealed = fmt::format("{:010d}", stamp);
  sealed += Digest(input, keys);
  sealed += input;
  const std::string cipher = RC4(keys.cipher_key, sealed);
  // Base64 may contain "+" and "/", which the escaping turns into percent codes; the "%" signs
  // then become "__", which decoding turns back first.
  const std::string escaped =
      util::strings::QueryEscape(std::string(prefix) + util::RawBase64Encode(cipher));
  return ReplaceAll(escaped, "%", "__");
}

// style: contract name
Result<std::string> authCode(std::string_view operation, std::string_view input,
                             std::string_view key, int64_t expiry) {
  if (expiry < 1) expiry = kDefaultExpiry;
  // Any word other than "decode" seals, with the expiry counted in seconds from now.
  if (operation == "decode") return authCodeDecode(input, key, expiry);
  return AuthCodeSeal(input, key, util::time_util::Now().Unix() + expiry);
}

// style: contract name
Result<std::string> authCodeDecode(std::string_view token, std::string_view key, int64_t expiry) {
  return authCodeDecode(token, key, expiry, nullptr);
}

// style: contract name
Result<std::string> authCodeDecode(std::string_view token, std::string_view key, int64_t expiry,
                                   SealStamp* stamp_out) {
  // Here the expiry is only reported in errors; the deadline comes from the stamp inside the
  // token.
  if (expiry < 1) expiry = kDefaultExpiry;
  Result<std::string> unescaped =
      util::strings::PercentDecode(ReplaceAll(token, "__", "%"), util::strings::Plus::kBlank);
  if (!unescaped.ok()) {
    return InvalidParam("input", "authCodeDecode:url.QueryUnescape:error", "", expiry,
                        unescaped.error());
  }
  const std::string_view text = *unescaped;
  if (text.size() < kPrefixLen) {
    return InvalidParam("input", "authCodeDecode:token too short", expiry);
  }
  const DerivedKeys keys = Derive(key, text.substr(0, kPrefixLen));
  Result<std::string> cipher = util::RawBase64Decode(text.substr(kPrefixLen));
  if (!cipher.ok()) {
    return InvalidParam("input", "authCodeDecode:util.RawBase64Decode", "", expiry, cipher.error());
  }
  if (cipher->size() > kMaxCipherBytes) {
    return InvalidParam("input", "authCodeDecode:token too long", expiry);
  }
  const std::string sealed = RC4(keys.cipher_key, *cipher);
  // The sizes must be checked before the cuts below, since `substr` throws when its start lies
  // past the end.
  if (sealed.size() < kStampLen + kDigestLen) {
    return InvalidParam("input", "authCodeDecode:sealed text too short", expiry);
  }
  const std::string_view stamp_text = std::string_view(sealed).substr(0, kStampLen);
  const bool never_expires = stamp_text == kNeverExpires;
  int64_t stamp = 0;
  if (!never_expires && !ParseInt64(stamp_text, stamp)) {
    // The unreadable stamp stays out of the error: it is keystream-derived.
    return InvalidParam("input", "authCodeDecode:strconv.Atoi", expiry,
                        "strconv.Atoi: invalid syntax");
  }
  const std::string_view payload = std::string_view(sealed).substr(kStampLen + kDigestLen);
  const bool digest_ok = ConstantTimeEquals(std::string_view(sealed).substr(kStampLen, kDigestLen),
                                            Digest(payload, keys));
  // The stamp must be strictly later than now: a token sealed at 1000 for 60 seconds opens at 1059
  // and is refused at 1060.
  const bool current = never_expires || stamp > util::time_util::Now().Unix();
  // A wrong digest and a passed deadline give the same error text, so the caller can't tell them
  // apart by it.
  if (!current || !digest_ok) {
    return InvalidParam("Token", "the token is outdated", expiry, stamp);
  }
  // Written only on success; on every error return above, the caller's value stays as it was.
  if (stamp_out != nullptr) *stamp_out = SealStamp{stamp, never_expires};
  return std::string(payload);
}

}  // namespace mallsvc::common::user::auth
