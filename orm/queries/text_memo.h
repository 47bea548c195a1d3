// A per-thread memo of a pure function of a text, for the regular-expression
// tests that statement building repeats on the same few clause and identifier
// texts. Each thread keeps at most `kMaxEntries` results and starts afresh
// when that is reached, so texts built at run time cannot make it grow
// without bound.
//
//   static thread_local TextMemo<bool> simple;
//   bool ok = simple.Get(name, [](std::string_view s) { return RE2::FullMatch(s, kRe); });
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mallsvc::orm::queries {

template <typename V>
class TextMemo {
 public:
  static constexpr size_t kMaxEntries = 512;

  // The value of `compute(text)`, computed once per distinct text. The
  // reference is valid until the next call.
  template <typename F>
  const V& Get(std::string_view text, F&& compute) {
    if (auto it = map_.find(text); it != map_.end()) return it->second;
    if (map_.size() >= kMaxEntries) map_.clear();
    return map_.emplace(std::string(text), compute(text)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, V, Hash, std::equal_to<>> map_;
};

}  // namespace mallsvc::orm::queries
