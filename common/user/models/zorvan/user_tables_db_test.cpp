// Every user record table on the test server: each operation, key variant and
// value range of its model, driven by the table's descriptor. After each write
// the row read back by key must equal the record in full.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/user/models/zorvan/zv_chatroom_headpic.h"
#include "common/user/models/zorvan/zv_commodity.h"
#include "common/user/models/zorvan/zv_user_accompany_record.h"
#include "common/user/models/zorvan/zv_user_country.h"
#include "common/user/models/zorvan/zv_user_daily_attendance.h"
#include "common/user/models/zorvan/zv_user_daily_attendance_general.h"
#include "common/user/models/zorvan/zv_user_exposure.h"
#include "common/user/models/zorvan/zv_user_forbidden.h"
#include "common/user/models/zorvan/zv_user_forbidden_duration.h"
#include "common/user/models/zorvan/zv_user_friend.h"
#include "common/user/models/zorvan/zv_user_index_zimra.h"
#include "common/user/models/zorvan/zv_user_login_info.h"
#include "common/user/models/zorvan/zv_user_money.h"
#include "common/user/models/zorvan/zv_user_profile_extend.h"
#include "common/user/models/zorvan/zv_user_red_point.h"
#include "common/user/models/zorvan/zv_user_salt_login.h"
#include "orm/quelm/debug.h"
#include "orm/table/db_testing.h"
#include "orm/table/json.h"
#include "testing/matchers.h"

namespace mallsvc::common::user::models::zorvan {
namespace {

using orm::quelm::Columns;
using orm::quelm::ErrNoRows;
using orm::table::ColumnType;
using orm::table::ForEachColumn;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::IsError;
using testenv::IsOk;

template <typename T>
struct Inner {
  using type = T;
  static constexpr bool kNullable = false;
};
template <typename T>
struct Inner<std::optional<T>> {
  using type = T;
  static constexpr bool kNullable = true;
};

// How `Fill` sets a field.
enum class Fill {
  kValue,    // a value of its own, never zero; text with four-byte characters
  kZero,     // zero, empty; nullable fields present
  kExtreme,  // the type's minimum (signed) or maximum (unsigned); text with quotes and wildcards
  kMax,      // the type's maximum; text as kExtreme
};

template <typename T>
T Sample(Fill fill, int seed, size_t column) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (fill == Fill::kZero) return "";
    if (fill == Fill::kExtreme || fill == Fill::kMax) return "\xF0\x9F\x98\x80 x`'\"\\%_; --";
    return "s" + std::to_string(seed) + "c" + std::to_string(column) + "\xC3\xA9\xF0\x9F\x98\x80";
  } else if (fill == Fill::kZero) {
    return T{0};
  } else if (fill == Fill::kMax) {
    return std::numeric_limits<T>::max();
  } else if (fill == Fill::kExtreme) {
    return std::is_signed_v<T> ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    int64_t v = sizeof(T) == 1 ? (seed * 17 + static_cast<int>(column)) % 90 + 1
                               : int64_t{1000} * seed + static_cast<int64_t>(column) + 1;
    return static_cast<T>(v);
  }
}

// Sets the record's fields; the key too when `with_key`.
template <typename Rec>
void FillRecord(Rec* rec, Fill fill, int seed, bool with_key) {
  using D = typename Rec::Descriptor;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (I == orm::table::kKeyIndex<D> && !with_key) return;
    using T = typename Inner<ColumnType<D, I>>::type;
    rec->*col.member = Sample<T>(fill, seed, I);
  });
}

// Sets the fields of the columns with a default (not the key) to zero or absent.
template <typename Rec>
void ClearDefaulted(Rec* rec) {
  using D = typename Rec::Descriptor;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (I != orm::table::kKeyIndex<D> && col.has_default) rec->*col.member = ColumnType<D, I>{};
  });
}

template <typename T>
std::optional<std::string> FieldText(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    return std::to_string(v);
  }
}
template <typename T>
std::optional<std::string> FieldText(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return FieldText(*v);
}

// Column name -> default of the live table, unquoted.
std::map<std::string, std::string> LiveDefaults(std::string_view table) {
  std::map<std::string, std::string> out;
  std::vector<orm::quelm::Value> args{std::string(table)};
  auto rows = TestDb("zorvan").QueryContext(
      Context::Background(),
      "SELECT COLUMN_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
      "'zorvan' AND TABLE_NAME = ?",
      args);
  if (!rows.ok()) throw std::runtime_error(rows.error().Text());
  while (rows->Next()) {
    std::string name;
    std::optional<std::string> def;
    if (Error err = rows->Scan(&name, &def); err) throw std::runtime_error(err.Text());
    if (!def || *def == "NULL") continue;
    if (def->size() >= 2 && def->front() == '\'') *def = def->substr(1, def->size() - 2);
    out[name] = *def;
  }
  return out;
}

// Every defaulted field but the key holds the live table's default.
template <typename Rec>
void ExpectDefaults(const Rec& rec) {
  using D = typename Rec::Descriptor;
  const std::map<std::string, std::string> defaults = LiveDefaults(D::kTable);
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (!col.has_default || I == orm::table::kKeyIndex<D>) return;
    SCOPED_TRACE(std::string(col.name));
    ASSERT_TRUE(defaults.count(std::string(col.name)));
    EXPECT_EQ(FieldText(rec.*col.member), defaults.at(std::string(col.name)));
  });
}

template <typename Rec>
class UserTableDb : public ::testing::Test {
 protected:
  using D = typename Rec::Descriptor;
  using Model = orm::table::TableModel<D>;
  using Key = orm::table::KeyType<D>;
  static constexpr bool kGenerated = orm::table::KeyFormOf<D>() == orm::table::KeyForm::kGenerated;

  void SetUp() override { MustExec(db_, "TRUNCATE TABLE `" + std::string(D::kTable) + "`"); }

  // A key of the test's own, different for each `seed`.
  static Key KeyFor(int seed) {
    if constexpr (std::is_same_v<Key, std::string>) {
      return "mac-" + std::to_string(seed) + "-\xF0\x9F\x98\x80";
    } else {
      return static_cast<Key>(500 + seed);
    }
  }
  static Key& KeyOf(Rec& rec) {
    return rec.*(std::get<orm::table::kKeyIndex<D>>(D::kColumns).member);
  }
  static const Key& KeyOf(const Rec& rec) {
    return rec.*(std::get<orm::table::kKeyIndex<D>>(D::kColumns).member);
  }

  // The row with the record's key must equal the record, read whole and by
  // every column name.
  void ExpectStored(const Rec& rec) {
    auto all = Model::Find(ctx_, db_, KeyOf(rec));
    ASSERT_THAT(all, IsOk());
    EXPECT_EQ(orm::table::ToJson(**all), orm::table::ToJson(rec));
    auto named = Model::Find(ctx_, db_, KeyOf(rec), Model::AllColumns());
    ASSERT_THAT(named, IsOk());
    EXPECT_EQ(orm::table::ToJson(**named), orm::table::ToJson(rec));
  }

  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
};

using UserTableRecords =
    ::testing::Types<ZVChatroomHeadpic, ZVCommodity, ZVUserAccompanyRecord, ZVUserCountry,
                     ZVUserDailyAttendance, ZVUserDailyAttendanceGeneral, ZVUserExposure,
                     ZVUserForbidden, ZVUserForbiddenDuration, ZVUserFriend, ZVUserIndexZimra,
                     ZVUserLoginInfo, ZVUserMoney, ZVUserProfileExtend, ZVUserRedPoint,
                     ZVUserSaltLogin>;
TYPED_TEST_SUITE(UserTableDb, UserTableRecords);

TYPED_TEST(UserTableDb, InsertFindUpdateDelete) {
  using Rec = TypeParam;
  using D = typename TestFixture::D;
  using Model = typename TestFixture::Model;

  // Inferred insert: the defaulted columns are left to the database and read back.
  Rec rec;
  FillRecord(&rec, Fill::kValue, 1, !TestFixture::kGenerated);
  if constexpr (!TestFixture::kGenerated) TestFixture::KeyOf(rec) = TestFixture::KeyFor(1);
  ClearDefaulted(&rec);
  std::ostringstream echo;
  Context debug = orm::quelm::WithDebugWriter(orm::quelm::WithDebug(this->ctx_, true), &echo);
  Error err = rec.Insert(debug, this->db_, Columns::Infer());
  ASSERT_THAT(err, IsOk());
  if (Model::ColumnsWithoutDefault().empty()) {
    EXPECT_EQ(echo.str().substr(0, echo.str().find('\n')),
              "INSERT INTO `" + std::string(D::kTable) + "` () VALUES ()");
  }
  if constexpr (TestFixture::kGenerated) {
    EXPECT_EQ(TestFixture::KeyOf(rec), typename TestFixture::Key{1});
  }
  ExpectDefaults(rec);
  this->ExpectStored(rec);

  // Inferred update: every column but the key.
  FillRecord(&rec, Fill::kValue, 2, false);
  auto rows = rec.Update(this->ctx_, this->db_, Columns::Infer());
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 1);
  this->ExpectStored(rec);

  // Whitelist update: the named column only.
  Rec changed = rec;
  FillRecord(&changed, Fill::kValue, 3, false);
  const std::string last(std::get<orm::table::kNumColumns<D> - 1>(D::kColumns).name);
  rows = changed.Update(this->ctx_, this->db_, Columns::Whitelist({last}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 1);
  auto& last_member = std::get<orm::table::kNumColumns<D> - 1>(D::kColumns).member;
  rec.*last_member = changed.*last_member;
  this->ExpectStored(rec);

  // Reload takes a change made outside the model.
  Rec outside = rec;
  FillRecord(&outside, Fill::kValue, 4, false);
  const std::string key_name(D::kKey);
  MustExec(
      this->db_,
      "UPDATE `" + std::string(D::kTable) + "` SET `" + last + "`=? WHERE `" + key_name + "`=?",
      {orm::quelm::ToValue(outside.*last_member), orm::quelm::ToValue(TestFixture::KeyOf(rec))});
  Rec reloaded = rec;
  ASSERT_THAT(reloaded.Reload(this->ctx_, this->db_), IsOk());
  rec.*last_member = outside.*last_member;
  EXPECT_EQ(orm::table::ToJson(reloaded), orm::table::ToJson(rec));

  // Delete; then the key finds no row, and Reload leaves the record.
  rows = rec.Delete(this->ctx_, this->db_);
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(*rows, 1);
  EXPECT_THAT(Model::Find(this->ctx_, this->db_, TestFixture::KeyOf(rec)), IsError(ErrNoRows()));
  EXPECT_THAT(reloaded.Reload(this->ctx_, this->db_), IsError(ErrNoRows()));
  EXPECT_EQ(orm::table::ToJson(reloaded), orm::table::ToJson(rec));
  EXPECT_EQ(rec.Delete(this->ctx_, this->db_).value(), 0);
}

TYPED_TEST(UserTableDb, UpsertInsertsThenUpdatesOnConflict) {
  using Rec = TypeParam;
  // Insert path, defaulted columns read back by the key.
  Rec rec;
  FillRecord(&rec, Fill::kValue, 5, true);
  TestFixture::KeyOf(rec) = TestFixture::KeyFor(5);
  ClearDefaulted(&rec);
  Error err = rec.Upsert(this->ctx_, this->db_, Columns::Infer(), Columns::Infer());
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(TestFixture::KeyOf(rec), TestFixture::KeyFor(5));
  this->ExpectStored(rec);

  // Conflict: the inferred update set takes every non-key value of the insert.
  FillRecord(&rec, Fill::kValue, 6, false);
  err = rec.Upsert(this->ctx_, this->db_, Columns::Infer(), Columns::Infer());
  ASSERT_THAT(err, IsOk());
  this->ExpectStored(rec);

  // On a conflict the inferred update set also puts back the defaults of the
  // defaulted columns that the insert does not send.
  Rec reset = rec;
  ClearDefaulted(&reset);
  err = reset.Upsert(this->ctx_, this->db_, Columns::Infer(), Columns::Infer());
  ASSERT_THAT(err, IsOk());
  ExpectDefaults(reset);
  this->ExpectStored(reset);

  // A conflict that changes nothing, in both forms, keeps the key and succeeds.
  const std::string before = orm::table::ToJson(rec);
  err = rec.Upsert(this->ctx_, this->db_, Columns::Infer(), Columns::Infer());
  ASSERT_THAT(err, IsOk());
  Rec other = rec;
  FillRecord(&other, Fill::kValue, 7, false);
  ClearDefaulted(&other);
  err = other.Upsert(this->ctx_, this->db_, Columns::None(), Columns::Infer());
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(orm::table::ToJson(rec), before);
  EXPECT_EQ(TestFixture::KeyOf(other), TestFixture::KeyFor(5));
  this->ExpectStored(rec);
}

TYPED_TEST(UserTableDb, ValueRangesAndNulls) {
  using Rec = TypeParam;
  using D = typename TestFixture::D;
  // Zero and empty values and present-zero nullables are stored as such;
  // every written field is sent, so nothing is left to a default.
  Rec zero;
  FillRecord(&zero, Fill::kZero, 0, false);
  TestFixture::KeyOf(zero) = TestFixture::KeyFor(8);
  Error err =
      zero.Insert(this->ctx_, this->db_, Columns::Whitelist(TestFixture::Model::AllColumns()));
  ASSERT_THAT(err, IsOk());
  this->ExpectStored(zero);

  // Absent nullables are NULL, in the row and in the JSON form.
  Rec absent = zero;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if constexpr (Inner<ColumnType<D, I>>::kNullable) (absent.*col.member).reset();
  });
  bool has_nullable = false;
  ForEachColumn<D>([&]<size_t I>(const auto&) {
    has_nullable = has_nullable || Inner<ColumnType<D, I>>::kNullable;
  });
  // MySQL counts the rows changed, not the rows matched.
  ASSERT_EQ(absent.Update(this->ctx_, this->db_, Columns::Infer()).value(), has_nullable ? 1 : 0);
  this->ExpectStored(absent);
  boost::json::object json = orm::table::ToJsonObject(absent);
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if constexpr (Inner<ColumnType<D, I>>::kNullable) {
      EXPECT_TRUE(json.at(std::string(col.name)).is_null()) << col.name;
    }
  });

  // The extremes of every type, an unsigned key above 2^63 included.
  Rec extreme;
  FillRecord(&extreme, Fill::kExtreme, 0, true);
  if constexpr (std::is_same_v<typename TestFixture::Key, std::string>) {
    TestFixture::KeyOf(extreme) = "\xF0\x9F\x98\x80-extreme";
  }
  err = extreme.Insert(this->ctx_, this->db_, Columns::Infer());
  ASSERT_THAT(err, IsOk());
  this->ExpectStored(extreme);
  FillRecord(&extreme, Fill::kMax, 0, false);
  ASSERT_THAT(extreme.Update(this->ctx_, this->db_, Columns::Infer()), IsOk());
  this->ExpectStored(extreme);
}

// The 48-column commodity model over the 50-column table: its inserts leave
// the two trailing columns to their defaults and its reads skip them.
class NarrowCommodityDb
    : public orm::table::testing::TablesDbTest<orm::table::TableList<ZVCommodityTable>> {};

TEST_F(NarrowCommodityDb, InsertAndFindOverTheWiderRow) {
  ZVCommodity c;
  c.Name = "ring";
  c.NameJa = "\xE6\x8C\x87\xE8\xBC\xAA";
  ASSERT_THAT(c.Insert(ctx_, db_, Columns::Infer()), IsOk());
  auto rows = db_.QueryContext(
      ctx_, "SELECT `commodity_level`, `usage_period` FROM `zv_commodity` WHERE `cid`=?",
      std::vector<orm::quelm::Value>{c.Cid});
  ASSERT_THAT(rows, IsOk());
  ASSERT_TRUE(rows->Next());
  std::string level;
  int64_t period = -1;
  ASSERT_THAT(rows->Scan(&level, &period), IsOk());
  EXPECT_EQ(level, "C");
  EXPECT_EQ(period, 0);
  ASSERT_THAT(rows->Close(), IsOk());

  auto found = FindZVCommodity(ctx_, db_, c.Cid);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(orm::table::ToJson(**found), orm::table::ToJson(c));
  EXPECT_EQ((*found)->MoneyType, "gold");
  // The record is the shared one; the view never reads the two trailing columns.
  EXPECT_EQ((*found)->CommodityLevel, "");
  EXPECT_EQ((*found)->UsagePeriod, 0);
}

}  // namespace
}  // namespace mallsvc::common::user::models::zorvan
