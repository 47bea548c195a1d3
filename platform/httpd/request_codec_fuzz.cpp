// Fuzz target of the request codec, at the server's default limits and at
// small ones that short inputs reach: the input is a stream of request bytes,
// fed once whole and once in pieces whose sizes come from a hash of the input,
// the way a connection feeds what it reads. It checks that the codec never
// throws or crashes; that the pieces make the same requests as the whole, and
// leave bytes unserved (refused or waiting) exactly when the whole does; that
// no request is handed on with a Transfer-Encoding it did not decode or a
// body its Content-Length does not give; that "100 Continue" is asked for
// only while no byte of the body has come; and that neither the request nor
// the bytes its caller keeps for it go beyond the limits.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/httpd/request_codec.h"
#include "platform/httpd/server_config.h"

namespace {

using mallsvc::platform::httpd::Request;
using mallsvc::platform::httpd::RequestBudget;
using mallsvc::platform::httpd::RequestCodec;
using mallsvc::platform::httpd::RequestLimits;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

const RequestLimits kServerLimits =
    mallsvc::platform::httpd::RequestLimitsOf(mallsvc::platform::httpd::ServerConfig{});
constexpr RequestLimits kSmallLimits{
    .max_head_bytes = 512, .max_field_line_bytes = 64, .max_fields = 8, .max_body_bytes = 64};

// Gives what is asked and remembers the most.
class Budget final : public RequestBudget {
 public:
  bool Hold(size_t bytes) override {
    if (bytes > most) most = bytes;
    return true;
  }
  size_t most = 0;
};

// What a stream of bytes makes: each complete request in a text form, and
// how the stream ends.
struct Framing {
  std::vector<std::string> requests;
  bool refused = false;
  bool open = false;  // an incomplete request waits for more
};

// The checks on a request the codec calls complete.
void CheckComplete(RequestCodec& codec, const RequestLimits& limits) {
  const Request& r = codec.request();
  const auto& fields = r.header.entries();
  Check(fields.size() + codec.trailer().entries().size() <= limits.max_fields, "too many fields");
  for (const auto* list : {&fields, &codec.trailer().entries()}) {
    for (const auto& [name, value] : *list) {
      // The line held the name, a colon and the value at least.
      Check(name.size() + 1 + value.size() <= limits.max_field_line_bytes, "field too large");
    }
  }
  Check(r.body.size() <= limits.max_body_bytes, "body too large");
  Check(r.version == 10 || r.version == 11, "version");
  if (r.header.Has("Transfer-Encoding")) {
    Check(codec.chunked_body(), "a Transfer-Encoding that was not decoded");
    Check(!r.header.Has("Content-Length"), "Transfer-Encoding with Content-Length");
  } else {
    Check(!codec.chunked_body(), "chunked without a Transfer-Encoding");
    const std::string_view length = r.header.Get("Content-Length");
    uint64_t declared = 0;
    const auto [end, err] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (length.empty()) {
      Check(r.body.empty(), "a body without framing");
    } else if (err == std::errc() && end == length.data() + length.size()) {
      Check(r.body.size() == declared, "a body its Content-Length does not give");
    }
  }
  if (r.version == 11) Check(r.header.Values("Host").size() == 1, "Host");
}

std::string Describe(RequestCodec& codec) {
  const Request& r = codec.request();
  std::string text = r.method + " " + r.target + " " + std::to_string(r.version) +
                     (codec.keep_alive() ? " keep\n" : " close\n");
  for (const auto& [name, value] : r.header.entries()) text += name + ": " + value + "\n";
  text += "--\n";
  for (const auto& [name, value] : codec.trailer().entries()) text += name + ": " + value + "\n";
  return text + "--\n" + r.body;
}

// Feeds `input` in pieces of the sizes that `next_piece` gives.
template <typename NextPiece>
Framing Frame(std::string_view input, const RequestLimits& limits, NextPiece next_piece) {
  Framing framing;
  Budget budget;
  std::optional<RequestCodec> codec;
  std::string pending;
  size_t at = 0;
  while (at < input.size()) {
    const size_t piece = std::min(next_piece(), input.size() - at);
    pending.append(input.substr(at, piece));
    at += piece;
    while (!pending.empty()) {
      if (!codec) codec.emplace(limits, budget);
      RequestCodec::Step step;
      try {
        step = codec->Feed(pending);
      } catch (...) {
        Fail("Feed threw");
      }
      Check(step.used <= pending.size(), "took more than it was given");
      if (step.send_continue) {
        Check(step.verdict == RequestCodec::kMore && step.used == pending.size() &&
                  codec->request().body.empty() && !codec->chunked_body(),
              "100 Continue after body bytes came");
      }
      pending.erase(0, step.used);
      Check(budget.most <= 2 * limits.max_body_bytes + 8 * size_t{limits.max_head_bytes},
            "held beyond the limits");
      if (step.verdict == RequestCodec::kRefused) {
        Check(step.status >= 400 && step.status < 600, "refusal status");
        framing.refused = true;
        return framing;
      }
      if (step.verdict == RequestCodec::kMore) {
        Check(pending.size() < limits.max_head_bytes, "kept beyond the head's limit");
        break;
      }
      CheckComplete(*codec, limits);
      framing.requests.push_back(Describe(*codec));
      codec.reset();
    }
  }
  framing.open = codec.has_value();
  return framing;
}

uint64_t Hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Frames `input` at `limits` whole and in pieces, and compares.
void CheckSplits(std::string_view input, const RequestLimits& limits) {
  const Framing whole = Frame(input, limits, [&] { return input.size(); });
  // Pieces mostly of a few bytes, now and then larger.
  uint64_t state = Hash(input) | 1;
  const Framing pieces = Frame(input, limits, [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (state % 8 == 0) ? 1 + state % 4096 : 1 + state % 16;
  });
  Check(whole.requests == pieces.requests, "the pieces make other requests than the whole");
  // A malformed head may be refused at once or once more of it has come
  // (the parser looks at a partial head again only when it is whole), so
  // what the bytes after the last request make is only "not served" alike.
  Check((whole.refused || whole.open) == (pieces.refused || pieces.open),
        "the pieces end otherwise than the whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSplits(input, kServerLimits);
  CheckSplits(input, kSmallLimits);
  return 0;
}
