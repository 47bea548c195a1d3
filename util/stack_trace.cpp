#include "util/stack_trace.h"

#include <atomic>
#include <boost/core/demangle.hpp>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace mallsvc::util {
namespace {

std::atomic<bool> names{true};

// A frame's function: demangled and shortened.
void WriteDemangledName(std::string_view mangled, bool cut, internal::FixedText& out) {
  const std::string name(mangled);
  out.Add(internal::ShortenedName(cut ? name + "..." : boost::core::demangle(name.c_str())));
}

// The texts of the traces made so far, by their frames.
class Traces {
 public:
  // The text of `frames`, its names looked up (`named`) or not.
  std::string Of(const internal::StackFrames& frames, bool named) {
    std::string key(reinterpret_cast<const char*>(frames.pcs), frames.count * sizeof frames.pcs[0]);
    key.append(reinterpret_cast<const char*>(&frames.more), sizeof frames.more);
    key += named ? 'n' : 'a';
    if (std::optional<std::string> known = Find(key)) return *known;
    // One look-up at a time (its room is one); a thread that waited may find the text made.
    std::lock_guard describing(describe_mu_);
    if (std::optional<std::string> known = Find(key)) return *known;
    std::string text(internal::kFramesRoom, '\0');
    bool complete = true;
    text.resize(internal::FormatFrames(frames, internal::FrameRoom::kTrace,
                                       named ? WriteDemangledName : nullptr, text.data(),
                                       text.size(), &complete));
    std::unique_lock lock(mu_);
    // Unnamed for want of a file (no descriptor free): a later trace tries again.
    if (complete && texts_.size() < kMaxTexts) texts_.emplace(std::move(key), text);
    return text;
  }

 private:
  std::optional<std::string> Find(const std::string& key) {
    std::shared_lock lock(mu_);
    const auto it = texts_.find(key);
    return it == texts_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  static constexpr size_t kMaxTexts = 1024;
  std::mutex describe_mu_;  // held around a look-up of names
  std::shared_mutex mu_;    // guards texts_
  std::unordered_map<std::string, std::string> texts_;
};

}  // namespace

namespace internal {
std::string ShortenedName(std::string_view name) {
  if (name.size() <= kMaxFunctionNameBytes) return std::string(name);
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string out;
  int depth = 0;       // of parentheses and angle brackets
  bool inner = false;  // something inside the outermost ones
  for (size_t i = 0; i < name.size();) {
    const std::string_view rest = name.substr(i);
    size_t len = 1;
    bool bracket = false;
    if (rest.starts_with("operator") && (i == 0 || !ident(name[i - 1]))) {
      // An operator's name holds no bracket: "operator()", "operator<<".
      len = 8;
      if (rest.substr(len).starts_with("()") || rest.substr(len).starts_with("[]")) {
        len += 2;
      } else {
        while (len < rest.size() &&
               std::string_view("<>=-!+*/%^&|~,").find(rest[len]) != std::string_view::npos) {
          ++len;
        }
      }
    } else if (depth == 0 && rest.starts_with("(anonymous namespace)")) {
      len = std::string_view("(anonymous namespace)").size();
    } else {
      bracket = rest[0] == '(' || rest[0] == '<' || rest[0] == ')' || rest[0] == '>';
    }
    if (!bracket) {
      if (depth == 0) {
        out.append(rest.substr(0, len));
      } else {
        inner = true;
      }
    } else if (rest[0] == '(' || rest[0] == '<') {
      if (depth++ == 0) {
        out += rest[0];
      } else {
        inner = true;
      }
    } else if (depth > 0 && --depth == 0) {
      if (inner) out += "...";
      out += rest[0];
      inner = false;
    }
    i += len;
  }
  if (inner) out += "...";
  // Still too long: its end (the function itself) kept.
  if (out.size() > kMaxFunctionNameBytes) {
    out.replace(0, out.size() - (kMaxFunctionNameBytes - 3), "...");
  }
  return out;
}
}  // namespace internal

[[gnu::noinline]] std::string StackTrace(int skip) {
  static Traces* const traces = new Traces;  // outlives every thread
  internal::StackFrames frames;
  internal::Unwind(reinterpret_cast<uintptr_t>(__builtin_return_address(0)),
                   static_cast<size_t>(skip), frames);
  return traces->Of(frames, names.load(std::memory_order_relaxed));
}

namespace internal {
void SetStackTraceNames(bool on) { names.store(on, std::memory_order_relaxed); }
}  // namespace internal

}  // namespace mallsvc::util
