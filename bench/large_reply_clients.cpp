// Plays clients that each ask the service one large reply, as the caller of
// TOKEN: the clients of SPEC (kinds and counts, "deaf=1000,steady=50,pause=20"),
// their kinds spread evenly over the arrivals, BATCH of them every
// INTERVAL_MS milliseconds, sending one call each (the METHOD:BODY pairs in
// turn). The kinds:
//
//   deaf    never reads its reply (a 4 KiB receive buffer)
//   read    reads it as it comes (a 4 KiB receive buffer)
//   steady  reads up to 16 KiB of it every 100 ms (a 16 KiB receive buffer)
//   pause   reads nothing for 5 s after its call, then as it comes (16 KiB)
//   paced-B-E-A  reads nothing for A ms after its call, then up to B bytes
//           every E ms, or as it comes when B is 0 (16 KiB): paced-4096-5000-0,
//           paced-0-0-3000. Its receive buffer holds half of B (2 KiB at
//           least), so that each read empties it and its side takes more at
//           once: with a larger one, its side takes more only once about half
//           of it is free, which a server sees as a client that read nothing
//           meanwhile.
//
// First it asks each call once and keeps the whole reply. Prints "ready"
// (with the sizes of those replies) once every client has sent its call;
// the readers go on reading until standard input closes, and then until each
// has its whole reply or its connection ended (120 s at most). Then it
// prints, per kind that reads, the replies that came whole and byte for byte
// equal to the first one ("readers whole and byte-exact: pause 20/20 steady
// 50/50"), and the statuses of theirs; then what the readers got: whole,
// refused (a 503 with "Connection: close" in place of the reply), other (a
// whole reply of another status, as a 503 to a call that waited too long for
// a thread), cut (the start of a reply, then the connection's end),
// unfinished (still arriving, the connection open, when it gave up) or
// nothing, the longest time from a reader's call to the first byte of what
// it got, and the longest time between two reads of a reader that got bytes
// (a busy machine that delays the readers shows in it); and how many of the
// other were a 200 whose body is not the first reply's, with their lengths.
//
//   large_reply_clients 127.0.0.1:8080 "$TOKEN" deaf=300,steady=50,pause=20 10 500
//     'GetDataContent:{"section":"newArrival"}' 'GetList:{"tabType":"header"}'
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/call_request.h"
#include "testing/http_client.h"
#include "util/strings/ascii.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Kind { kDeaf, kRead, kSteady, kPause, kPaced };

// How a kind reads: nothing for `pause` after its call, then up to `bytes`
// every `every` (as it comes when `bytes` is 0).
struct KindInfo {
  std::string name;
  Kind kind;
  int receive_buffer;
  size_t bytes = 0;
  Clock::duration every{};
  Clock::duration pause{};
};

// The kind named `name`, kept in `kinds` (so that it stays put), or null.
const KindInfo* KindNamed(std::string_view name, std::vector<std::unique_ptr<KindInfo>>& kinds) {
  const auto ms = [](unsigned long n) { return std::chrono::milliseconds(n); };
  std::optional<KindInfo> k;
  if (name == "deaf") k = KindInfo{"deaf", Kind::kDeaf, 4096};
  if (name == "read") k = KindInfo{"read", Kind::kRead, 4096};
  if (name == "steady") k = KindInfo{"steady", Kind::kSteady, 16384, 16 * 1024, 100ms};
  if (name == "pause") k = KindInfo{"pause", Kind::kPause, 16384, 0, {}, 5s};
  unsigned long bytes = 0, every = 0, after = 0;
  if (name.starts_with("paced-") &&
      std::sscanf(std::string(name).c_str(), "paced-%lu-%lu-%lu", &bytes, &every, &after) == 3) {
    k = KindInfo{std::string(name),
                 Kind::kPaced,
                 bytes == 0 ? 16384 : std::max(2048, static_cast<int>(bytes / 2)),
                 bytes,
                 ms(every),
                 ms(after)};
  }
  if (!k) return nullptr;
  kinds.push_back(std::make_unique<KindInfo>(std::move(*k)));
  return kinds.back().get();
}

// What a reading client has received of its one reply, checked against the
// reply its call gave first.
struct Reader {
  const KindInfo* kind = nullptr;
  const std::string* expected = nullptr;  // the first reply's body
  Clock::time_point next_read;
  Clock::time_point asked;         // when it sent its call
  Clock::duration first_byte{-1};  // from its call to the first byte it got
  Clock::time_point last_take{};   // when it last got bytes
  Clock::duration longest_gap{};   // between two times it got bytes
  std::string head;                // until the blank line that ends it
  bool head_done = false;
  int status = 0;
  size_t length = 0;  // Content-Length
  size_t body = 0;    // body bytes received
  bool differs = false;
  bool ended = false;

  bool whole() const {
    return head_done && status == 200 && !differs && body == length && length == expected->size();
  }
  // A 503 that closes the connection, in place of the reply.
  bool refused() const {
    return head_done && status == 503 &&
           mallsvc::util::strings::ToLower(head).find("\r\nconnection: close\r\n") !=
               std::string::npos;
  }

  // Takes `n` bytes that arrived.
  void Take(const char* data, size_t n) {
    const Clock::time_point now = Clock::now();
    if (first_byte < Clock::duration::zero()) first_byte = now - asked;
    if (last_take != Clock::time_point{}) longest_gap = std::max(longest_gap, now - last_take);
    last_take = now;
    if (!head_done) {
      head.append(data, n);
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_done = true;
      const std::string rest = head.substr(end + 4);
      head.resize(end + 2);
      if (head.size() > 12) status = std::atoi(head.c_str() + 9);
      const std::string lower = mallsvc::util::strings::ToLower(head);
      const size_t at = lower.find("\r\ncontent-length:");
      if (at != std::string::npos) length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
      Body(rest.data(), rest.size());
      return;
    }
    Body(data, n);
  }
  void Body(const char* data, size_t n) {
    if (body + n > expected->size() || expected->compare(body, n, data, n) != 0) differs = true;
    body += n;
  }
};

// The kinds of COUNT clients spread evenly: the j-th of a kind's n comes at
// (j + 0.5) / n of the way.
std::vector<const KindInfo*> Spread(const std::vector<std::pair<const KindInfo*, int>>& spec) {
  std::vector<std::pair<double, const KindInfo*>> placed;
  for (const auto& [kind, n] : spec) {
    for (int j = 0; j < n; ++j) placed.emplace_back((j + 0.5) / n, kind);
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const KindInfo*> kinds;
  for (const auto& p : placed) kinds.push_back(p.second);
  return kinds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s host:port token kind=count[,kind=count...] batch interval_ms "
                 "method:body...\n",
                 argv[0]);
    return 2;
  }
  const std::string addr = argv[1];
  const std::string token = argv[2];
  std::vector<std::unique_ptr<KindInfo>> known;
  std::vector<std::pair<const KindInfo*, int>> spec;
  for (std::string_view rest = argv[3]; !rest.empty();) {
    const std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    const size_t eq = item.find('=');
    const KindInfo* kind =
        eq == std::string_view::npos ? nullptr : KindNamed(item.substr(0, eq), known);
    if (kind == nullptr || eq == std::string_view::npos) {
      std::fprintf(stderr, "unknown kind in %s\n", argv[3]);
      return 2;
    }
    spec.emplace_back(kind, std::atoi(std::string(item.substr(eq + 1)).c_str()));
  }
  const int batch = std::max(1, std::atoi(argv[4]));
  const auto interval = std::chrono::milliseconds(std::atoi(argv[5]));
  std::vector<std::string> calls;
  for (int i = 6; i < argc; ++i) calls.push_back(mallsvc::bench::CallRequest(argv[i], token));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  // Each call's reply, asked once first.
  std::vector<std::string> first;
  for (const std::string& call : calls) {
    mallsvc::testenv::Client c(addr);
    std::optional<mallsvc::testenv::Response> r;
    if (c.connected() && c.Send(call)) r = c.Read();
    if (!r || r->status != 200) {
      std::fprintf(stderr, "the first reply to %s failed\n", call.substr(0, 40).c_str());
      return 1;
    }
    first.push_back(std::move(r->body));
  }

  const std::vector<const KindInfo*> kinds = Spread(spec);
  const size_t count = kinds.size();
  std::vector<mallsvc::testenv::Client> clients;
  clients.reserve(count);
  std::vector<Reader> readers(count);
  int failed = 0;
  bool ready = false;
  bool input_open = true;
  Clock::time_point give_up = Clock::time_point::max();
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  Clock::time_point next_batch = Clock::now();
  std::string chunk(65536, '\0');
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (clients.size() < count && now >= next_batch) {
      for (int i = 0; i < batch && clients.size() < count; ++i) {
        const size_t k = clients.size();
        clients.emplace_back(addr, kinds[k]->receive_buffer);
        readers[k].kind = kinds[k];
        readers[k].expected = &first[k % calls.size()];
        readers[k].next_read = now + kinds[k]->pause;
        readers[k].asked = now;
        readers[k].ended = kinds[k]->kind == Kind::kDeaf;
        if (!clients.back().connected() || !clients.back().Send(calls[k % calls.size()])) {
          ++failed;
          readers[k].ended = true;
        }
      }
      next_batch += interval;
    }
    if (!ready && clients.size() == count) {
      std::printf("ready: %zu clients (%d failed to send); replies of", count, failed);
      for (const std::string& reply : first) std::printf(" %zu", reply.size());
      std::printf(" bytes\n");
      std::fflush(stdout);
      ready = true;
    }
    // Waits for the next batch, standard input, the readers' bytes and the
    // next turn of those that read at a pace.
    Clock::time_point wake = ready ? now + 500ms : next_batch;
    std::vector<pollfd> polls{{input_open ? 0 : -1, POLLIN, 0}};
    std::vector<size_t> which;
    bool reading = false;
    for (size_t k = 0; k < clients.size(); ++k) {
      if (readers[k].ended) continue;
      reading = true;
      if (readers[k].next_read > now) {
        wake = std::min(wake, readers[k].next_read);
        continue;
      }
      polls.push_back({clients[k].fd(), POLLIN, 0});
      which.push_back(k);
    }
    if (!input_open && (!reading || now >= give_up)) break;
    ::poll(polls.data(), polls.size(),
           static_cast<int>(std::max<int64_t>(
               0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count())));
    if (input_open && (polls[0].revents & (POLLIN | POLLHUP)) != 0 &&
        ::read(0, chunk.data(), chunk.size()) <= 0) {
      input_open = false;
      give_up = Clock::now() + 120s;
    }
    for (size_t i = 1; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      Reader& r = readers[which[i - 1]];
      const bool steady = r.kind->bytes > 0;  // at a pace
      size_t want = steady ? r.kind->bytes : chunk.size();
      while (want > 0) {
        const ssize_t n = ::recv(polls[i].fd, chunk.data(), want, MSG_DONTWAIT);
        if (n > 0) {
          r.Take(chunk.data(), static_cast<size_t>(n));
          want -= static_cast<size_t>(n);
          if (r.head_done && r.body >= r.length) r.ended = true;
          if (r.ended || !steady) break;
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) r.ended = true;
        break;
      }
      if (steady) r.next_read = Clock::now() + r.kind->every;
    }
  }
  std::map<std::string_view, std::pair<int, int>> whole;  // kind: whole, readers
  std::map<int, int> by_status;
  int got_whole = 0, refused = 0, other = 0, cut = 0, unfinished = 0, none = 0;
  int differing = 0;  // of `other`: a 200 whole, its body not the first reply's
  size_t shortest = SIZE_MAX, longest = 0;  // their lengths
  Clock::duration first_byte{};
  Clock::duration longest_gap{};
  for (size_t k = 0; k < clients.size(); ++k) {
    const Reader& r = readers[k];
    if (r.kind->kind == Kind::kDeaf) continue;
    auto& [ok, all] = whole[r.kind->name];
    ++all;
    if (r.whole()) ++ok;
    ++by_status[r.status];
    if (r.whole()) {
      ++got_whole;
    } else if (r.refused()) {
      ++refused;
    } else if (r.head_done && r.body >= r.length) {
      ++other;
      if (r.status == 200) {
        ++differing;
        shortest = std::min(shortest, r.length);
        longest = std::max(longest, r.length);
      }
    } else if (r.ended && r.first_byte < Clock::duration::zero()) {
      ++none;
    } else if (r.ended) {
      ++cut;
    } else {
      ++unfinished;
    }
    first_byte = std::max(first_byte, r.first_byte);
    longest_gap = std::max(longest_gap, r.longest_gap);
  }
  if (!whole.empty()) {
    std::printf("readers whole and byte-exact:");
    for (const auto& [name, n] : whole) {
      std::printf(" %.*s %d/%d", static_cast<int>(name.size()), name.data(), n.first, n.second);
    }
    std::printf("; by status (0: none):");
    for (const auto& [status, n] : by_status) std::printf(" %d:%d", status, n);
    std::printf("\n");
    std::printf(
        "readers got: whole %d, refused %d, other %d, cut %d, unfinished %d, nothing %d; first "
        "byte after %.1f s at most; %.1f s at most between two takes of a reader\n",
        got_whole, refused, other, cut, unfinished, none,
        std::chrono::duration<double>(first_byte).count(),
        std::chrono::duration<double>(longest_gap).count());
    if (differing > 0) {
      std::printf("readers' other: %d of them a 200 whose body is not the first reply's (%zu to %zu bytes)\n",
                  differing, shortest, longest);
    }
  }
  return 0;
}
