#include "mall/server/server_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>

#include "mall/server/settings.h"

namespace mallsvc::server {
namespace {

using namespace std::chrono_literals;
using util::KeyUnit;
using util::KeyZero;

TEST(ServerKeys, RowsAreInTheByteOrderOfTheirNamesWithoutRepeats) {
  for (size_t i = 1; i < kServerKeyCount; ++i) {
    EXPECT_LT(kServerKeys[i - 1].name, kServerKeys[i].name);
  }
}

// Each key's member, stated apart from the rows, read in its own unit
// (milliseconds for a duration), and how many of those a unit of the key is:
// a new row takes a line here.
struct KeyMember {
  std::string_view key;
  int64_t (*read)(const ServiceLimits&);
  int64_t per_unit;
};
constexpr KeyMember kMembers[] = {
    {"idle_timeout", [](const ServiceLimits& l) { return l.http.idle_timeout / 1ms; }, 1000},
    {"max_header_field_bytes",
     [](const ServiceLimits& l) { return int64_t{l.http.max_header_field_bytes}; }, 1},
    {"max_header_fields", [](const ServiceLimits& l) { return int64_t{l.http.max_header_fields}; },
     1},
    {"max_memo_memory",
     [](const ServiceLimits& l) { return static_cast<int64_t>(l.max_memo_memory); }, 1},
    {"max_queue_wait", [](const ServiceLimits& l) { return l.http.max_queue_wait / 1ms; }, 1000},
    {"max_request_memory",
     [](const ServiceLimits& l) { return static_cast<int64_t>(l.http.max_request_memory); }, 1},
    {"max_running_requests",
     [](const ServiceLimits& l) { return static_cast<int64_t>(l.http.max_running_requests); }, 1},
    {"read_body_timeout", [](const ServiceLimits& l) { return l.http.read_body_timeout / 1ms; },
     1000},
    {"read_header_timeout", [](const ServiceLimits& l) { return l.http.read_header_timeout / 1ms; },
     1000},
    {"write_timeout", [](const ServiceLimits& l) { return l.http.write_timeout / 1ms; }, 1000},
};

const KeyMember* MemberOfKey(std::string_view key) {
  for (const KeyMember& m : kMembers) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

// Each key set to a value of its own lands in its member, in the member's
// unit, and in no other.
TEST(ServerKeys, EachKeySetsItsMember) {
  ServerSettings settings;
  for (size_t i = 0; i < kServerKeyCount; ++i) settings.values[i] = 1000 + int64_t(i);
  const ServiceLimits limits = settings.Limits();
  std::set<std::string_view> seen;
  for (size_t i = 0; i < kServerKeyCount; ++i) {
    const std::string_view key = kServerKeys[i].name;
    SCOPED_TRACE(key);
    const KeyMember* member = MemberOfKey(key);
    ASSERT_NE(member, nullptr) << "the key's member is not in the test's table";
    seen.insert(key);
    EXPECT_EQ(member->read(limits), (1000 + int64_t(i)) * member->per_unit);
  }
  EXPECT_EQ(seen.size(), std::size(kMembers)) << "a member of the test's table has no row";
}

// A key's default is its member's initialiser: the default settings leave
// every member as ServiceLimits{} has it, to the millisecond; the service's
// choice is 0 whatever the member's initialiser.
TEST(ServerKeys, DefaultsAreTheMembersInitialisers) {
  const ServiceLimits initial;
  const ServiceLimits by_default = ServerSettings().Limits();
  for (const auto& row : kServerKeys) {
    SCOPED_TRACE(row.name);
    const KeyMember* member = MemberOfKey(row.name);
    ASSERT_NE(member, nullptr);
    EXPECT_GE(row.Default(), 0);
    EXPECT_LE(row.Default(), row.most);
    if (row.zero == KeyZero::kService) {
      EXPECT_EQ(row.Default(), 0);
      continue;
    }
    EXPECT_EQ(member->read(by_default), member->read(initial));
    EXPECT_EQ(row.Default() * member->per_unit, member->read(initial));
  }
}

}  // namespace
}  // namespace mallsvc::server
