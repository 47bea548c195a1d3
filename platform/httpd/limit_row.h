// Numeric settings as rows. A row ties a key of a settings file to the member
// of a settings struct that the key sets: the key's name, the member (reached
// from the struct through one or more member pointers), the key's unit, what
// 0 means and the largest value taken. The key's default is the member's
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
#include <utility>

namespace mallsvc::platform::httpd {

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

template <typename T>
concept HasType = requires {
  typename T::type;
};

template <typename P>
struct PointerClass {};
template <typename C, typename M>
struct PointerClass<M C::*> {
  using type = C;
};

// The struct that the member pointers `kPath` start from.
template <auto... kPath>
struct PathStart {};
template <auto kFirst, auto... kRest>
requires HasType<PointerClass<decltype(kFirst)>>
struct PathStart<kFirst, kRest...> {
  using type = typename PointerClass<decltype(kFirst)>::type;
};

// `kMember` is a data member pointer that applies to a `From`.
template <typename From, auto kMember>
concept MemberOfFrom = std::is_member_object_pointer_v<decltype(kMember)> && requires(From& from) {
  from.*kMember;
};

template <typename From, auto kMember>
using MemberType = std::remove_reference_t<decltype(std::declval<From&>().*kMember)>;

// The type reached from `From` through the data member pointers `kPath`; no
// `type` when they do not lead from one to the next.
template <typename From, auto... kPath>
struct Reached {};
template <typename From>
struct Reached<From> {
  using type = From;
};
template <typename From, auto kFirst, auto... kRest>
requires MemberOfFrom<From, kFirst> && HasType<Reached<MemberType<From, kFirst>, kRest...>>
struct Reached<From, kFirst, kRest...> {
  using type = typename Reached<MemberType<From, kFirst>, kRest...>::type;
};

// The member reached from `from` through `kPath`.
template <auto kFirst, auto... kRest>
constexpr auto& Reach(auto& from) {
  if constexpr (sizeof...(kRest) == 0) {
    return from.*kFirst;
  } else {
    return Reach<kRest...>(from.*kFirst);
  }
}

struct MemberMaker;

}  // namespace limit_row_internal

// The struct that the member pointers `kPath` start from, and the type they
// lead to.
template <auto... kPath>
using PathOwner = typename limit_row_internal::PathStart<kPath...>::type;
template <auto... kPath>
using PathValue = typename limit_row_internal::Reached<PathOwner<kPath...>, kPath...>::type;

// `kPath` leads from a struct, member by member, to a LimitValue.
template <auto... kPath>
concept LimitPath =
    limit_row_internal::HasType<limit_row_internal::Reached<PathOwner<kPath...>, kPath...>> &&
    LimitValue<PathValue<kPath...>>;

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
  template <auto... kPath>
  static consteval LimitMember<PathOwner<kPath...>> Make() {
    using Owner = PathOwner<kPath...>;
    using Value = PathValue<kPath...>;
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
      const Value& value = Reach<kPath...>(owner);
      if constexpr (kDuration) {
        return std::chrono::duration_cast<std::chrono::seconds>(value).count();
      } else {
        return static_cast<int64_t>(value);
      }
    };
    auto set = [](Owner& owner, int64_t value) {
      if constexpr (kDuration) {
        Reach<kPath...>(owner) = std::chrono::seconds(value);
      } else {
        Reach<kPath...>(owner) = static_cast<Value>(value);
      }
    };
    return LimitMember<Owner>(get, set, kMost, kDuration);
  }
};

}  // namespace limit_row_internal

// The member reached from a struct through `kPath` (&Limits::http,
// &ServerConfig::idle_timeout): a LimitMember of that struct. A path that
// does not lead to a LimitValue does not compile.
template <auto... kPath>
requires LimitPath<kPath...>
consteval LimitMember<PathOwner<kPath...>> MemberOf() {
  return limit_row_internal::MemberMaker::Make<kPath...>();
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

}  // namespace mallsvc::platform::httpd
