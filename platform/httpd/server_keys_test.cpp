/*
 * Checks that the table's names are sorted and unique, and how InEffect treats missing, zero and
 * too large values, using rows built here so that changed defaults don't matter.
 */
#include "platform/httpd/server_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mallsvc::platform::httpd {
namespace {

TEST(ServerKeys, RowsAreInTheByteOrderOfTheirNamesWithoutRepeats) {
  for (size_t i = 1; i < kServerKeyCount; ++i) {
    // Strictly less, so a repeated name fails too; '_' sorts before 's', which puts
    // max_header_field_bytes ahead of max_header_fields.
    EXPECT_LT(kServerKeys[i - 1].name, kServerKeys[i].name);
  }
}

TEST(ServerKeys, ValueInEffect) {
  const ServerKey by_default{"a", KeyUnit::kSeconds, 30, KeyZero::kDefault, 100};
  const ServerKey off{"b", KeyUnit::kBytes, 64, KeyZero::kOff, 100};
  const ServerKey service{"c", KeyUnit::kCount, 0, KeyZero::kService, 100};
  struct Case {
    const ServerKey& key;
    std::optional<int64_t> read;
    int64_t want;
  };
  // Zero gives 30 under kDefault but stays 0 under kOff, where only a missing key gives 64.
  const Case cases[] = {
      {by_default, std::nullopt, 30},
      {by_default, 0, 30},
      {by_default, 1, 1},
      {by_default, 100, 100},
      {by_default, 101, 100},
      {off, std::nullopt, 64},
      {off, 0, 0},
      {off, 7, 7},
      {service, std::nullopt, 0},
      {service, 0, 0},
      {service, 1000, 100},
  };
  for (const Case& c : cases) {
    // A missing value is traced as -1, apart from 0.
    SCOPED_TRACE(std::string(c.key.name) + " " + std::to_string(c.read.value_or(-1)));
    EXPECT_EQ(c.key.InEffect(c.read), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
