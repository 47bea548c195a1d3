#include "util/stack_trace.h"

#include <dlfcn.h>

#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

// GCC's libbacktrace, by the path the build found it at (it sits among the
// compiler's own headers, which must not come onto the include path).
#include MALL_BACKTRACE_HEADER

namespace mallsvc::util {
namespace {

std::atomic<bool> names{true};

void IgnoreError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

// One reader of the symbol tables and debugging information for the whole
// process; null when it cannot be made. Used by one thread at a time (under
// FrameTexts' describe lock): a reader shared by threads that look up at
// once lets each of them read the debugging information for itself and
// keeps every copy, hundreds of megabytes when many requests fail together.
backtrace_state* State() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
  return state;
}

struct Found {
  std::string function;
  std::string file;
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

std::string Hex(const void* addr) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%016zX", reinterpret_cast<size_t>(addr));
  return buf;
}

// "function at file:line", "function in module" or "0x... in module".
// Callers hold FrameTexts' describe lock.
std::string Describe(const void* addr) {
  Found found;
  if (backtrace_state* state = State()) {
    // A frame's address is where its call returns to: the call is the byte
    // before.
    const uintptr_t pc = reinterpret_cast<uintptr_t>(addr) - 1;
    backtrace_pcinfo(state, pc, OnPcInfo, IgnoreError, &found);
    if (found.function.empty()) backtrace_syminfo(state, pc, OnSymInfo, IgnoreError, &found);
  }
  std::string text =
      found.function.empty() ? Hex(addr) : boost::core::demangle(found.function.c_str());
  if (!found.file.empty() && found.line > 0) {
    return text + " at " + found.file + ":" + std::to_string(found.line);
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
  std::string Of(const void* addr) {
    {
      std::shared_lock lock(mu_);
      if (auto it = texts_.find(addr); it != texts_.end()) return it->second;
    }
    // One look-up at a time; a thread that waited may find the text made.
    std::lock_guard describing(describe_mu_);
    {
      std::shared_lock lock(mu_);
      if (auto it = texts_.find(addr); it != texts_.end()) return it->second;
    }
    std::string text = Describe(addr);
    std::unique_lock lock(mu_);
    if (texts_.size() < kMaxFrames) texts_.emplace(addr, text);
    return text;
  }

 private:
  static constexpr size_t kMaxFrames = 1 << 16;
  std::mutex describe_mu_;  // held around Describe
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
  std::string out;
  const auto& frames = st.as_vector();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i < 10) out += ' ';
    out += std::to_string(i);
    out += "# ";
    out += Texts().Of(frames[i].address());
    out += '\n';
  }
  return out;
}

namespace internal {
void SetStackTraceNames(bool on) { names.store(on, std::memory_order_relaxed); }
}  // namespace internal

}  // namespace mallsvc::util
