// Addresses of the private MariaDB and Redis servers that the test script
// starts (scripts/servers.sh), read from the environment.
#pragma once

#include <cstdlib>
#include <string>

namespace mallsvc::testenv {

inline std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Host, port, user and password of the test MariaDB server.
inline std::string MysqlHost() { return EnvOr("MALL_TEST_MYSQL_HOST", "127.0.0.1"); }
inline int MysqlPort() { return std::atoi(EnvOr("MALL_TEST_MYSQL_PORT", "3306").c_str()); }
inline std::string MysqlUser() { return EnvOr("MALL_TEST_MYSQL_USER", "mall"); }
inline std::string MysqlPassword() { return EnvOr("MALL_TEST_MYSQL_PASSWORD", "mall"); }
// Unix socket of the test MariaDB server; empty when not known.
inline std::string MysqlSocket() { return EnvOr("MALL_TEST_MYSQL_SOCKET", ""); }
// "user:password@tcp(host:port)" of the test server (or of `host`:`port`,
// e.g. a TcpForwarder in front of it): a DSN without its database and
// parameters.
inline std::string MysqlLogin(const std::string& host, int port) {
  return MysqlUser() + ":" + MysqlPassword() + "@tcp(" + host + ":" + std::to_string(port) + ")";
}
inline std::string MysqlLogin() { return MysqlLogin(MysqlHost(), MysqlPort()); }
// Data source name of database `db` on the test server (or as reached at
// `host`:`port`), with the time-outs that keep a hung server from holding a
// caller for ever (more parameters follow with "&").
inline std::string MysqlDsn(const std::string& db, const std::string& host, int port) {
  return MysqlLogin(host, port) + "/" + db + "?timeout=3s&readTimeout=10s&writeTimeout=10s";
}
inline std::string MysqlDsn(const std::string& db) {
  return MysqlDsn(db, MysqlHost(), MysqlPort());
}
// "host:port" of the test Redis server.
inline std::string RedisAddr() { return EnvOr("MALL_TEST_REDIS_ADDR", "127.0.0.1:6379"); }

}  // namespace mallsvc::testenv
