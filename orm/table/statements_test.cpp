#include "orm/table/statements.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mallsvc::orm::table {
namespace {

TEST(CacheKey, KindColumnsAndDefaults) {
  EXPECT_EQ(MakeCacheKey(2, {"valid"}, {}), "2valid");
  EXPECT_EQ(MakeCacheKey(1, {}, {"app_id"}), "1.app_id");
  EXPECT_EQ(MakeCacheKey(1, {}, {}), "1");
  EXPECT_EQ(MakeCacheKey(3, {"a", "b"}, {"c", "d"}), "3ab.cd");
}

TEST(CacheKey, UpsertKeyAlwaysHasThreePoints) {
  EXPECT_EQ(MakeUpsertCacheKey(1, {}, 1, {}, {"id"}, {"id"}), "1.1.id.id");
  EXPECT_EQ(MakeUpsertCacheKey(0, {}, 2, {"name", "icon"}, {}, {"cid"}), "0.2nameicon..cid");
}

TEST(UpsertQuery, OnDuplicateKeyAndIgnoreForms) {
  const auto& d = drivers::kMysqlDialect;
  EXPECT_EQ(
      BuildUpsertQueryMySQL(d, "`zv_commodity_tag`", {"name", "icon"}, {"id", "name", "icon"}),
      "INSERT INTO `zv_commodity_tag` (`id`,`name`,`icon`) VALUES (?,?,?) ON DUPLICATE KEY "
      "UPDATE `name` = VALUES(`name`),`icon` = VALUES(`icon`)");
  EXPECT_EQ(BuildUpsertQueryMySQL(d, "`zv_commodity_tag`", {}, {"id"}),
            "INSERT IGNORE INTO `zv_commodity_tag` (`id`) VALUES (?)");
  EXPECT_EQ(BuildUpsertQueryMySQL(d, "t", {}, {}), "INSERT IGNORE INTO `t` () VALUES ()");
}

TEST(RepeatedKeyClause, OneGroupPerRow) {
  EXPECT_EQ(RepeatedKeyClause(drivers::kMysqlDialect, "id", 1), "(`id`=?)");
  EXPECT_EQ(RepeatedKeyClause(drivers::kMysqlDialect, "id", 3), "(`id`=?) OR (`id`=?) OR (`id`=?)");
}

TEST(LowerInitial, LeadingCapitals) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"ZVCommodityTag", "zvCommodityTag"},
               {"ZVCommodityBundleConfig", "zvCommodityBundleConfig"},
               {"UserNobility", "userNobility"},
               {"RqfActivityDiscount", "rqfActivityDiscount"},
               {"ABC", "abc"},
               {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LowerInitial(c.in), c.want);
  }
}

TEST(WriteDebugBare, ValuesJoinedByBlanks) {
  std::ostringstream out;
  std::vector<quelm::Value> args{int64_t{7}, std::string("abc")};
  WriteDebugBare(&out, "SELECT 1", args);
  EXPECT_EQ(out.str(), "SELECT 1\n7 abc\n");
}

}  // namespace
}  // namespace mallsvc::orm::table
