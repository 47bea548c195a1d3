#include "util/stack_trace.h"

#include <dlfcn.h>

#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "util/frame_namer.h"

namespace mallsvc::util {
namespace {

std::atomic<bool> names{true};

std::string Hex(const void* addr) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%016zX", reinterpret_cast<size_t>(addr));
  return buf;
}

// "function at file:line", "function in module" or "0x... in module" of the
// frame at `addr`; `name` holds what was found for it (null: none looked up).
std::string Describe(const void* addr, const FrameName* name) {
  std::string text = name == nullptr || name->function.empty()
                         ? Hex(addr)
                         : boost::core::demangle(name->function.c_str());
  if (name != nullptr && !name->file.empty() && name->line > 0) {
    return text + " at " + name->file + ":" + std::to_string(name->line);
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
    // One look-up at a time; a thread that waited may find the texts made.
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
    const std::optional<std::vector<FrameName>> named = NameFrames(pcs);
    std::unique_lock lock(mu_);
    for (size_t k = 0; k < missing.size(); ++k) {
      const void* addr = addrs[missing[k]];
      texts[missing[k]] = Describe(addr, named ? &(*named)[k] : nullptr);
      // Unnamed for want of a look-up: not kept, so that a later trace tries again.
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
  std::mutex describe_mu_;  // held around a look-up of names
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
