/*
 * Pins the token format from both ends: fixed tokens must come out of the encoder byte for byte
 * and decode back to their fields, and damaged or mis-sealed ones must fail with exact error
 * texts. Seal and EditCipher build tokens that Encode would not give, so a case can reach one
 * chosen stage: unescaping, Base64, stamp, digest, check code, form parsing or the record rules.
 * Tests that depend on expiry set a FakeClock, and those that look at logging hold a LogCapture
 * while they decode. Expiry is decided by the sealed stamp, not by the record's Timestamp.
 */
#include "common/user/auth/token_detail.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/user/auth/auth_code.h"
#include "common/user/auth/rc4.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/base64.h"
#include "util/hash.h"
#include "util/strings/percent.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user::auth {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using util::time_util::FakeClock;
using util::time_util::Time;

// The three literal tokens below are sealed under these two values, so a change to either breaks
// them.
const AuthSecrets kSecrets{"test-key-123", "test-salt-12"};

constexpr std::string_view kNeverExpiring42 =
    "c__3D__"
    "26pJbPKyNEe5n5bDgk3OUdu7CxaP4zaoR0siR58qhGKIw3vS7laIFjaKt9m26QDHHOvQ15yHx2Pwo5UrnsnIurg";
// The token Encode gives for kUser42 at 1700000000. Its stamp is 1700000000 + 2592000 (30 days) =
// 1702592000, the first second at which it is refused.
constexpr std::string_view kEncoded42 =
    "c__3D__"
    "26pJLTKytQX5H5bDgk3OUdu7CxaP4zaoR0siR58qhGKIw3vS7laIFjaKt9m26QDHHOvQ15yHx2Pwo5UrnsnIurg";
constexpr std::string_view kNeverExpiring7 =
    "c__3DgofMMnoao63KhCzYHanvvXwl6PVt0LslNKReZ7ojqkGegCaZkW0WDqvUo__2Bab9uk66sz__"
    "2FDrbVid__2B1P2__2BFiA5NW6__2Fb8z4k__2FNo2RyzZxgNQ";

// The two users differ in what they exercise: kUser42 has an empty channel, while kUser7 has a
// plus sign and a blank that the form text must escape.
const TokenDetail kUser42{42, "abc", "app", 1700000000, ""};
const TokenDetail kUser7{7, "al+t", "web", 1700000123, "google play"};

// "<field> <reason>" of an InvalidParam error, or the plain text of another.
std::string Msg(const Error& err) {
  if (const auto* re = err.As<rpc::RpcError>()) return re->Msg();
  return err.Text();
}

// The token of `payload` sealed under the test key, never expiring.
std::string Seal(std::string_view payload) {
  // The third argument is the stamp itself, and 0 means that the token never expires.
  // AuthCodeEncode differs: there 0 selects the default expiry.
  Result<std::string> t = AuthCodeSeal(payload, kSecrets.token_key, 0);
  EXPECT_THAT(t, IsOk());
  // The failed expectation above does not stop the test, so a failed seal yields an empty token
  // instead of dereferencing an error.
  return t.ok() ? *t : std::string();
}

// `token` with the cipher bytes changed by `edit` (the sealed text changes
// at the same offsets, RC4 being a stream cipher).
std::string EditCipher(std::string_view token, const std::function<void(std::string&)>& edit) {
  // Undoes the outer text form: each "__" goes back to "%", then the escapes are decoded. The
  // results are dereferenced unchecked, so `token` must be well formed.
  std::string text = *util::strings::PercentDecode(
      [&] {
        std::string s(token);
        for (size_t p; (p = s.find("__")) != std::string::npos;) s.replace(p, 2, "%");
        return s;
      }(),
      util::strings::Plus::kBlank);
  // The first four characters stand in front of the Base64 text and are not cipher bytes, so
  // offset 0 given to `edit` is the first byte of the stamp.
  std::string cipher = *util::RawBase64Decode(text.substr(4));
  edit(cipher);
  std::string escaped =
      util::strings::QueryEscape(text.substr(0, 4) + util::RawBase64Encode(cipher));
  // The replacement holds no percent sign, so the search can restart from the front and still end.
  for (size_t p; (p = escaped.find('%')) != std::string::npos;) escaped.replace(p, 1, "__");
  return escaped;
}

TEST(RC4, MatchesPublishedVectors) {
  auto hex = [](std::string_view s) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give table indexes 8 to 15 for the
    // high half, not negative ones.
    for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  EXPECT_EQ(hex(RC4("Key", "Plaintext")), "bbf316e8d940af0ad3");
  EXPECT_EQ(hex(RC4("Wiki", "pedia")), "1021bf0420");
  EXPECT_EQ(hex(RC4("Secret", "Attack at dawn")), "4543cb48deea40ac797757fb1333");
  // Encryption and decryption are the same operation: a second pass with the same key restores the
  // text.
  EXPECT_EQ(RC4("Key", RC4("Key", "round trip")), "round trip");
}

TEST(TokenFormat, EncoderMatchesTheIssuersByteForByte) {
  // An empty field is still written, here as "c=", because the check code is computed over the
  // whole form text.
  EXPECT_EQ(kUser42.FormText(), "c=&p=app&s=abc&t=1700000000&u=42");
  // The plus sign of the salt becomes %2B and the blank of the channel becomes "+"; unescaped, a
  // plus would read back as a blank.
  EXPECT_EQ(kUser7.FormText(), "c=google+play&p=web&s=al%2Bt&t=1700000123&u=7");
  EXPECT_EQ(Seal(kUser42.Payload(kSecrets.verify_salt)), kNeverExpiring42);
  EXPECT_EQ(Seal(kUser7.Payload(kSecrets.verify_salt)), kNeverExpiring7);

  // Encode derives the stamp from the clock, so the time must be fixed before its bytes can be
  // compared.
  FakeClock clock(Time::FromUnix(1700000000));
  Result<std::string> token = kUser42.Encode(kSecrets);
  ASSERT_THAT(token, IsOk());
  EXPECT_EQ(*token, kEncoded42);
  EXPECT_EQ(*kUser42.AuthCodeEncode(kUser42.Payload(kSecrets.verify_salt), kSecrets.token_key, 0),
            kEncoded42);  // an expiry below 1 is the default
}

TEST(TokenFormat, EachVectorDecodesBackToItsFields) {
  struct Case {
    std::string_view token;
    TokenDetail want;
    int64_t now;
  };
  const Case kCases[] = {
      {kNeverExpiring42, kUser42, 1700000000},
      {kNeverExpiring42, kUser42, 4000000000},  // never expires
      {kNeverExpiring7, kUser7, 4000000000},
      {kEncoded42, kUser42, 1702591999},  // last second before the stamp
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.token) + " at " + std::to_string(c.now));
    FakeClock clock(Time::FromUnix(c.now));
    TokenDetail got;
    // The added blanks and line feed show that Decode trims the token before opening it.
    Error err = got.Decode("  " + std::string(c.token) + "\n", kSecrets);
    ASSERT_THAT(err, IsOk());
    EXPECT_EQ(got, c.want);
  }
  // The stamp is exclusive: 1702591999 is accepted in the table above, 1702592000 is already
  // refused.
  FakeClock clock(Time::FromUnix(1702592000));  // the stamp itself
  TokenDetail got;
  EXPECT_EQ(Msg(got.Decode(kEncoded42, kSecrets)), "Token the token is outdated");
}

TEST(TokenFormat, ReadingATokenAgainGivesWhatTheFirstReadGave) {
  // One thread reads tokens in turn, some of them again: each read gives the
  // record or the error (and log line) of a first read of that token.
  FakeClock clock(Time::FromUnix(1702591990));
  testenv::LogCapture log;
  // Each of these differs from kSecrets in one half only, so a remembered token must be matched
  // against both the key and the salt.
  const AuthSecrets other_key{"other-key", kSecrets.verify_salt};
  const AuthSecrets other_salt{kSecrets.token_key, "other-salt"};
  struct Step {
    std::string_view token;
    const AuthSecrets* secrets;
    int64_t now;
    const TokenDetail* want;      // nullptr: an error
    std::string_view error = "";  // its text
  };
  // Step 0 opens the token and step 1 may use the remembered one. Steps 2 and 3 present the same
  // text under other secrets and must fail, and step 4 must succeed after those failures. Steps 5
  // and 6 swap the remembered token and swap it back. Step 7 moves the clock onto the stamp, so a
  // remembered record must not outlive its token. The last two steps read a never-expiring token
  // far in the future, first fresh and then again.
  const Step kSteps[] = {
      {kEncoded42, &kSecrets, 1702591990, &kUser42},
      {kEncoded42, &kSecrets, 1702591999, &kUser42},
      {kEncoded42, &other_key, 1702591999, nullptr, "input authCodeDecode:strconv.Atoi"},
      {kEncoded42, &other_salt, 1702591999, nullptr, "Decode: salt doesn't match"},
      {kEncoded42, &kSecrets, 1702591999, &kUser42},
      {kNeverExpiring7, &kSecrets, 1702591999, &kUser7},
      {kEncoded42, &kSecrets, 1702591999, &kUser42},
      {kEncoded42, &kSecrets, 1702592000, nullptr,
       "Token the token is outdated"},  // the stamp passed
      {kEncoded42, &kSecrets, 1702592000, nullptr, "Token the token is outdated"},
      {kNeverExpiring7, &kSecrets, 4000000000, &kUser7},
      {kNeverExpiring7, &kSecrets, 4000000001, &kUser7},
  };
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE(i);
    clock.Set(Time::FromUnix(step.now));
    log.Clear();  // and the bound on repeated lines: each failed read is a first
    TokenDetail got;
    Error err = got.Decode(step.token, *step.secrets);
    if (step.want != nullptr) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(got, *step.want);
      EXPECT_TRUE(log.Lines().empty());
    } else {
      EXPECT_THAT(err, HasErrorText(std::string(step.error)));
      // `got` starts as a default record, so equality here shows that a failed read wrote nothing.
      EXPECT_EQ(got, TokenDetail());
      EXPECT_FALSE(log.Lines().empty());  // every failed read is logged
    }
  }
}

TEST(TokenFormat, EdgeCasesOfDecode) {
  FakeClock clock(Time::FromUnix(1700000000));
  const std::string salt = kSecrets.verify_salt;
  // Adds a correct check code to any form text, so that a malformed form gets past the code
  // comparison and fails, or passes, in the form parser or the record rules.
  auto sealed_form = [&](const std::string& form) {
    return Seal(form + util::GetMD5(form + salt).substr(0, 5));
  };
  // The check code of this form must contain a letter, or its upper-case variant would be the same
  // text and the case would prove nothing; the assertion below guards that.
  std::string upper_code_form = "c=&p=app&s=abc&t=1700000001&u=42";
  std::string code = util::GetMD5(upper_code_form + salt).substr(0, 5);
  std::string upper = code;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, code) << "pick a form whose code holds a letter";

  struct Case {
    std::string name;
    std::string token;
    std::string want_err;  // "" = decodes to `want`
    TokenDetail want;
  };
  // Edits to cipher byte 12 hit the digest. Byte 0 is the first stamp digit, '0' in a
  // never-expiring token, and XOR with '0' ^ 'x' turns it into 'x', which is no number. Form keys
  // match without regard to case and the last value wins, so "u=1&U=42" gives 42. Backslashes are
  // removed before the rules run, so a salt made only of them is refused as empty. "c__" fails as
  // an escape because it turns into "c%", and 25 cipher bytes are one short of the 26 that precede
  // the payload.
  const std::vector<Case> kCases = {
      {"changed Base64 character",
       [] {
         std::string t(kNeverExpiring42);
         // The escaped prefix takes ten characters, so this is Base64 character 30, whose bits 180
         // to 185 lie in cipher bytes 22 and 23. Choosing between 'A' and 'B' ensures that the
         // character really changes.
         t[40] = t[40] == 'A' ? 'B' : 'A';  // a digest byte
         return t;
       }(),
       "Token the token is outdated",
       {}},
      {"never expiring, bad digest",
       EditCipher(kNeverExpiring42, [](std::string& c) { c[12] ^= 1; }),
       "Token the token is outdated",
       {}},
      {"stamp that is no number",
       EditCipher(kNeverExpiring42, [](std::string& c) { c[0] ^= '0' ^ 'x'; }),
       "input authCodeDecode:strconv.Atoi",
       {}},
      {"upper-case check code", Seal(upper_code_form + upper), "Decode: salt doesn't match", {}},
      {"wrong verify salt",
       Seal(upper_code_form + util::GetMD5(upper_code_form + "other").substr(0, 5)),
       "Decode: salt doesn't match",
       {}},
      {"unknown form key",
       sealed_form("c=&p=app&s=abc&t=5&u=42&x=1"),
       "form: unknown key \"x\"",
       {}},
      {"user id no number",
       sealed_form("c=&p=app&s=abc&t=5&u=4x"),
       "form: invalid integer \"4x\" for key \"u\"",
       {}},
      {"capital form keys",
       sealed_form("C=ch&P=web&S=abc&T=5&U=42"),
       "",
       {42, "abc", "web", 5, "ch"}},
      {"last value counts",
       sealed_form("c=&p=app&s=a&s=b&t=5&u=1&U=42"),
       "",
       {42, "b", "app", 5, ""}},
      {"backslashes removed",
       sealed_form("c=c%5Ch&p=a%5Cpp&s=a%5Cb%5C%5Cc&t=5&u=42"),
       "",
       {42, "abc", "app", 5, "ch"}},
      {"salt of backslashes only",
       sealed_form("c=&p=app&s=%5C%5C&t=5&u=42"),
       "TokenDetail Salt == \"\"",
       {}},
      {"check applies",
       sealed_form("c=&p=APP&s=abc&t=5&u=42"),
       "TokenDetail Platform != \"app\" && Platform != \"web\"",
       {}},
      {"semicolon in form",
       sealed_form("c=&p=app;&s=abc&t=5&u=42"),
       "invalid semicolon separator in query",
       {}},
      {"payload shorter than the code", Seal("abcd"), "tokenPayload too short", {}},
      {"blank", " \t\n", "tokenPayload empty", {}},
      {"one character", "c", "input authCodeDecode:token too short", {}},
      {"two characters", "c_", "input authCodeDecode:token too short", {}},
      {"three characters", "c__", "input authCodeDecode:url.QueryUnescape:error", {}},
      {"three plain characters", "abc", "input authCodeDecode:token too short", {}},
      {"bad escape",
       "c__zz__26p" + std::string(kNeverExpiring42.substr(10)),
       "input authCodeDecode:url.QueryUnescape:error",
       {}},
      {"bad Base64", "c__3D__26p!!!!", "input authCodeDecode:util.RawBase64Decode", {}},
      {"sealed text too short",
       "abcd" + util::RawBase64Encode(std::string(25, 'x')),
       "input authCodeDecode:sealed text too short",
       {}},
      {"cipher text too long",
       "abcd" + util::RawBase64Encode(std::string(kMaxCipherBytes + 1, 'x')),
       "input authCodeDecode:token too long",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled record checks both outcomes: a failure must leave kUser7 as it was,
    // and a success must overwrite each field, the channel included.
    TokenDetail got = kUser7;
    Error err = got.Decode(c.token, kSecrets);
    if (c.want_err.empty()) {
      ASSERT_THAT(err, IsOk());
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_EQ(Msg(err), c.want_err);
      EXPECT_EQ(got, kUser7);  // unchanged on failure
    }
  }
}

TEST(TokenFormat, CheckRulesInOrder) {
  struct Case {
    TokenDetail d;
    std::string want;  // "" = passes
  };
  // Records that break several rules fix the order: the all-empty one reports UserID, then Salt
  // wins over Timestamp and Timestamp over Platform. MaxUserID itself passes, and so does a
  // Timestamp of -1, since only zero is refused.
  const Case kCases[] = {
      {{MaxUserID, "s", "app", 1, ""}, ""},
      {{1, "s", "web", -1, ""}, ""},
      {{MaxUserID + 1, "s", "app", 1, ""}, "TokenDetail UserID > MaxUserID"},
      {{0, "", "", 0, ""}, "TokenDetail UserID <= 0"},
      {{-5, "s", "app", 1, ""}, "TokenDetail UserID <= 0"},
      {{1, "", "x", 0, ""}, "TokenDetail Salt == \"\""},
      {{1, "s", "x", 0, ""}, "TokenDetail o.Timestamp == 0"},
      {{1, "s", "APP", 1, ""}, "TokenDetail Platform != \"app\" && Platform != \"web\""},
      {{1, "s", " app", 1, ""}, "TokenDetail Platform != \"app\" && Platform != \"web\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d.LogText());
    EXPECT_EQ(Msg(check(&c.d)), c.want);
  }
  EXPECT_EQ(Msg(check(nullptr)), "TokenDetail is nil");
}

TEST(TokenFormat, SealingRejectsInputsTheFormatCannotCarry) {
  // Three characters are too few, while the four of "abcd" can be sealed, as the decode cases
  // above do.
  EXPECT_EQ(Msg(AuthCodeSeal("abc", "k", 0).error()), "input authCodeEncode:input too short");
  // Sealing adds 26 bytes, so an input of kMaxCipherBytes - 25 would give one byte more than the
  // limit, and kMaxCipherBytes - 26 fits exactly.
  EXPECT_EQ(Msg(AuthCodeSeal(std::string(kMaxCipherBytes - 25, 'x'), "k", 0).error()),
            "input authCodeEncode:input too long");
  Result<std::string> longest = AuthCodeSeal(std::string(kMaxCipherBytes - 26, 'x'), "k", 0);
  ASSERT_THAT(longest, IsOk());
  EXPECT_EQ(*authCodeDecode(*longest, "k", 0), std::string(kMaxCipherBytes - 26, 'x'));
  // Another key opens nothing.
  EXPECT_THAT(authCodeDecode(*longest, "K", 0), HasErrorText("input authCodeDecode:strconv.Atoi"));
}

TEST(TokenFormat, NoSecretOrSaltReachesTheLog) {
  // Later than the stamp 1700000000 of the first case, so that token is expired; the others never
  // expire and fail for their own reasons.
  FakeClock clock(Time::FromUnix(1800000000));
  testenv::LogCapture log;
  const TokenDetail d{42, "SALTSECRETXYZ", "app", 1700000000, ""};
  const std::string payload = d.Payload(kSecrets.verify_salt);
  struct Case {
    std::string token;
    std::string error;
  };
  // The cases fail at successive stages. The last two fail after the payload has been opened and
  // its code accepted, when the salt is in plain text and could slip into an error message.
  const std::vector<Case> cases = {
      // expired
      {*AuthCodeSeal(payload, kSecrets.token_key, 1700000000), "Token the token is outdated"},
      // bad digest
      {EditCipher(Seal(payload), [](std::string& c) { c[12] ^= 1; }),
       "Token the token is outdated"},
      // bad stamp
      {EditCipher(Seal(payload), [](std::string& c) { c[0] ^= '0' ^ 'x'; }),
       "input authCodeDecode:strconv.Atoi"},
      // bad code
      {Seal(payload.substr(0, payload.size() - 5) + "00000"), "Decode: salt doesn't match"},
      {Seal(TokenDetail{42, "SALTSECRETXYZ", "APP", 1, ""}.Payload(kSecrets.verify_salt)),
       "TokenDetail Platform != \"app\" && Platform != \"web\""},
      {Seal([] {
         std::string f = "c=&p=app&s=SALTSECRETXYZ&t=1&u=x";
         return f + util::GetMD5(f + kSecrets.verify_salt).substr(0, 5);
       }()),
       "form: invalid integer \"x\" for key \"u\""},
  };
  for (const Case& c : cases) {
    TokenDetail got;
    EXPECT_THAT(got.Decode(c.token, kSecrets), HasErrorText(c.error));
  }
  const std::vector<std::string> lines = log.Lines();
  // Without a line for each case, the search below could pass by having nothing to look at.
  ASSERT_GE(lines.size(), cases.size());
  // The two 16-character halves of the token key's MD5 are searched for as well, because nothing
  // derived from a secret may be logged either.
  const std::string h = util::GetMD5(kSecrets.token_key);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    for (const std::string& secret : {std::string("SALTSECRETXYZ"), kSecrets.token_key,
                                      kSecrets.verify_salt, h.substr(0, 16), h.substr(16)}) {
      EXPECT_EQ(line.find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace mallsvc::common::user::auth
