#include "util/frame_namer.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

// GCC's libbacktrace, by the path the build found it at (it sits among the
// compiler's own headers, which must not come onto the include path).
#include MALL_BACKTRACE_HEADER

namespace mallsvc::util {
namespace {

// How long a look-up may take; past it the child is ended.
constexpr std::chrono::milliseconds kAnswerTime{10'000};
// Addresses per request to the child.
constexpr size_t kMaxRequest = 256;

std::atomic<int64_t> idle_millis{10'000};

// --- The child's side: only what is safe in a child forked from a process
// of many threads. The reader, built without threads, allocates with mmap
// and reads files with open, read and mmap; nothing here allocates from the
// heap or takes a lock.

void IgnoreError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

// What the child found for one address: pointers into its reader's memory.
struct Found {
  const char* function = nullptr;
  const char* file = nullptr;
  int line = 0;
};

// Called for each function at the pc, from the innermost inlined one out:
// the last is the frame's own function, with the line of the call in it.
int OnPcInfo(void* data, uintptr_t /*pc*/, const char* file, int line, const char* function) {
  auto& found = *static_cast<Found*>(data);
  if (function != nullptr) found.function = function;
  if (file != nullptr) found.file = file;
  found.line = line;
  return 0;
}

void OnSymInfo(void* data, uintptr_t /*pc*/, const char* symname, uintptr_t /*symval*/,
               uintptr_t /*symsize*/) {
  if (symname != nullptr) static_cast<Found*>(data)->function = symname;
}

// Reads exactly `size` bytes; false at the end or on an error.
bool ReadAll(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes all of `size` bytes; false when the peer has gone.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// `text` with its NUL.
bool WriteField(int fd, const char* text) { return WriteAll(fd, text, std::strlen(text) + 1); }

// The child's loop on `fd`: a request is a count (uint32_t, at most
// kMaxRequest) and as many addresses (uintptr_t); the answer, for each, its
// function, file and line in decimal, each ending in a NUL. Ends when no
// request came for `idle` ms, or the socket closed.
[[noreturn]] void Serve(int fd, int idle) {
  backtrace_state* state = nullptr;
  bool made = false;
  uintptr_t pcs[kMaxRequest];
  while (true) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, idle);
    if (ready < 0 && errno == EINTR) continue;
    uint32_t count = 0;
    if (ready <= 0 || !ReadAll(fd, &count, sizeof count) || count > kMaxRequest ||
        !ReadAll(fd, pcs, count * sizeof pcs[0])) {
      ::_exit(0);
    }
    if (!made) {
      state = backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
      made = true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      Found found;
      if (state != nullptr) {
        backtrace_pcinfo(state, pcs[i], OnPcInfo, IgnoreError, &found);
        if (found.function == nullptr) {
          backtrace_syminfo(state, pcs[i], OnSymInfo, IgnoreError, &found);
        }
      }
      char line[16];
      char* digits = line + sizeof line;
      *--digits = '\0';
      unsigned v = found.line > 0 ? static_cast<unsigned>(found.line) : 0;
      do {
        *--digits = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v > 0);
      if (!WriteField(fd, found.function != nullptr ? found.function : "") ||
          !WriteField(fd, found.file != nullptr ? found.file : "") || !WriteField(fd, digits)) {
        ::_exit(1);
      }
    }
  }
}

// --- This process's side.

// One child: its pid, and whether it has ended (set before it is reaped, so
// that a pid seen here as not ended is still the child's).
struct Child {
  std::mutex mu;
  pid_t pid = -1;
  bool gone = false;
};

// The thread that forks a child serving `child_fd` and waits for its end.
// The child ends with this thread (PR_SET_PDEATHSIG), which lives as long as
// it, and with the process.
void ForkAndWatch(std::shared_ptr<Child> child, int child_fd, int idle,
                  std::promise<pid_t> forked) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // No signal reaches the child's copies of this process's handlers, and
    // it keeps no descriptor but its socket, so that no connection of this
    // process outlives its close here.
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    if (child_fd != 3 && ::dup2(child_fd, 3) != 3) ::_exit(1);
    ::close_range(4, ~0U, 0);
    Serve(3, idle);
  }
  if (pid > 0) {
    std::lock_guard lock(child->mu);
    child->pid = pid;
  }
  forked.set_value(pid);
  if (pid < 0) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(child->mu);
    child->gone = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class Namer {
 public:
  std::optional<std::vector<FrameName>> Name(const std::vector<uintptr_t>& pcs) {
    std::lock_guard lock(mu_);
    std::vector<FrameName> names;
    names.reserve(pcs.size());
    for (size_t at = 0; at < pcs.size(); at += kMaxRequest) {
      const std::span<const uintptr_t> part(pcs.data() + at,
                                            std::min(kMaxRequest, pcs.size() - at));
      if (!NamePart(part, names)) return std::nullopt;
    }
    return names;
  }

  // Lets the current child go (the next look-up makes another).
  void Restart() {
    std::lock_guard lock(mu_);
    Stop();
  }

 private:
  enum class Answer { kNamed, kGone, kFailed };

  // Appends the names of `pcs` to `names`; false when no child answered.
  bool NamePart(std::span<const uintptr_t> pcs, std::vector<FrameName>& names) {
    // A child that ended while idle may have done so as the request went:
    // then once more, with a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (child_ != nullptr && Ended()) Stop();
      if (child_ == nullptr && !Start()) return false;
      switch (Ask(pcs, names)) {
        case Answer::kNamed:
          return true;
        case Answer::kGone:
          Stop();
          continue;
        case Answer::kFailed:
          Stop();
          return false;
      }
    }
    return false;
  }

  bool Ended() {
    std::lock_guard lock(child_->mu);
    return child_->gone;
  }

  // Forks a child (from a thread of its own, ForkAndWatch); false when it
  // cannot.
  bool Start() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    auto child = std::make_shared<Child>();
    std::promise<pid_t> forked;
    std::future<pid_t> pid = forked.get_future();
    try {
      std::thread(ForkAndWatch, child, sv[1], static_cast<int>(idle_millis.load()),
                  std::move(forked))
          .detach();
    } catch (const std::system_error&) {
      ::close(sv[0]);
      ::close(sv[1]);
      return false;
    }
    const bool started = pid.get() > 0;
    ::close(sv[1]);
    if (!started) {
      ::close(sv[0]);
      return false;
    }
    child_ = std::move(child);
    fd_ = sv[0];
    return true;
  }

  // Lets the child go: closes its socket, and ends it unless it has ended.
  void Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (child_ != nullptr) {
      std::lock_guard lock(child_->mu);
      if (!child_->gone && child_->pid > 0) ::kill(child_->pid, SIGKILL);
    }
    child_.reset();
  }

  // One request and its answer, appended to `names`. kGone: the child had
  // ended (nothing came back).
  Answer Ask(std::span<const uintptr_t> pcs, std::vector<FrameName>& names) {
    const auto count = static_cast<uint32_t>(pcs.size());
    std::string request(sizeof count + pcs.size_bytes(), '\0');
    std::memcpy(request.data(), &count, sizeof count);
    std::memcpy(request.data() + sizeof count, pcs.data(), pcs.size_bytes());
    if (!WriteAll(fd_, request.data(), request.size())) return Answer::kGone;
    std::string bytes;
    size_t fields = 0;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    while (fields < 3 * size_t{count}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Answer::kFailed;  // the time is up
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return bytes.empty() ? Answer::kGone : Answer::kFailed;
      fields += static_cast<size_t>(std::count(buf, buf + n, '\0'));
      bytes.append(buf, static_cast<size_t>(n));
    }
    if (fields != 3 * size_t{count} || bytes.back() != '\0') return Answer::kFailed;
    size_t at = 0;
    auto next = [&bytes, &at] {
      const size_t nul = bytes.find('\0', at);
      std::string field = bytes.substr(at, nul - at);
      at = nul + 1;
      return field;
    };
    for (uint32_t i = 0; i < count; ++i) {
      FrameName name;
      name.function = next();
      name.file = next();
      const std::string line = next();
      std::from_chars(line.data(), line.data() + line.size(), name.line);
      names.push_back(std::move(name));
    }
    return Answer::kNamed;
  }

  std::mutex mu_;  // one look-up at a time
  std::shared_ptr<Child> child_;
  int fd_ = -1;  // the socket to child_
};

Namer& TheNamer() {
  static Namer* const namer = new Namer;  // outlives every thread
  return *namer;
}

}  // namespace

std::optional<std::vector<FrameName>> NameFrames(const std::vector<uintptr_t>& pcs) {
  return TheNamer().Name(pcs);
}

namespace internal {
void SetFrameNamerIdleForTest(std::chrono::milliseconds idle) {
  idle_millis.store(idle.count());
  TheNamer().Restart();
}
}  // namespace internal

}  // namespace mallsvc::util
