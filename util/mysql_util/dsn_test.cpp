/*
 * Exercises ParseDsn with tables of valid and malformed names, plus separate cases for parameters,
 * defaults and repeated keys. Valid rows compare the parsed fields one by one, while malformed
 * rows check both the error text and that the password is absent from it. The last test goes
 * through OpenPool, showing that the same parser runs at opening and that no connection is made
 * then.
 */
#include <gtest/gtest.h>

#include "testing/matchers.h"
#include "util/mysql_util/pool.h"

namespace mallsvc::util::mysql_util {
namespace {

using std::chrono::milliseconds;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ParseDsn, ReadsEveryPartOfValidNames) {
  struct Case {
    std::string dsn;
    std::string user, password, net, host;
    // Rows without a port expect 3306, the unix socket row included, because parsing leaves the
    // default in place there.
    unsigned int port;
    std::string socket, db;
  };
  const Case cases[] = {
      {"mall:pw@tcp(10.0.0.5:3307)/zorvan?parseTime=true", "mall", "pw", "tcp", "10.0.0.5", 3307,
       "", "zorvan"},
      {"mall@tcp(db.local)/quava", "mall", "", "tcp", "db.local", 3306, "", "quava"},
      {"/config", "", "", "tcp", "127.0.0.1", 3306, "", "config"},
      {"u:p@/db", "u", "p", "tcp", "127.0.0.1", 3306, "", "db"},
      {"u:p@tcp/db", "u", "p", "tcp", "127.0.0.1", 3306, "", "db"},
      {"u:p@tcp([::1]:3308)/db", "u", "p", "tcp", "::1", 3308, "", "db"},
      {"u:p@tcp(:3309)/db", "u", "p", "tcp", "127.0.0.1", 3309, "", "db"},
      {"u:p@unix(/run/mysqld/mysqld.sock)/db", "u", "p", "unix", "", 3306,
       "/run/mysqld/mysqld.sock", "db"},
      // The credentials end at the last '@'; the password runs from the first ':'.
      {"u:p@ss:w@rd@tcp(h:1)/db", "u", "p@ss:w@rd", "tcp", "h", 1, "", "db"},
      {"u:p@tcp(h:1)/", "u", "p", "tcp", "h", 1, "", ""},
      {"u:p@tcp(h:1)/my%20db?", "u", "p", "tcp", "h", 1, "", "my db"},
  };
  for (const Case& c : cases) {
    // Adds the DSN to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.dsn);
    Result<Dsn> d = ParseDsn(c.dsn);
    // Must be an ASSERT: the checks below read through `d`, which holds a value only on success.
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->user, c.user);
    EXPECT_EQ(d->password, c.password);
    EXPECT_EQ(d->net, c.net);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->socket, c.socket);
    EXPECT_EQ(d->db, c.db);
  }
}

TEST(ParseDsn, HonoursKnownParameters) {
  // The slash in `loc` is escaped because ParseDsn cuts at the last slash; a plain one would move
  // the database name.
  Result<Dsn> d = ParseDsn(
      "u:p@tcp(h:1)/db?charset=latin1,utf8&collation=latin1_swedish_ci&timeout=1.5s"
      "&readTimeout=2m&writeTimeout=250ms&parseTime=true&clientFoundRows=1&loc=Asia%2FShanghai");
  ASSERT_THAT(d, IsOk());
  // The first name of the list "latin1,utf8" is the one used.
  EXPECT_EQ(d->charset, "latin1");
  EXPECT_EQ(d->collation, "latin1_swedish_ci");
  // One whole second plus 0.5 * 1000 gives 1500 ms.
  EXPECT_EQ(d->connect_timeout, milliseconds(1500));
  EXPECT_EQ(d->read_timeout, milliseconds(120000));
  EXPECT_EQ(d->write_timeout, milliseconds(250));
  EXPECT_TRUE(d->parse_time);
  EXPECT_TRUE(d->client_found_rows);
  EXPECT_EQ(d->params.at("loc"), "Asia/Shanghai");
  // Every pair is recorded, whether ApplyParam acts on it or not: seven that set a field, plus
  // `loc`.
  EXPECT_EQ(d->params.size(), 8u);
}

TEST(ParseDsn, DefaultsWithoutParameters) {
  Result<Dsn> d = ParseDsn("u:p@tcp(h:1)/db");
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(d->charset, "utf8mb4");
  EXPECT_EQ(d->collation, "");
  // Only requires some connect limit by default, leaving its size free to change.
  EXPECT_GT(d->connect_timeout, milliseconds(0));
  // Zero means that SetClientOptions sets no read time-out on the connection.
  EXPECT_EQ(d->read_timeout, milliseconds(0));
  EXPECT_FALSE(d->parse_time);
  EXPECT_FALSE(d->client_found_rows);
}

// WithParseTime relies on this order: it appends "parseTime=true" even after an explicit
// "parseTime=false".
TEST(ParseDsn, LaterParameterWins) {
  Result<Dsn> d = ParseDsn("u:p@tcp(h:1)/db?parseTime=false&parseTime=true");
  ASSERT_THAT(d, IsOk());
  EXPECT_TRUE(d->parse_time);
}

// The rows follow the order of parsing: slash, network, address, parameters, then escapes.
// "timeout=5" fails for its missing unit, and "readTimeout=-1s" because a sign is not a digit.
TEST(ParseDsn, RefusesMalformedNamesWithoutQuotingThem) {
  struct Case {
    std::string dsn;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid DSN: missing the slash before the database name"},
      {"?parseTime=true", "invalid DSN: missing the slash before the database name"},
      {"mall:s3cret@tcp(h:1)zorvan", "invalid DSN: missing the slash before the database name"},
      {"mall:s3cret@tcp(h:1/zorvan",
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"mall:s3cret@udp(h:1)/zorvan", "invalid DSN: unknown network type"},
      {"mall:s3cret@tcp(h:99999)/zorvan", "invalid DSN: bad port"},
      {"mall:s3cret@tcp(h:)/zorvan", "invalid DSN: bad port"},
      {"mall:s3cret@tcp(h:x1)/zorvan", "invalid DSN: bad port"},
      {"mall:s3cret@tcp([::1)/zorvan", "invalid DSN: bad address"},
      {"mall:s3cret@tcp(h:1)/zorvan?parseTime=maybe",
       "invalid DSN: invalid value for parameter parseTime"},
      {"mall:s3cret@tcp(h:1)/zorvan?timeout=5", "invalid DSN: invalid value for parameter timeout"},
      {"mall:s3cret@tcp(h:1)/zorvan?readTimeout=-1s",
       "invalid DSN: invalid value for parameter readTimeout"},
      {"mall:s3cret@tcp(h:1)/zorvan?charset=utf8;drop",
       "invalid DSN: invalid value for parameter charset"},
      {"mall:s3cret@tcp(h:1)/zorvan?collation=a%20b",
       "invalid DSN: invalid value for parameter collation"},
      {"mall:s3cret@tcp(h:1)/zorvan?parseTime", "invalid DSN: parameter without a value"},
      {"mall:s3cret@tcp(h:1)/zorvan?a=%zz", "invalid DSN: bad escape in parameters"},
      {"mall:s3cret@tcp(h:1)/zor%2", "invalid DSN: bad escape in database name"},
      // An unescaped slash in a parameter value moves the database name.
      {"mall:s3cret@tcp(h:1)/zorvan?loc=Asia/Shanghai",
       "invalid DSN: network address not terminated (missing closing brace)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    Result<Dsn> d = ParseDsn(c.dsn);
    EXPECT_THAT(d, HasErrorText(c.error));
    // Holds trivially for the rows without a password; the others prove that no error path echoes
    // the credentials.
    EXPECT_THAT(d, HasErrorText(Not(HasSubstr("s3cret"))));
  }
}

TEST(OpenPool, ParsesWithoutConnecting) {
  // Nothing listens on port 1: opening still succeeds.
  Result<std::shared_ptr<Pool>> pool = OpenPool("u:p@tcp(127.0.0.1:1)/db");
  ASSERT_THAT(pool, IsOk());
  // The count rises only when Acquire reserves a slot, so a new pool reports zero.
  EXPECT_EQ((*pool)->GetStats().open, 0);
  // These limits come from the default argument of OpenPool, as the call passes none.
  EXPECT_EQ((*pool)->Limits().max_open, 50);
  EXPECT_EQ((*pool)->Limits().max_idle_time, milliseconds(3000));
  EXPECT_EQ((*pool)->Limits().max_lifetime, milliseconds(30000));
  // The parse error comes back unchanged, with no prefix added by OpenPool.
  EXPECT_THAT(OpenPool(""),
              HasErrorText("invalid DSN: missing the slash before the database name"));
}

}  // namespace
}  // namespace mallsvc::util::mysql_util
