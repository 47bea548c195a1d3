#include "util/limit_row.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace mallsvc::util {
namespace {

using namespace std::chrono_literals;

struct Knobs {
  std::chrono::milliseconds wait{30s};
  uint64_t bytes = 64;
  size_t count = 0;
  uint32_t fields = 100;
  int16_t small = 5;
  bool flag = false;
};

struct Named {
  std::string text;
};

struct Outer {
  Knobs knobs;
  std::chrono::seconds coarse{1};
};

struct Other {
  uint32_t fields = 0;
};

// A row of each meaning of 0, made and read at compile time.
constexpr LimitRow<Knobs> kByDefault{"a", MemberOf<&Knobs::wait>(), KeyUnit::kSeconds,
                                     KeyZero::kDefault, 100};
constexpr LimitRow<Knobs> kOff{"b", MemberOf<&Knobs::bytes>(), KeyUnit::kBytes, KeyZero::kOff, 100};
constexpr LimitRow<Knobs> kService{"c", MemberOf<&Knobs::count>(), KeyUnit::kCount,
                                   KeyZero::kService, 100};

// The default is the member's initialiser in the key's unit; the service's
// choice is 0 whatever the member's initialiser.
static_assert(kByDefault.Default() == 30);
static_assert(kOff.Default() == 64);
static_assert(kService.Default() == 0);
static_assert(LimitRow<Knobs>{"d", MemberOf<&Knobs::fields>(), KeyUnit::kCount, KeyZero::kDefault,
                              7}
                  .Default() == 100);

// A row names a member: there is no row without one, and no member but
// through MemberOf, whose member (of the struct, or of one of its members)
// must be a whole number or a std::chrono::milliseconds (writing `{"a",
// KeyUnit::kSeconds, KeyZero::kDefault, 100}` does not compile).
static_assert(
    !std::is_constructible_v<LimitRow<Knobs>, std::string_view, KeyUnit, KeyZero, int64_t>);
static_assert(!std::is_default_constructible_v<LimitMember<Knobs>>);
// A member of another struct than the row's.
static_assert(!std::is_constructible_v<LimitRow<Outer>, std::string_view, LimitMember<Knobs>,
                                       KeyUnit, KeyZero, int64_t>);
static_assert(LimitMemberPointer<&Knobs::wait> && LimitMemberPointer<&Knobs::small>);
static_assert(NestedLimitMemberPointer<&Outer::knobs, &Knobs::fields>);
static_assert(!LimitMemberPointer<&Knobs::flag> && !LimitMemberPointer<&Named::text>);
static_assert(!LimitMemberPointer<&Outer::knobs>);   // a struct
static_assert(!LimitMemberPointer<&Outer::coarse>);  // a duration of another period
static_assert(!NestedLimitMemberPointer<&Outer::knobs, &Other::fields>);  // not a member of Knobs

// The unit suits the member and the member holds the bound; a row that
// fails either does not compile (its constructor throws at compile time).
using Row = LimitRow<Knobs>;
static_assert(Row::BoundFits(MemberOf<&Knobs::fields>(), UINT32_MAX));
static_assert(!Row::BoundFits(MemberOf<&Knobs::fields>(), int64_t{UINT32_MAX} + 1));
static_assert(Row::BoundFits(MemberOf<&Knobs::small>(), 32767));
static_assert(!Row::BoundFits(MemberOf<&Knobs::small>(), 32768));
static_assert(Row::BoundFits(MemberOf<&Knobs::bytes>(), kUnbounded));
static_assert(!Row::BoundFits(MemberOf<&Knobs::bytes>(), -1));
static_assert(Row::BoundFits(MemberOf<&Knobs::wait>(), kUnbounded / 1000));
static_assert(!Row::BoundFits(MemberOf<&Knobs::wait>(), kUnbounded / 1000 + 1));
static_assert(Row::UnitSuits(MemberOf<&Knobs::wait>(), KeyUnit::kSeconds));
static_assert(!Row::UnitSuits(MemberOf<&Knobs::wait>(), KeyUnit::kCount));
static_assert(Row::UnitSuits(MemberOf<&Knobs::bytes>(), KeyUnit::kBytes));
static_assert(!Row::UnitSuits(MemberOf<&Knobs::count>(), KeyUnit::kSeconds));

TEST(LimitRow, ValueInEffect) {
  struct Case {
    const LimitRow<Knobs>& row;
    std::optional<int64_t> read;
    int64_t want;
  };
  const Case cases[] = {
      {kByDefault, std::nullopt, 30},
      {kByDefault, 0, 30},
      {kByDefault, 1, 1},
      {kByDefault, 100, 100},
      {kByDefault, 101, 100},
      {kOff, std::nullopt, 64},
      {kOff, 0, 0},
      {kOff, 7, 7},
      {kService, std::nullopt, 0},
      {kService, 0, 0},
      {kService, 1000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row.name) + " " + std::to_string(c.read.value_or(-1)));
    EXPECT_EQ(c.row.InEffect(c.read), c.want);
  }
}

TEST(LimitRow, SetsItsMemberInItsMembersUnit) {
  constexpr LimitRow<Outer> kWait{"wait", MemberOf<&Outer::knobs, &Knobs::wait>(),
                                  KeyUnit::kSeconds, KeyZero::kDefault, 1000};
  constexpr LimitRow<Outer> kSmall{"small", MemberOf<&Outer::knobs, &Knobs::small>(),
                                   KeyUnit::kCount, KeyZero::kDefault, 32767};
  Outer outer;
  kWait.Set(outer, 7);
  kSmall.Set(outer, 32767);
  EXPECT_EQ(outer.knobs.wait, 7s);
  EXPECT_EQ(outer.knobs.small, 32767);
  EXPECT_EQ(kWait.member.Get(outer), 7);
  EXPECT_EQ(kSmall.member.Get(outer), 32767);
  // The other members keep their initialisers.
  EXPECT_EQ(outer.knobs.bytes, 64u);
  EXPECT_EQ(outer.knobs.fields, 100u);
  EXPECT_EQ(outer.coarse, 1s);
}

}  // namespace
}  // namespace mallsvc::util
