#include "util/stack_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

// GCC's libbacktrace, by the path the build found it at (it sits among the
// compiler's own headers, which must not come onto the include path).
#include MALL_BACKTRACE_HEADER

namespace mallsvc::util {
namespace {

std::atomic<bool> names{true};

// How long a child may take to name the frames (it reads the binaries'
// debugging information); past it they are shown unnamed.
constexpr int kChildMillis = 10'000;

void IgnoreError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

// What the child found for one frame: pointers into its reader's memory.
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

// Writes all of `text` and a NUL to `fd`; false when the pipe broke.
bool WriteField(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    size -= static_cast<size_t>(n);
  }
  return ::write(fd, "", 1) == 1;
}

// The child's work: a reader of its own, each pc named, three fields per pc
// (function, file, line in decimal, each ending in a NUL) written to `fd`.
// It runs in a child forked from a process of many threads, so it calls only
// what is safe there: the reader, built without threads, allocates with
// mmap and reads files with open, read and mmap; nothing here allocates from
// the heap or takes a lock.
[[noreturn]] void NameInChild(int fd, const uintptr_t* pcs, size_t count) {
  backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
  for (size_t i = 0; i < count; ++i) {
    Found found;
    if (state != nullptr) {
      backtrace_pcinfo(state, pcs[i], OnPcInfo, IgnoreError, &found);
      if (found.function == nullptr) {
        backtrace_syminfo(state, pcs[i], OnSymInfo, IgnoreError, &found);
      }
    }
    char line[16];
    char* end = line + sizeof line;
    char* digits = end;
    for (unsigned v = found.line > 0 ? static_cast<unsigned>(found.line) : 0;
         digits == end || v > 0; v /= 10) {
      *--digits = static_cast<char>('0' + v % 10);
    }
    const char* function = found.function != nullptr ? found.function : "";
    const char* file = found.file != nullptr ? found.file : "";
    if (!WriteField(fd, function, std::strlen(function)) ||
        !WriteField(fd, file, std::strlen(file)) ||
        !WriteField(fd, digits, static_cast<size_t>(end - digits))) {
      ::_exit(1);
    }
  }
  ::_exit(0);
}

// The function, file and line of each pc (a frame's address less one),
// found by a child process that reads the binaries' symbol tables and
// debugging information and ends: that reading costs tens of megabytes,
// which go with the child instead of staying in this process. Empty texts
// where nothing was found; nullopt when the child could not run or failed.
std::optional<std::vector<std::array<std::string, 3>>> NameInChildProcess(
    const std::vector<uintptr_t>& pcs) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // No signal reaches the child's copies of this process's handlers, and it
    // keeps no descriptor but its pipe (so no connection outlives its close
    // here); the parent ends it with SIGKILL when it takes too long, and the
    // end of the parent's thread, which waits for it, ends it too.
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    const int out = pipe_fds[1] == 3 ? 3 : ::dup2(pipe_fds[1], 3);
    if (out != 3) ::_exit(1);
    ::close_range(4, ~0U, 0);
    NameInChild(out, pcs.data(), pcs.size());
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string bytes;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildMillis);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the time is up
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::array<std::string, 3>> named(pcs.size());
  size_t at = 0;
  for (auto& fields : named) {
    for (std::string& field : fields) {
      const size_t nul = bytes.find('\0', at);
      if (nul == std::string::npos) return std::nullopt;
      field = bytes.substr(at, nul - at);
      at = nul + 1;
    }
  }
  if (at != bytes.size()) return std::nullopt;
  return named;
}

std::string Hex(const void* addr) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%016zX", reinterpret_cast<size_t>(addr));
  return buf;
}

// "function at file:line", "function in module" or "0x... in module" of the
// frame at `addr`; `named` holds the function, file and line found for it
// (null: none looked up).
std::string Describe(const void* addr, const std::array<std::string, 3>* named) {
  std::string text = named == nullptr || named->at(0).empty()
                         ? Hex(addr)
                         : boost::core::demangle(named->at(0).c_str());
  if (named != nullptr && !named->at(1).empty() && named->at(2) != "0") {
    return text + " at " + named->at(1) + ":" + named->at(2);
  }
  Dl_info info;
  if (::dladdr(addr, &info) != 0 && info.dli_fname != nullptr && *info.dli_fname != '\0') {
    text += " in ";
    text += info.dli_fname;
  }
  return text;
}

// Texts of the frame addresses seen so far. Code addresses are finite, so
// the table stays small; the cap only guards against the unforeseen.
class FrameTexts {
 public:
  // The text of each frame of `addrs`, in order.
  std::vector<std::string> Of(const std::vector<const void*>& addrs) {
    std::vector<std::string> texts(addrs.size());
    if (Known(addrs, texts)) return texts;
    // One child at a time; a thread that waited may find the texts made.
    std::lock_guard describing(describe_mu_);
    if (Known(addrs, texts)) return texts;
    std::vector<size_t> missing;
    std::vector<uintptr_t> pcs;
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (!texts[i].empty()) continue;
      missing.push_back(i);
      // A frame's address is where its call returns to: the call is the
      // byte before.
      pcs.push_back(reinterpret_cast<uintptr_t>(addrs[i]) - 1);
    }
    const auto named = NameInChildProcess(pcs);
    std::unique_lock lock(mu_);
    for (size_t k = 0; k < missing.size(); ++k) {
      const void* addr = addrs[missing[k]];
      texts[missing[k]] = Describe(addr, named ? &(*named)[k] : nullptr);
      // Unnamed for want of a child: not kept, so that a later trace tries again.
      if (named && texts_.size() < kMaxFrames) texts_.emplace(addr, texts[missing[k]]);
    }
    return texts;
  }

 private:
  // Fills the texts of `addrs` known so far; true when all are.
  bool Known(const std::vector<const void*>& addrs, std::vector<std::string>& texts) {
    std::shared_lock lock(mu_);
    bool all = true;
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (!texts[i].empty()) continue;
      if (auto it = texts_.find(addrs[i]); it != texts_.end()) {
        texts[i] = it->second;
      } else {
        all = false;
      }
    }
    return all;
  }

  static constexpr size_t kMaxFrames = 1 << 16;
  std::mutex describe_mu_;  // held around a child's naming
  std::shared_mutex mu_;    // guards texts_
  std::unordered_map<const void*, std::string> texts_;
};

FrameTexts& Texts() {
  static FrameTexts* const texts = new FrameTexts;  // outlives every thread
  return *texts;
}

}  // namespace

std::string StackTrace(int skip) {
  // +1 skips this function itself.
  boost::stacktrace::stacktrace st(static_cast<std::size_t>(skip) + 1,
                                   static_cast<std::size_t>(-1));
  if (!names.load(std::memory_order_relaxed)) {
    std::ostringstream out;
    out << st;
    return out.str();
  }
  std::vector<const void*> addrs;
  for (const auto& frame : st.as_vector()) addrs.push_back(frame.address());
  const std::vector<std::string> texts = Texts().Of(addrs);
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i < 10) out += ' ';
    out += std::to_string(i);
    out += "# ";
    out += texts[i];
    out += '\n';
  }
  return out;
}

namespace internal {
void SetStackTraceNames(bool on) { names.store(on, std::memory_order_relaxed); }
}  // namespace internal

}  // namespace mallsvc::util
