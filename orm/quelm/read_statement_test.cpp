/*
 * Runs a table of statements through IsReadStatement and compares each answer with the expected
 * one, covering letter case, skipped prefixes, unclosed comments and longer words that begin with
 * select.
 */
#include "orm/quelm/read_statement.h"

#include <gtest/gtest.h>

namespace mallsvc::orm::quelm {
namespace {

TEST(IsReadStatement, TellsAReadFromEverythingElse) {
  struct Case {
    const char* sql;
    bool read;
  };
  // Only the first word counts: the INSERT and WITH cases hold a SELECT further on and are still
  // false. SELECTED, SELECT_x and SELECT$x test the character right after the word.
  const Case cases[] = {
      {"SELECT 1", true},
      {"select * from t", true},
      {"SeLeCt\ta", true},
      {"SELECT", true},
      {"SELECT*FROM t", true},
      {" \n\t(SELECT a FROM t) UNION (SELECT b FROM u)", true},
      {"((SELECT 1))", true},
      {"-- c\nSELECT 1", true},
      {"-- one\n  -- two\r\nSELECT 1", true},
      {"/* hint */ SELECT 1", true},
      {"/* a */ -- b\n ( /* c */ SELECT 1)", true},
      {"/**/SELECT 1", true},
      {"", false},
      {"  \n", false},
      {"UPDATE t SET a = 1", false},
      {"INSERT INTO t SELECT * FROM u", false},
      {"SHOW TABLES", false},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false},
      {"SELECTED", false},
      {"SELECT_x", false},
      {"SELECT$x", false},
      {"SELEC", false},
      {"-- SELECT 1", false},  // all comment
      {"/* open SELECT 1", false},
      {"/*! UPDATE t SET a = 1 */ SELECT 1", false},  // the server runs /*! */
      {"/*M!100000 DELETE FROM t */", false},
      {"(UPDATE t SET a = 1)", false},
      {"DELETE FROM t -- SELECT", false},
  };
  for (const Case& c : cases) {
    // Names the failing statement, since the check alone would show just two booleans.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(IsReadStatement(c.sql), c.read);
  }
}

}  // namespace
}  // namespace mallsvc::orm::quelm
