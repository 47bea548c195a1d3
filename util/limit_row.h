// Numeric settings as rows. A row ties a key of a settings file to the member
// of a settings struct that the key sets: the key's name, the member (of the
// struct, or of a struct that is one of its members), the key's unit, what 0
// means and the largest value taken. The key's default is the member's
// initialiser in the key's unit, so a limit states its default once, where
// its struct declares the member.
//
// A row names its member or does not compile; so does a row over a member
// that holds neither a whole number nor a duration, a row in seconds over a
// whole number (or in bytes or a count over a duration), and a row whose
// bound its member cannot hold.
//
//   struct Limits {
//     ServerConfig http;
//     size_t max_memo_memory = 64 * kMiB;
//   };
//   constexpr LimitRow<Limits> kRows[] = {
//       {"idle_timeout", MemberOf<&Limits::http, &ServerConfig::idle_timeout>(),
//        KeyUnit::kSeconds, KeyZero::kDefault, 30 * 24 * 3600},
//       {"max_memo_memory", MemberOf<&Limits::max_memo_memory>(), KeyUnit::kBytes,
//        KeyZero::kOff, kUnbounded},
//   };
//   kRows[0].Default();                              // ServerConfig{}.idle_timeout in s
//   Limits limits;
//   kRows[0].Set(limits, kRows[0].InEffect(read));   // limits.http.idle_timeout
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace mallsvc::util {

enum class KeyUnit { kBytes, kCount, kSeconds };

// What a key set to 0 means.
enum class KeyZero {
  kDefault,  // the default, as when the key is missing
  kOff,      // what the key bounds is turned off
  kService,  // the service chooses the value; the key's default is 0 too
};

inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * kKiB;
inline constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

// A type that a row may set: a whole number (bytes, a count) or a duration
// in milliseconds (set in whole seconds).
template <typename T>
concept LimitValue =
    (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, std::chrono::milliseconds>;

namespace limit_row_internal {

// The struct and the member type of a data member pointer.
template <typename P>
struct Pointer {
  static constexpr bool kDataMember = false;
};
template <typename C, typename M>
requires std::is_object_v<M>
struct Pointer<M C::*> {
  static constexpr bool kDataMember = true;
  using Owner = C;
  using Value = M;
};

template <auto kMember>
inline constexpr bool kIsDataMember = Pointer<decltype(kMember)>::kDataMember;

template <auto kMember>
using OwnerOf = typename Pointer<decltype(kMember)>::Owner;
template <auto kMember>
using ValueOf = typename Pointer<decltype(kMember)>::Value;

}  // namespace limit_row_internal

// `kMember` is a data member (&Limits::max_memo_memory) that holds a
// LimitValue.
template <auto kMember>
concept LimitMemberPointer =
    limit_row_internal::kIsDataMember<kMember> && LimitValue<limit_row_internal::ValueOf<kMember>>;

// `kOuter` is a data member that holds a struct, and `kInner` a member of
// that struct that holds a LimitValue (&Limits::http, &ServerConfig::idle_timeout).
template <auto kOuter, auto kInner>
concept NestedLimitMemberPointer =
    limit_row_internal::kIsDataMember<kOuter> && LimitMemberPointer<kInner> &&
    std::same_as<limit_row_internal::ValueOf<kOuter>, limit_row_internal::OwnerOf<kInner>>;

namespace limit_row_internal {
struct MemberMaker;
}  // namespace limit_row_internal

// The member of an `Owner` that a row sets. Made by MemberOf only.
template <typename Owner>
class LimitMember {
 public:
  // The member of `owner` in the key's unit (whole seconds for a duration).
  constexpr int64_t Get(const Owner& owner) const { return get_(owner); }
  // Sets the member of `owner` to `value` in the key's unit, 0 to `most()`.
  constexpr void Set(Owner& owner, int64_t value) const { set_(owner, value); }
  // The largest value that the member holds, in the key's unit.
  constexpr int64_t most() const { return most_; }
  // A duration, set in seconds; else a whole number.
  constexpr bool duration() const { return duration_; }

 private:
  friend struct limit_row_internal::MemberMaker;
  constexpr LimitMember(int64_t (*get)(const Owner&), void (*set)(Owner&, int64_t), int64_t most,
                        bool duration)
      : get_(get), set_(set), most_(most), duration_(duration) {}

  int64_t (*get_)(const Owner&);
  void (*set_)(Owner&, int64_t);
  int64_t most_;
  bool duration_;
};

namespace limit_row_internal {

struct MemberMaker {
  // The LimitMember whose member `Reach{}(owner)` gives.
  template <typename Owner, typename Value, typename Reach>
  static consteval LimitMember<Owner> Make() {
    constexpr bool kDuration = std::same_as<Value, std::chrono::milliseconds>;
    constexpr int64_t kMost = [] {
      if constexpr (kDuration) {
        return std::chrono::duration_cast<std::chrono::seconds>(Value::max()).count();
      } else {
        return static_cast<int64_t>(std::min<uintmax_t>(std::numeric_limits<Value>::max(),
                                                        std::numeric_limits<int64_t>::max()));
      }
    }();
    auto get = [](const Owner& owner) -> int64_t {
      const Value& value = Reach{}(owner);
      if constexpr (kDuration) {
        return std::chrono::duration_cast<std::chrono::seconds>(value).count();
      } else {
        return static_cast<int64_t>(value);
      }
    };
    auto set = [](Owner& owner, int64_t value) {
      if constexpr (kDuration) {
        Reach{}(owner) = std::chrono::seconds(value);
      } else {
        Reach{}(owner) = static_cast<Value>(value);
      }
    };
    return LimitMember<Owner>(get, set, kMost, kDuration);
  }
};

}  // namespace limit_row_internal

// The member `kMember` of a struct (&Limits::max_memo_memory), as a
// LimitMember of that struct.
template <auto kMember>
requires LimitMemberPointer<kMember>
consteval LimitMember<limit_row_internal::OwnerOf<kMember>> MemberOf() {
  auto reach = [](auto& owner) -> auto& { return owner.*kMember; };
  return limit_row_internal::MemberMaker::Make<limit_row_internal::OwnerOf<kMember>,
                                               limit_row_internal::ValueOf<kMember>,
                                               decltype(reach)>();
}

// The member `kInner` of the member `kOuter` of a struct (&Limits::http,
// &ServerConfig::idle_timeout), as a LimitMember of that struct.
template <auto kOuter, auto kInner>
requires NestedLimitMemberPointer<kOuter, kInner>
consteval LimitMember<limit_row_internal::OwnerOf<kOuter>> MemberOf() {
  auto reach = [](auto& owner) -> auto& { return owner.*kOuter.*kInner; };
  return limit_row_internal::MemberMaker::Make<
      limit_row_internal::OwnerOf<kOuter>, limit_row_internal::ValueOf<kInner>, decltype(reach)>();
}

// A key of a settings file and the member of `Owner` that it sets. Rows are
// made at compile time; a row whose unit does not suit its member, or whose
// bound its member cannot hold, does not compile (the compiler shows the
// line that says which).
template <typename Owner>
struct LimitRow {
  consteval LimitRow(std::string_view name, LimitMember<Owner> member, KeyUnit unit, KeyZero zero,
                     int64_t most)
      : name(name), member(member), unit(unit), zero(zero), most(most) {
    if (!UnitSuits(member, unit)) {
      throw "a key in seconds sets a duration, one in bytes or a count a whole number";
    }
    if (!BoundFits(member, most)) throw "the bound is beyond what the member holds";
  }

  // Seconds go to a duration, bytes and counts to a whole number.
  static constexpr bool UnitSuits(const LimitMember<Owner>& member, KeyUnit unit) {
    return (unit == KeyUnit::kSeconds) == member.duration();
  }
  // The member holds every value from 0 to `most`.
  static constexpr bool BoundFits(const LimitMember<Owner>& member, int64_t most) {
    return most >= 0 && most <= member.most();
  }

  // Taken when the key is missing: the member's initialiser in the key's
  // unit; 0 when the service chooses the value.
  constexpr int64_t Default() const { return zero == KeyZero::kService ? 0 : member.Get(Owner{}); }

  // The value in effect when the key reads as `read` (nullopt: missing).
  constexpr int64_t InEffect(std::optional<int64_t> read) const {
    if (!read || (*read == 0 && zero == KeyZero::kDefault)) return Default();
    return std::min(*read, most);
  }

  // Sets the member of `owner` to a value in effect of the key.
  constexpr void Set(Owner& owner, int64_t value) const { member.Set(owner, value); }

  std::string_view name;  // the key within its section
  LimitMember<Owner> member;
  KeyUnit unit;
  KeyZero zero;
  int64_t most;  // a larger value is taken as this one
};

}  // namespace mallsvc::util
