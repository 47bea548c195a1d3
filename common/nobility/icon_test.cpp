/*
 * Checks badge addresses at both ends of the level range and just outside it, then one middle
 * entry of the full list.
 */
#include <gtest/gtest.h>

#include "common/nobility/nobility.h"

namespace mallsvc::common::nobility {
namespace {

TEST(NobilityIcon, BadgeAddressPerLevel) {
  const std::string domain = "https://cdn.example.test";
  struct Case {
    int64_t level;
    std::string want;
  };
  const Case cases[] = {
      {-1, ""},
      {0, ""},
      {1, domain + "/static/nobility/user_nobility/nobility/Knight1.png"},
      {9, domain + "/static/nobility/user_nobility/nobility/Emperor1.png"},
      {10, ""},
  };
  for (const Case& c : cases) {
    // Names the level in a failure, since the cases share one check.
    SCOPED_TRACE(c.level);
    EXPECT_EQ(GetNobilityIcon(c.level, domain), c.want);
  }
  auto list = NewConfigList(domain);
  // Fatal on a wrong size, because the next lines index the list.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[2].Level, 3);
  EXPECT_EQ(list[2].Icon, domain + "/static/nobility/user_nobility/nobility/Viscount1.png");
}

}  // namespace
}  // namespace mallsvc::common::nobility
