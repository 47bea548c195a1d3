/*
 * Checks the call-free `ScanCellFast` against the general `ScanCell`. One shared table of cells is
 * run through both scans for a range of field types, from integers to optionals, and the results
 * are compared cell by cell. A second test pins which cells the fast path takes or declines, since
 * the comparison alone would also pass if it declined everything.
 */
#include "orm/quelm/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/matchers.h"

namespace mallsvc::orm::quelm {
namespace {

using testenv::IsOk;

const std::vector<std::pair<std::string, Cell>>& Cells() {
  // Built on the first call and never deleted, so the table has no destructor to run at exit.
  static const auto* cells = new std::vector<std::pair<std::string, Cell>>{
      {"null", Cell::Null()},
      {"int 0", Cell::Int(0)},
      {"int -1", Cell::Int(-1)},
      {"int 300", Cell::Int(300)},
      {"int min", Cell::Int(std::numeric_limits<int64_t>::min())},
      {"uint 255", Cell::Uint(255)},
      {"uint max", Cell::Uint(std::numeric_limits<uint64_t>::max())},
      {"double 2.5", Cell::Double(2.5)},
      {"bool true", Cell::Bool(true)},
      {"bytes 42", Cell::Bytes("42")},
      {"bytes text", Cell::Bytes("abc")},
      {"text", Cell::Text("é")},
      {"empty bytes", Cell::Bytes("")},
  };
  return *cells;
}

// For every cell: when the call-free path takes the cell, the general scan
// gives the same field; when it does not, the field is left as it was.
template <typename T>
void CheckFastAgreesWithScan(const std::string& type, const T& initial) {
  SCOPED_TRACE(type);
  for (const auto& [name, cell] : Cells()) {
    SCOPED_TRACE(name);
    // Both fields start from the same value, so a difference afterwards comes from the scans
    // alone.
    T fast = initial;
    T general = initial;
    const bool taken = ScanCellFast(cell, &fast);
    Error err = ScanCell(cell, &general);
    if (taken) {
      EXPECT_THAT(err, IsOk());
      EXPECT_EQ(fast, general);
    } else {
      // The general scan's outcome is not checked here, because it may be a value or an error.
      EXPECT_EQ(fast, initial);
    }
  }
}

TEST(ScanCellFast, AgreesWithTheGeneralScan) {
  // No cell in the table holds 7, so a write to a declined field would show up.
  CheckFastAgreesWithScan<int8_t>("int8", 7);
  CheckFastAgreesWithScan<uint8_t>("uint8", 7);
  CheckFastAgreesWithScan<int32_t>("int32", 7);
  CheckFastAgreesWithScan<uint32_t>("uint32", 7);
  CheckFastAgreesWithScan<int64_t>("int64", 7);
  CheckFastAgreesWithScan<uint64_t>("uint64", 7);
  CheckFastAgreesWithScan<double>("double", 7.5);
  CheckFastAgreesWithScan<float>("float", 7.5f);
  CheckFastAgreesWithScan<bool>("bool", true);
  CheckFastAgreesWithScan<std::string>("string", "old");
  CheckFastAgreesWithScan<std::optional<int32_t>>("optional int32 empty", std::nullopt);
  // Starting from 9 shows that a NULL taken by the fast path really clears the field; from an
  // empty optional, clearing and leaving alone look the same.
  CheckFastAgreesWithScan<std::optional<int32_t>>("optional int32 set", 9);
  CheckFastAgreesWithScan<std::optional<std::string>>("optional string empty", std::nullopt);
  CheckFastAgreesWithScan<std::optional<std::string>>("optional string set", "old");
}

TEST(ScanCellFast, TakesTheCommonCells) {
  uint32_t u = 0;
  // 4000000000 is above the int32 maximum of 2147483647 but still fits uint32.
  EXPECT_TRUE(ScanCellFast(Cell::Uint(4000000000u), &u));
  EXPECT_EQ(u, 4000000000u);
  EXPECT_FALSE(ScanCellFast(Cell::Int(-1), &u));  // out of range: the general scan's error
  std::optional<std::string> s;
  EXPECT_TRUE(ScanCellFast(Cell::Bytes("x"), &s));
  EXPECT_EQ(s, "x");
  // `s` still holds "x" from the scan above, so the NULL has to reset it.
  EXPECT_TRUE(ScanCellFast(Cell::Null(), &s));
  EXPECT_FALSE(s.has_value());
  int64_t i = 1;
  EXPECT_FALSE(ScanCellFast(Cell::Bytes("12"), &i));  // text digits: the general scan reads them
  EXPECT_EQ(i, 1);
}

}  // namespace
}  // namespace mallsvc::orm::quelm
