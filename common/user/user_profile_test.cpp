/*
 * Checks the profile hash in both directions, the cache fill and the age arithmetic, using fakes
 * for the database, Redis and the clock. Profiles go through ProfileHashFields to text and back
 * through both readers, which have to agree whatever the order of the pairs. Where the current
 * time matters, a FakeClock lives for the whole test, because reading a non-zero birthday
 * recomputes the age from util::time_util::Now().
 */
#include "common/user/user_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;
using util::time_util::FakeClock;
using util::time_util::Time;
using util::time_util::UTC;

// Gives the text form that ProfileFromHash takes. The map sorts by name, so a check on field order
// has to use the vector itself.
std::map<std::string, std::string> AsTextMap(
    const std::vector<std::pair<std::string, util::redis_util::Value>>& fields) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : fields) out[k] = util::redis_util::ValueText(v);
  return out;
}

TEST(UserProfileHash, WritesFieldsInPlainFormsAndLeavesOutEmptyOnes) {
  UserProfile p;
  p.UID = 42;
  p.Name = "12345";
  p.Longitude = 121.4737;
  p.GodNum = 1000000;
  p.Deleted = -1;
  auto fields = ProfileHashFields(p);
  auto m = AsTextMap(fields);
  EXPECT_EQ(m.at("uid"), "42");
  EXPECT_EQ(m.at("name"), "12345");
  EXPECT_EQ(m.at("longitude"), "121.4737");
  EXPECT_EQ(m.at("god_num"), "1000000");
  EXPECT_EQ(m.at("deleted"), "-1");
  EXPECT_EQ(m.at("language"), "");  // written even when empty
  EXPECT_EQ(m.at("big_area"), "0");
  EXPECT_EQ(m.at("app_id"), "0");
  for (const char* omitted : {"sign", "icon", "city", "latitude", "star", "credit_god",
                              "update_time", "tmp_icon", "block_un_auther_message"}) {
    EXPECT_EQ(m.count(omitted), 0u) << omitted;
  }
  EXPECT_EQ(fields.front().first, "uid");
  EXPECT_EQ(fields.back().first, "language");
  // Of the 60 fields, 19 carry kOmit; name and longitude are set here, so 17 drop out and 43
  // remain. A new field or a changed flag alters these numbers.
  EXPECT_EQ(fields.size(), 60u - 17u);
}

TEST(UserProfileHash, RoundTripsThroughTheHash) {
  // Pins the age for both the call below and the recomputation while reading: 20000101 is 8918
  // days back, and 8918 / 365 gives 24.
  FakeClock clock(Time::Date(2024, 6, 1, 0, 0, 0, 0, UTC()));
  UserProfile p;
  p.UID = 7;
  p.AppID = -3;
  // The name, city and position look like numbers but must come back as the same text, not as 16
  // or 100000.
  p.Name = "0x1p4";
  p.City = "12345";
  p.Position = "1e5";
  p.Sign = "hi";
  p.Latitude = -33.5;
  p.Birthday = 20000101;
  p.Age = AgeFromBirthday(p.Birthday);
  p.CreditGod = -9;
  p.CityCode = 65535;
  p.BigArea = 3;
  p.Language = "ar";
  Result<UserProfile> back = ProfileFromHash(AsTextMap(ProfileHashFields(p)));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, p);
  std::map<std::string, std::string> text = AsTextMap(ProfileHashFields(p));
  // The map yields the pairs by name, so `age` comes first, beyond the four fields
  // ProfileFromPairs tries from `next`; this read needs the FieldIndex search too.
  Result<UserProfile> from_fields =
      ProfileFromHashFields(util::redis_util::HashFields(text.begin(), text.end()));
  ASSERT_THAT(from_fields, IsOk());
  EXPECT_EQ(*from_fields, p);
}

TEST(UserProfileHash, ReadsEachFieldByItsType) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> hash;
    bool ok;
  };
  // Up to 15 plain digits take the short path in SetNumber; signs, exponents, hexadecimal and
  // sixteen digits go through ParseFloatText. "256" starts on the short path, exceeds 255 and is
  // refused by the later range check. "-0" is refused for an unsigned field because its sign bit
  // is set.
  const Case cases[] = {
      {"digits in a text field stay text", {{"city", "12345"}, {"name", "007"}}, true},
      {"fields of other services are ignored", {{"uid", "5"}, {"vip_level", "x"}}, true},
      {"hexadecimal float in a number field", {{"job", "0x1p4"}}, true},
      {"exponent in a number field", {{"job", "1e3"}}, true},
      {"infinity in a number field", {{"job", "inf"}}, false},
      {"not-a-number in a double field", {{"longitude", "NaN"}}, false},
      {"fraction in an integer field", {{"job", "1.5"}}, false},
      {"negative in an unsigned field", {{"job", "-1"}}, false},
      {"out of range for 8 bits", {{"sex", "256"}}, false},
      {"text in a number field", {{"job", "abc"}}, false},
      {"empty number field", {{"job", ""}}, false},
      {"blank around a number", {{"job", " 1"}}, false},
      {"hexadecimal without exponent", {{"job", "0x1F"}}, false},
      {"signed field takes a negative", {{"credit_god", "-12"}}, true},
      {"a sign alone", {{"job", "-"}}, false},
      {"negative zero in an unsigned field", {{"job", "-0"}}, false},
      {"plus sign before digits", {{"job", "+7"}}, true},
      {"sixteen digits", {{"uid", "1234567890123456"}}, true},
      {"largest for 8 bits", {{"sex", "255"}}, true},
      {"leading zeros", {{"job", "007"}, {"longitude", "0012"}}, true},
      {"fifteen digits beyond 32 bits", {{"pay_num", "999999999999999"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UserProfile> p = ProfileFromHash(c.hash);
    EXPECT_EQ(p.ok(), c.ok) << (p.ok() ? "" : p.error().Text());
    // The same pairs in the server's order (reversed here) read alike.
    util::redis_util::HashFields fields(c.hash.rbegin(), c.hash.rend());
    Result<UserProfile> q = ProfileFromHashFields(fields);
    ASSERT_EQ(q.ok(), p.ok());
    if (p.ok()) {
      EXPECT_EQ(*q, *p);
    }
  }
  // Success alone does not show what was stored, so values are compared from here on: "0x1p4" is 1
  // × 2^4 = 16.
  Result<UserProfile> p = ProfileFromHash({{"city", "12345"}, {"job", "0x1p4"}, {"age", "30"}});
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->City, "12345");
  EXPECT_EQ(p->Job, 16u);
  EXPECT_EQ(p->Age, 30);  // Birthday 0 keeps the stored age
  Result<UserProfile> numbers = ProfileFromHash({{"sex", "255"},
                                                 {"job", "007"},
                                                 {"longitude", "0012"},
                                                 {"pay_num", "999999999999999"},
                                                 {"credit_god", "-12"}});
  ASSERT_THAT(numbers, IsOk());
  EXPECT_EQ(numbers->Sex, 255);
  EXPECT_EQ(numbers->Job, 7u);
  EXPECT_EQ(numbers->Longitude, 12.0);
  EXPECT_EQ(numbers->PayNum, 999999999999999u);
  EXPECT_EQ(numbers->CreditGod, -12);

  // Several bad fields: the error names the first in the profile's order.
  EXPECT_THAT(ProfileFromHash({{"job", "x"}, {"sex", "y"}, {"age", "z"}}),
              HasErrorText(HasSubstr("field sex:")));
  // `age` arrives first, yet `sex` is reported: the pairs are collected before any is parsed, and
  // parsing follows kFields, where sex precedes job and age.
  EXPECT_THAT(ProfileFromHashFields({{"age", "z"}, {"job", "x"}, {"sex", "y"}}),
              HasErrorText(HasSubstr("field sex:")));
}

TEST(UserProfileCache, FillWritesTheHashWithItsExpiryInOneTransaction) {
  FakeClock clock(Time::FromUnix(1'700'000'000));
  orm::quelm::FakeExecutor db;
  db.PushRows(orm::quelm::MakeRows({"uid", "name"}, {{"1001", "a"}}));
  db.PushRows(orm::quelm::MakeRows({"uid", "language"}, {{"1001", "ar"}}));
  db.PushRows(orm::quelm::MakeRows({"uid", "bigarea_id"}, {{"1001", "3"}}));
  util::redis_util::FakeClient redis;
  UserProfile p;
  ASSERT_THAT(cacheProfile(Context::Background(), db, redis, 1001, p), IsOk());
  EXPECT_EQ(p.Language, "ar");
  EXPECT_EQ(p.BigArea, 3);

  const std::string key = "Qir.User.Profile.1001";
  util::redis_util::FakeClient::Command hmset = {"HMSET", key};
  // Built from the returned `p`, so the match also shows that the caller gets the profile that was
  // written. The field order counts in the comparison.
  for (const auto& [field, value] : ProfileHashFields(p)) {
    hmset.push_back(field);
    hmset.push_back(util::redis_util::ValueText(value));
  }
  const std::vector<util::redis_util::FakeClient::Command> want = {
      {"MULTI"}, hmset, {"EXPIRE", key, "1800"}, {"EXEC"}};
  EXPECT_EQ(redis.calls(), want);
  EXPECT_EQ(redis.TimeToLive(key), std::chrono::seconds(1800));
}

TEST(UserProfileAge, CountsWhole365DayYears) {
  FakeClock clock(Time::Date(2024, 3, 15, 12, 0, 0, 0, UTC()));
  struct Case {
    uint64_t birthday;
    int age;
  };
  // 20 years and one day back: the leap days passed make it 20 already.
  const Case cases[] = {{20040314, 20}, {20040315, 20}, {20240315, 0}, {20240316, 0},
                        {19990230, 0},  {20001301, 0},  {20000100, 0}, {0, 0},
                        {123, 0},       {19000101, 124}};
  // 20040314 is 7306 days back, and 7306 / 365 gives 20. 19990230 carries into March, 20001301 has
  // month 13 and 20240316 lies after the clock, so each gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.birthday);
    EXPECT_EQ(AgeFromBirthday(c.birthday), c.age);
  }
  // Exactly 20 × 365 days plus one day back.
  Time born = Time::FromUnix(util::time_util::Now().Unix() - (20 * 365 + 1) * 86400, 0, UTC());
  // Packs the date as YYYYMMDD: 7301 days before the clock is 20040319. Dropping the time of day
  // moves the birth from noon to midnight, 7301.5 days back, which is still 20 years.
  uint64_t b = born.Year() * 10000 + born.Month() * 100 + born.Day();
  EXPECT_EQ(AgeFromBirthday(b), 20);
}

}  // namespace
}  // namespace mallsvc::common::user
